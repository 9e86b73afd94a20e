#pragma once
// Decoding of a search answer's JSON body into its record.

#include <string_view>

#include "cmd/elastic/answer.h"
#include "lib/core/error.h"

namespace elastic {

// Fills `answer` from the JSON text `body`, key by key in the order of the
// text (a later duplicate wins). A key names its field exactly or, when no
// field has that exact name, without regard to letter case; other keys are
// ignored. null and missing keys leave a field as it was (a list becomes
// empty on null). Integer fields take only JSON numbers without fraction or
// exponent within the signed 64-bit range, floating-point fields any number
// (one beyond the range of a double is refused as a parse error). Bytes
// that are not valid UTF-8 read as U+FFFD.
//
// Fails when the text is not JSON ("json: parse error at line 1, column
// ..."; anything but white space after the value, a NUL byte included),
// or, the text being JSON, when a value does not fit its field ("json:
// cannot decode object into hits.total of type int64"); a syntax fault
// anywhere wins over a misfit, and the first misfit is the one told.
// Beyond the record it holds one copy of the text and the parser's current
// token, a NUL after the value or not.
core::Status DecodeAnswer(std::string_view body, ElasticAipResponse& answer);

}  // namespace elastic
