#pragma once
// UTF-8 decoding for the request writer and the answer decoder, which both
// treat every byte that does not begin a valid sequence as one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/core/text.h"

namespace elastic {

using core::DecodeRune;
using core::Rune;


// `text` with every byte that does not begin a valid sequence (and is not
// inside one) replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

}  // namespace elastic
