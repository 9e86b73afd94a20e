// Decodes the input as a search answer and holds the decoder to what the
// rest of elastic relies on: a failure is one of its "json: " messages, in
// valid UTF-8, and a decoded answer holds only valid UTF-8, in its text fields and in the
// values it keeps as JSON, so that printing or re-encoding them cannot fail.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cmd/elastic/decode.h"
#include "lib/core/text.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "answer decoder: %s: %s\n", what, core::Quote(detail).c_str());
  std::abort();
}

void CheckText(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const core::Rune r = core::DecodeRune(rest);
    if (r.length == 0) Fail("a decoded text is not valid UTF-8", text);
    rest.remove_prefix(r.length);
  }
}

void CheckJson(const nlohmann::json& value) {
  try {
    (void)value.dump();  // throws on text that is not valid UTF-8
  } catch (const nlohmann::json::exception& e) {
    Fail("a decoded JSON value cannot be encoded", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(bytes), size);
  elastic::ElasticAipResponse answer;
  const auto status = elastic::DecodeAnswer(body, answer);
  if (!status) {
    const std::string& message = status.error().message();
    if (!message.starts_with("json: ")) Fail("an error without \"json: \"", message);
    CheckText(message);
    return 0;
  }
  for (const elastic::AipHit& hit : answer.Hits.Hits) {
    for (const std::string* text : {&hit.Index, &hit.Type, &hit.ID}) CheckText(*text);
    const elastic::AipSource& s = hit.Source;
    for (const std::string* text : {&s.UUID, &s.Name, &s.FilePath, &s.Origin, &s.Status, &s.Location}) {
      CheckText(*text);
    }
    for (const nlohmann::json* value : {&s.Aicid, &s.IsPartOf, &s.CountAIPsinAIC}) CheckJson(*value);
    for (const auto* list : {&s.Identifiers, &s.TransferMetadata, &s.Accessionids}) {
      for (const nlohmann::json& value : *list) CheckJson(value);
    }
  }
  return 0;
}
