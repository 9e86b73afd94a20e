#pragma once
// Standard reason phrases of HTTP status codes.

#include <string_view>

namespace elastic {

// The standard reason phrase of `status` ("Not Found" for 404, "I'm a
// teapot" for 418), or an empty view for a code that has none.
std::string_view ReasonPhrase(long status);

}  // namespace elastic
