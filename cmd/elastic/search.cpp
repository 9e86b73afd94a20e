#include "cmd/elastic/search.h"

#include <string>

#include "cmd/elastic/address.h"
#include "cmd/elastic/decode.h"
#include "cmd/elastic/line_writer.h"
#include "cmd/elastic/reason_phrase.h"
#include "lib/core/text.h"

namespace elastic {

namespace {

// `text` from `offset` on, as it shows once `password` (a range of `text`)
// is blanked: where the blanking covers its first byte (the "?" or "#" a
// query or fragment begins with), that byte stays, followed by the mark.
std::string ShownFrom(std::string_view text, std::size_t offset, std::optional<secret::ByteRange> password) {
  if (!password || password->offset + password->size <= offset) return std::string(text.substr(offset));
  if (password->offset >= offset) {
    return Redact(text.substr(offset), secret::ByteRange{password->offset - offset, password->size});
  }
  return std::string(text.substr(offset, 1)).append("xxxxx").append(text.substr(password->offset + password->size));
}

}  // namespace

core::Result<std::string> SearchAddress(std::string_view base) {
  std::string address = std::string(base) + "/aips/_search";
  if (const auto read = ReadAddress(base); read && (!read->query.empty() || !read->fragment.empty())) {
    const std::string_view first = read->query.empty() ? read->fragment : read->query;
    const auto offset = static_cast<std::size_t>(first.data() - base.data());
    const auto password = WidestPasswordRange(base);
    return core::Fail("Get " + core::Quote(Redact(address, password)) + ": the address has a query or a fragment (" +
                      core::Quote(ShownFrom(base, offset, password)) + "), which the search path cannot follow");
  }
  return address;
}

std::optional<secret::ByteRange> SearchPasswordRange(std::string_view base) {
  const auto address = SearchAddress(base);
  if (!address || !AddressProblem(*address).empty()) return WidestPasswordRange(base);
  return PasswordRange(base);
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
