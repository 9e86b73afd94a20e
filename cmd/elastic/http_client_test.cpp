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
