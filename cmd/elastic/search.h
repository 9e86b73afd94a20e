#pragma once
// One search request and its answer.

#include <optional>
#include <string>
#include <string_view>

#include "cmd/elastic/answer.h"
#include "cmd/elastic/http_client.h"
#include "cmd/elastic/request.h"
#include "lib/core/error.h"
#include "lib/secret/secret.h"

namespace elastic {

// The address every search request goes to: `base` (the "elastic" option)
// followed by "/aips/_search" as it is. Fails when `base` has a query or a
// fragment, which the search path would end up inside of (or dropped
// with), so the service would be asked something else for every name:
// `Get "ADDRESS": the address has a query or a fragment ("SUFFIX"), which
// the search path cannot follow` (SUFFIX the text from the "?" or "#" on),
// both blanked at the widest (WidestPasswordRange), since what the reading
// took for a query or a fragment may be part of a password. An address
// that cannot be read otherwise is left to the client to refuse.
core::Result<std::string> SearchAddress(std::string_view base);

// Where the password of `base` (the "elastic" option) sits, as the process
// list is to show it: at the widest (WidestPasswordRange) when the search
// address made of it is refused (SearchAddress, AddressProblem), as
// anything refused is shown; its PasswordRange otherwise.
std::optional<secret::ByteRange> SearchPasswordRange(std::string_view base);

// Sends `request` as JSON to `address` through `client` and reads the whole
// answer. Below status 400 the body is decoded into `answer` and the
// decoder's error, if any, is returned. From 400 on, the body is printed on
// standard output and the error is "request failed: " followed by the
// status's reason phrase (nothing for a status without one). Errors of the
// client are returned as they are.
core::Status Search(HttpClient& client, std::string_view address, const SearchRequest& request,
                    ElasticAipResponse& answer);

}  // namespace elastic
