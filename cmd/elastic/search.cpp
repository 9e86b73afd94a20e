#include "cmd/elastic/search.h"

#include <string>

#include "cmd/elastic/address.h"
#include "cmd/elastic/decode.h"
#include "cmd/elastic/line_writer.h"
#include "cmd/elastic/reason_phrase.h"
#include "lib/core/text.h"

namespace elastic {

core::Result<std::string> SearchAddress(std::string_view base) {
  std::string address = std::string(base) + "/aips/_search";
  if (const auto read = ReadAddress(base); read && (!read->query.empty() || !read->fragment.empty())) {
    const std::string_view first = read->query.empty() ? read->fragment : read->query;
    const std::string_view suffix = base.substr(static_cast<std::size_t>(first.data() - base.data()));
    return core::Fail(RequestError(address, "the address has a query or a fragment (" + core::Quote(suffix) +
                                                "), which the search path cannot follow"));
  }
  return address;
}

core::Status Search(HttpClient& client, std::string_view address, const SearchRequest& request,
                    ElasticAipResponse& answer) {
  auto response = client.Get(address, ToJson(request), "application/json");
  if (!response) return core::Fail(response.error());
  if (response->status >= 400) {
    PrintLine(response->body);
    return core::Fail("request failed: " + std::string(ReasonPhrase(response->status)));
  }
  return DecodeAnswer(response->body, answer);
}

}  // namespace elastic
