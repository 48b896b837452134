#pragma once
// UTF-8 well-formedness (Unicode's table 3-7) with U+FFFD substitution of maximal subparts.

#include <cstdint>
#include <span>
#include <string>

namespace quillfen::backends {

enum class OnIllFormed { Replace, Raise };

// Raises FormatError on the first ill-formed sequence under OnIllFormed::Raise.
std::string DecodeUtf8(std::span<const std::uint8_t> bytes, OnIllFormed onIllFormed);

}  // namespace quillfen::backends
