#include "cmd/korrin/matches.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korrin {
namespace {

std::vector<std::string> Copy(std::span<const std::string_view> views) { return {views.begin(), views.end()}; }

// Rows come back as added, also across blocks and beside paths longer than
// a block, and the views stay valid while more rows are added.
TEST(Matches, RowsComeBackAsAdded) {
  const std::string big(Matches::kBlockSize + 3, 'b');
  const std::string near(Matches::kBlockSize - 10, 'n');
  const std::vector<std::vector<std::string>> rows = {
      {"/aips/one.7z"},
      {},
      {"", "/aips/with, comma.7z", "/aips/two.7z"},
      {near},
      {"/aips/after-near.7z", big, "/aips/after-big.7z"},
      {big, big},
      {},
  };
  Matches m;
  for (const auto& row : rows) m.AddRow(row);
  ASSERT_EQ(m.rows(), rows.size());
  const std::string_view first = m.Paths(0)[0];
  // Small rows enough to fill two more blocks.
  const std::vector<std::string> small = {std::string(100, 's')};
  const size_t more = 2 * Matches::kBlockSize / 100;
  for (size_t i = 0; i < more; ++i) m.AddRow(small);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Copy(m.Paths(i)), rows[i]) << "row " << i;
  EXPECT_EQ(Copy(m.Paths(rows.size() + more - 1)), small);
  EXPECT_EQ(first, "/aips/one.7z");
  EXPECT_EQ(first.data(), m.Paths(0)[0].data());
}

TEST(Matches, EmptyHasNoRows) {
  Matches m;
  EXPECT_EQ(m.rows(), 0u);
  m.AddRow({});
  EXPECT_TRUE(m.Paths(0).empty());
}

}  // namespace
}  // namespace korrin
