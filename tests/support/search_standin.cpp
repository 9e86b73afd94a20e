#include "tests/support/search_standin.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "tests/support/files.h"

namespace testsupport {
namespace {

// Two digits make one byte, so "4869" gives "Hi"; a lone last digit is left out, and std::stoi
// throws on a pair that does not start with a hex digit.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

std::string SearchStandin::Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The sizes are compared first because std::equal reads as many characters of `name` as `k`
    // has.
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return "(missing)";
}

core::Result<SearchStandin> SearchStandin::Start(const std::filesystem::path& dir, const nlohmann::json& documents,
                                                 std::string_view connections, std::string_view host) {
  WriteAll(dir / "documents.json", documents.dump());
  std::error_code ec;
  // A log from an earlier start in `dir` would count as this one's; with `ec`, a missing file does
  // not throw.
  std::filesystem::remove(dir / "requests.jsonl", ec);
  auto process = Background::Start(
      {.executable = std::string(KORRIN_SOURCE_DIR) + "/scripts/services/search-standin",
       .args = {(dir / "documents.json").string(), "--host", std::string(host), "--log",
                (dir / "requests.jsonl").string(), "--control", (dir / "control.json").string(), "--connections",
                std::string(connections)}});
  if (!process) return core::Fail(process.error());
  auto port = process->ReadLine();
  if (!port) return core::Fail("the search stand-in gave no port: " + port.error().message());
  const std::string shown = host.find(':') == host.npos ? std::string(host) : "[" + std::string(host) + "]";
  return SearchStandin(dir, std::move(*process), "http://" + shown + ":" + *port);
}

void SearchStandin::SetAnswers(const nlohmann::json& answers) const {
  WriteAll(dir_ / "control.json", answers.dump());
  std::error_code ec;
  std::filesystem::remove(dir_ / "requests.jsonl", ec);
}

std::vector<SearchStandin::Request> SearchStandin::Requests() const {
  std::vector<Request> out;
  std::ifstream in(dir_ / "requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    if (entry.contains("event")) continue;
    Request r;
    r.connection = entry.at("connection").get<int>();
    r.method = entry.at("method").get<std::string>();
    r.path = entry.at("path").get<std::string>();
    for (const auto& h : entry.at("headers")) r.headers.emplace_back(h.at(0), h.at(1));
    r.body = FromHex(entry.at("body_hex").get<std::string>());
    r.dropped = entry.at("dropped").get<bool>();
    out.push_back(std::move(r));
  }
  return out;
}

std::size_t SearchStandin::IdleAnswers() const {
  std::size_t sent = 0;
  std::ifstream in(dir_ / "requests.jsonl");
  // The stand-in may be writing its last line: one that does not parse yet
  // is not counted.
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a broken line gives a discarded value instead of throwing.
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    sent += !entry.is_discarded() && entry.contains("event") ? 1 : 0;
  }
  return sent;
}

}  // namespace testsupport
