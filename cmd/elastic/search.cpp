#include "cmd/elastic/search.h"

#include <string>

#include "cmd/elastic/decode.h"
#include "cmd/elastic/line_writer.h"
#include "cmd/elastic/reason_phrase.h"

namespace elastic {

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
