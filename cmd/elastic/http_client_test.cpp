#include "cmd/elastic/http_client.h"

#include "cmd/elastic/address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace elastic {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(NoProxyListTest, AlwaysKeepsLoopbackOffTheProxy) {
  EXPECT_EQ(NoProxyList(""), "localhost,127.0.0.1,::1,127.0.0.0/8,::ffff:127.0.0.0/104");
  EXPECT_EQ(NoProxyList("example.org,.internal"), "localhost,127.0.0.1,::1,127.0.0.0/8,::ffff:127.0.0.0/104,example.org,.internal");
  EXPECT_EQ(NoProxyList(" ,a.b, "), "localhost,127.0.0.1,::1,127.0.0.0/8,::ffff:127.0.0.0/104,a.b");
  EXPECT_EQ(NoProxyList("*"), "*");
  EXPECT_EQ(NoProxyList(" * "), "*");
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
      {"http://alice:pa/secret@127.0.0.1:9/", "the password holds \"/\", \"?\" or \"#\" unencoded (write them as %2F, %3F and %23)"},
      {"http://[::1", "the host \"[::1\" lacks its closing \"]\""},
      {"http://u:secret@127.0.0.1:x9/", "the port \"x9\" is not a number"},
      {"http://u:secret@127.0.0.1:99999/", "the port \"99999\" is not a number from 0 to 65535"},
      {"http://u:se@cret@127.0.0.1:9/", "the user information holds an \"@\" unencoded (write it as %40)"},
  };
  for (const auto& [url, reason] : cases) {
    const auto response = client->Get(url, "{}", "application/json");
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error().message(), RequestError(url, reason));
    EXPECT_THAT(response.error().message(), Not(HasSubstr("secret"))) << url;
  }
}

}  // namespace
}  // namespace elastic
