#include "cmd/elastic/run.h"

#include <string>
#include <string_view>
#include <vector>

#include "cmd/elastic/answer.h"
#include "cmd/elastic/http_client.h"
#include "cmd/elastic/line_writer.h"
#include "cmd/elastic/request.h"
#include "cmd/elastic/search.h"
#include "lib/core/error.h"
#include "lib/csv/list.h"
#include "lib/csv/space.h"
#include "lib/startup/startup.h"

namespace elastic {
namespace {

constexpr char kResultPath[] = "aip_names.txt";

enum class Outcome { kDone, kAmbiguous };

// The first field of every record, trimmed: views into `list`, so the names'
// bytes are held once, by the list, which must outlive them.
std::vector<std::string_view> TrimmedNames(const csv::List& list) {
  std::vector<std::string_view> names;
  names.reserve(list.size());
  for (std::size_t r = 0; r < list.size(); ++r) names.push_back(csv::TrimSpace(list.Field(r, 0)));
  return names;
}

core::Result<Outcome> LookUp(const Options& options) {
  auto list = csv::ReadList(options.csv);
  if (!list) return core::Fail(list.error());
  const std::vector<std::string_view> names = TrimmedNames(*list);
  auto results = ResultFile::Create(kResultPath);
  if (!results) return core::Fail(results.error());
  auto client = HttpClient::Open();
  if (!client) return core::Fail(client.error());
  // An address that cannot be searched fails the first request, as one
  // the client refuses does.
  const auto address = SearchAddress(options.elastic);
  for (const std::string_view name : names) {
    if (!address) return core::Fail(address.error());
    ElasticAipResponse answer;
    if (auto searched = Search(*client, *address, TermQuery(name), answer); !searched) {
      return core::Fail(searched.error());
    }
    const std::int64_t total = answer.Hits.Total;
    if (total == 1) {
      if (answer.Hits.Hits.empty()) {
        return core::Fail("malformed answer: hit total is 1 but the hit list is empty");
      }
      PrintLine("AIP Found: " + answer.Hits.Hits.front().Source.Name);
      if (auto written = results->WriteLine(name); !written) return core::Fail(written.error());
    } else if (total > 1) {
      PrintLine("more than one match, this is not expeted");
      PrintLine(std::string("Name:  ").append(name));
      return Outcome::kAmbiguous;
    }
  }
  return Outcome::kDone;
}

}  // namespace

int Run(const Options& options) {
  const auto outcome = LookUp(options);
  if (!outcome) {
    startup::Panic(outcome.error().message());
    return 2;
  }
  return *outcome == Outcome::kAmbiguous ? 1 : 0;
}

}  // namespace elastic
