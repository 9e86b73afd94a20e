#include "cmd/elastic/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace elastic {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

TEST(RedactUrlTest, HidesOnlyThePassword) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:62002/aips/_search", "http://127.0.0.1:62002/aips/_search"},
      {"http://user@host/aips", "http://user@host/aips"},
      {"http://user:secret@host:9200/aips", "http://user:xxxxx@host:9200/aips"},
      {"https://u:p%40ss@host", "https://u:xxxxx@host"},
      {"http://u:a@b@host/x", "http://u:xxxxx@host/x"},
      {"http://alice:pa/ss#?@host:9/aips/_search", "http://alice:xxxxx@host:9/aips/_search"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host?q=a:b@c", "http://host?q=a:b@c"},
      {"u:secret@host/aips", "u:xxxxx@host/aips"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(RedactUrl(url), shown) << url;
}

TEST(NoProxyListTest, AlwaysKeepsLoopbackOffTheProxy) {
  EXPECT_EQ(NoProxyList(""), "localhost,127.0.0.1,::1,127.0.0.0/8");
  EXPECT_EQ(NoProxyList("example.org,.internal"), "localhost,127.0.0.1,::1,127.0.0.0/8,example.org,.internal");
  EXPECT_EQ(NoProxyList(" ,a.b, "), "localhost,127.0.0.1,::1,127.0.0.0/8,a.b");
  EXPECT_EQ(NoProxyList("*"), "*");
  EXPECT_EQ(NoProxyList(" * "), "*");
}

TEST(ResolveLocationTest, GivesTheAddressARedirectNames) {
  struct Case {
    std::string_view base;
    std::string_view location;
    std::string_view resolved;
  };
  const Case cases[] = {
      {"http://h:1/aips/_search", "/v2/aips/_search", "http://h:1/v2/aips/_search"},
      {"http://h:1/aips/_search", "v2/_search", "http://h:1/aips/v2/_search"},
      {"http://h:1/a/b/c", "../d", "http://h:1/a/d"},
      {"http://h:1/a?x=1", "?y=2", "http://h:1/a?y=2"},
      {"http://u:p@h:1/aips/_search", "/x", "http://u:p@h:1/x"},
      {"http://h:1/aips/_search", "https://other/x?q=1", "https://other/x?q=1"},
      {"https://h:1/a/b", "//other:2/c", "https://other:2/c"},
      {"h:1/aips", "/x", "http://h:1/x"},
      {"http://[::1", "/x", "/x"},
      {"http://h:1/a", "http://[::1", "http://[::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " + " << c.location);
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.resolved);
  }
}

TEST(HttpClientTest, ReportsAddressesItCannotSendTo) {
  auto client = HttpClient::Open();
  ASSERT_TRUE(client.has_value());
  for (const std::string_view url : {"ftp://user:secret@127.0.0.1/aips/_search", "nope://u:secret@x", "http://[::1"}) {
    const auto response = client->Get(url, "{}", "application/json");
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_THAT(response.error().message(), StartsWith("Get \"")) << url;
    EXPECT_THAT(response.error().message(), Not(HasSubstr("secret"))) << url;
  }
  EXPECT_EQ(client->Get("ftp://u:secret@h/x", "{}", "application/json").error().message().substr(0, 28),
            "Get \"ftp://u:xxxxx@h/x\": Pro");
}

}  // namespace
}  // namespace elastic
