// A quick textual verdict on an Expert Advisor source before MetaEditor is
// asked: a few fixed rules per line and on the whole text, no parsing. A
// source that passes may still fail to compile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex {

struct SyntaxFinding {
  std::size_t line = 0;  // 1-based; 0 for a rule on the whole text
  std::string message;
};

struct SyntaxReport {
  std::vector<SyntaxFinding> errors;
  std::vector<SyntaxFinding> warnings;  // per-line ones by line, then the whole-text one
  bool has_on_init = false;
  bool has_on_tick = false;
  bool has_on_deinit = false;
  std::size_t lines = 0;
};

SyntaxReport check_ea_syntax(std::string_view source);

}  // namespace pellonex
