// The bytes of UTF-16 text files as the terminal writes them, for tests of
// the readers that decode them.
#pragma once

#include "support/text.h"

#include <string>
#include <string_view>
#include <utility>

namespace pellonex::testing {

// `utf8` as UTF-16 in either byte order, after its byte-order mark.
inline std::string utf16(std::string_view utf8, bool little_endian) {
  std::string units = utf8_to_utf16le(utf8);
  if (!little_endian)
    for (size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
  return (little_endian ? "\xFF\xFE" : "\xFE\xFF") + units;
}

// One UTF-16 unit's bytes, for what utf8_to_utf16le cannot write (lone
// surrogates) or writes otherwise.
inline std::string unit(unsigned u, bool little_endian) {
  const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
  return little_endian ? std::string{lo, hi} : std::string{hi, lo};
}

}  // namespace pellonex::testing
