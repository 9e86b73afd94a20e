#include "lib/values/values.h"

#include <gtest/gtest.h>

namespace values {
namespace {

TEST(Containers, StatesAreDistinct) {
  Null<std::string> n;
  EXPECT_TRUE(n.IsNull());
  n.Set("");
  EXPECT_TRUE(n.IsValue());
  EXPECT_NE(n, Null<std::string>());

  OptNull<int32_t> o;
  EXPECT_TRUE(o.IsUnset());
  o.SetNull();
  EXPECT_TRUE(o.IsNull());
  EXPECT_TRUE(o.MustGetNull().IsNull());
  o.Set(0);
  EXPECT_TRUE(o.IsValue());
  EXPECT_EQ(o.MustGetNull(), Null<int32_t>(0));

  Opt<bool> b;
  EXPECT_TRUE(b.IsUnset());
  b.Set(false);
  EXPECT_TRUE(b.IsSet());
}

TEST(Containers, CorruptStateStops) {
  OptNull<std::string> o;
  o.ForceStateForTesting(7);
  EXPECT_DEATH((void)o.MustGetNull(), "no value present");
}

TEST(Scan, CellsIntoFields) {
  int32_t i = 0;
  EXPECT_TRUE(Scan(Value(int64_t{-5}), i));
  EXPECT_EQ(i, -5);
  EXPECT_FALSE(Scan(Value(int64_t{1} << 40), i));
  EXPECT_EQ(Scan(Value(), i).error().message(), "converting NULL to int32 is unsupported");

  uint32_t u = 0;
  EXPECT_TRUE(Scan(Value(uint64_t{4000000000}), u));
  EXPECT_EQ(u, 4000000000u);
  EXPECT_FALSE(Scan(Value(int64_t{-1}), u));

  bool flag = false;
  EXPECT_TRUE(Scan(Value(int64_t{1}), flag));
  EXPECT_TRUE(flag);

  Time t{};
  EXPECT_EQ(Scan(Value(std::string("2024-05-01 10:20:30")), t).error().message(),
            "cannot store text into point in time");

  Null<std::string> ns("x");
  EXPECT_TRUE(Scan(Value(), ns));
  EXPECT_TRUE(ns.IsNull());
  Null<bool> nb;
  EXPECT_TRUE(Scan(Value(int64_t{0}), nb));
  EXPECT_EQ(nb, Null<bool>(false));

  Bytes bytes;
  EXPECT_TRUE(Scan(Value(Bytes{std::string("\0\1", 2)}), bytes));
  EXPECT_EQ(bytes.data.size(), 2u);
}

TEST(Text, RoundTrips) {
  Time t{};
  ASSERT_TRUE(FromText("2024-05-01T10:20:30.5Z", t));
  EXPECT_EQ(ToText(t), "2024-05-01T10:20:30.5Z");
  ASSERT_TRUE(FromText("2024-05-01 10:20:30", t));
  EXPECT_EQ(ToText(t), "2024-05-01T10:20:30Z");
  EXPECT_FALSE(FromText("2024-13-01T00:00:00Z", t));
  EXPECT_EQ(ToText(Time{}), "1970-01-01T00:00:00Z");

  Null<int64_t> n;
  ASSERT_TRUE(FromText("", n));
  EXPECT_TRUE(n.IsNull());
  ASSERT_TRUE(FromText("-12", n));
  EXPECT_EQ(ToText(n), "-12");
  int32_t i = 0;
  EXPECT_FALSE(FromText("12x", i));
  EXPECT_EQ(ToText(Null<std::string>()), "");
}

}  // namespace
}  // namespace values
