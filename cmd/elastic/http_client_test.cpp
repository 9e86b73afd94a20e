#include "cmd/elastic/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace elastic {
namespace {

using testing::HasSubstr;
using testing::Not;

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
  EXPECT_EQ(NoProxyList(""), "localhost,127.0.0.1,::1,127.0.0.0/8,::ffff:127.0.0.0/104");
  EXPECT_EQ(NoProxyList("example.org,.internal"), "localhost,127.0.0.1,::1,127.0.0.0/8,::ffff:127.0.0.0/104,example.org,.internal");
  EXPECT_EQ(NoProxyList(" ,a.b, "), "localhost,127.0.0.1,::1,127.0.0.0/8,::ffff:127.0.0.0/104,a.b");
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

// Nothing is sent to any of these: each fails before a connection is made
// (port 9 has no listener here, and no name is looked up).
TEST(HttpClientTest, ReportsAddressesItCannotSendTo) {
  auto client = HttpClient::Open();
  ASSERT_TRUE(client.has_value());
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ftp://user:secret@127.0.0.1/aips/_search", "unsupported protocol scheme \"ftp\""},
      {"nope://u:secret@x", "unsupported protocol scheme \"nope\""},
      {"127.0.0.1:9/aips/_search", "unsupported protocol scheme \"\""},
      {"localhost:9/aips/_search", "unsupported protocol scheme \"localhost\""},
      {"u:secret@127.0.0.1:9/aips", "unsupported protocol scheme \"u\""},
      {"/aips/_search", "unsupported protocol scheme \"\""},
      {"1http://h/x", "unsupported protocol scheme \"\""},
      {"http:/127.0.0.1:9/aips/_search", "no host in the address"},
      {"http:127.0.0.1:9", "no host in the address"},
      {"http://:9/aips/_search", "no host in the address"},
      {"HTTPS://u:secret@:9/", "no host in the address"},
      {"http:///aips/_search", "no host in the address"},
      {"http://u:secret@/aips/_search", "no host in the address"},
      {"http://[::1", "URL using bad/illegal format or missing URL"},
  };
  for (const auto& [url, reason] : cases) {
    const auto response = client->Get(url, "{}", "application/json");
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error().message(), "Get \"" + RedactUrl(url) + "\": " + std::string(reason));
    EXPECT_THAT(response.error().message(), Not(HasSubstr("secret"))) << url;
  }
}

}  // namespace
}  // namespace elastic
