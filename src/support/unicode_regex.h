// RE2 patterns with Unicode-aware classes. RE2's \s and \d are ASCII only,
// while the report patterns must treat every Unicode white space and decimal
// digit alike, so patterns are rewritten before they are compiled.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace pellonex {

// Rewrites \s to the Unicode White_Space set and \d to \p{Nd}, outside and
// inside character classes; \S and \D are rewritten outside classes. Every
// other part of the pattern is kept as written.
std::string unicode_pattern(std::string_view pattern);

// RE2 options of the report patterns: UTF-8, leftmost-first, "." stopping at
// a line feed, no logging of compile errors (callers report them).
const RE2::Options& report_regex_options();

}  // namespace pellonex
