#pragma once
// One search request and its answer.

#include <string_view>

#include "cmd/elastic/answer.h"
#include "cmd/elastic/http_client.h"
#include "cmd/elastic/request.h"
#include "lib/core/error.h"

namespace elastic {

// Sends `request` as JSON to `address` through `client` and reads the whole
// answer. Below status 400 the body is decoded into `answer` and the
// decoder's error, if any, is returned. From 400 on, the body is printed on
// standard output and the error is "request failed: " followed by the
// status's reason phrase (nothing for a status without one). Errors of the
// client are returned as they are.
core::Status Search(HttpClient& client, std::string_view address, const SearchRequest& request,
                    ElasticAipResponse& answer);

}  // namespace elastic
