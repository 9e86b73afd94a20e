#pragma once
// The search-service stand-in (scripts/services/search-standin) run for
// one test: it serves the "aips" index from a documents file, answers
// chosen names as told, treats its kept-alive connections the way a
// chosen mode says, and logs every request it gets.
//
// For one thread. Its files live in a directory the caller owns, which must
// outlive it; the process ends when it goes.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/error.h"
#include "tests/support/process.h"

namespace testsupport {

class SearchStandin {
 public:
  // One request as the stand-in logged it.
  struct Request {
    int connection = 0;  // the connections counted from 1 in the order they came
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;      // its exact bytes
    bool dropped = false;  // it got no answer: the mode closed or reset the connection

    // The value of the header `name` (in any letter case), or "(missing)".
    std::string Header(std::string_view name) const;
  };

  // Starts the stand-in with `documents` ({"documents": [...], "answers":
  // {...}}, or a list of sources) and the connections mode (its
  // --connections: "keep", "close-after-answer", "drop-second",
  // "reset-second", "408-when-idle", "stray-when-idle"), listening on the
  // loopback address `host` ("127.0.0.1" or "::1"), its files in `dir`;
  // returns once it listens. Fails when it cannot listen there (a machine
  // without IPv6, say).
  static core::Result<SearchStandin> Start(const std::filesystem::path& dir, const nlohmann::json& documents,
                                           std::string_view connections = "keep", std::string_view host = "127.0.0.1");

  // "http://127.0.0.1:PORT", or "http://[::1]:PORT".
  const std::string& url() const { return url_; }

  // Replaces its further canned answers (name to answer) and forgets the
  // requests logged so far.
  void SetAnswers(const nlohmann::json& answers) const;

  // The requests logged so far, in the order they came.
  std::vector<Request> Requests() const;

  // The unrequested answers sent to idle connections so far, by the modes
  // "408-when-idle" and "stray-when-idle".
  std::size_t IdleAnswers() const;

 private:
  SearchStandin(std::filesystem::path dir, Background process, std::string url)
      : dir_(std::move(dir)), process_(std::move(process)), url_(std::move(url)) {}

  std::filesystem::path dir_;
  Background process_;
  std::string url_;
};

}  // namespace testsupport
