#pragma once
// One search request and its answer.

#include <string>
#include <string_view>

#include "cmd/elastic/answer.h"
#include "cmd/elastic/http_client.h"
#include "cmd/elastic/request.h"
#include "lib/core/error.h"

namespace elastic {

// The address every search request goes to: `base` (the "elastic" option)
// followed by "/aips/_search" as it is. Fails when `base` has a query or a
// fragment, which the search path would end up inside of (or dropped
// with), so the service would be asked something else for every name:
// `Get "ADDRESS": the address has a query or a fragment ("SUFFIX"), which
// the search path cannot follow` (RequestError, SUFFIX the text from the
// "?" or "#" on). An address that cannot be read otherwise is left to the
// client to refuse.
core::Result<std::string> SearchAddress(std::string_view base);

// Sends `request` as JSON to `address` through `client` and reads the whole
// answer. Below status 400 the body is decoded into `answer` and the
// decoder's error, if any, is returned. From 400 on, the body is printed on
// standard output and the error is "request failed: " followed by the
// status's reason phrase (nothing for a status without one). Errors of the
// client are returned as they are.
core::Status Search(HttpClient& client, std::string_view address, const SearchRequest& request,
                    ElasticAipResponse& answer);

}  // namespace elastic
