/*
 * Judges a source by searching for literal text, first in each line and then in the whole. A
 * missing OnInit is the one finding filed as an error; the others are warnings.
 */
#include "compile/syntax_check.h"

#include "support/text.h"

namespace pellonex {

SyntaxReport check_ea_syntax(std::string_view source) {
  SyntaxReport report;
  const auto all_lines = lines(source);
  report.lines = all_lines.size();
  for (std::size_t i = 0; i < all_lines.size(); ++i) {
    const std::string_view line = trim(all_lines[i]);
    const std::size_t number = i + 1;
    // Only a comment that opens the line hides an order call; one after
    // code or inside a block comment is reported.
    if (contains(line, "OrderSend") && !starts_with(line, "//"))
      report.warnings.push_back({number, "OrderSend found - ensure proper error handling"});
    // The four tests ignore word order: "input double Lots;" is reported, while "input double Lots
    // = 0.1;" passes because of its equals sign.
    if (contains(line, "input") && contains(line, "double") && contains(line, "Lots") && !contains(line, "="))
      report.warnings.push_back({number, "Input parameter 'Lots' has no default value"});
  }
  report.has_on_init = contains(source, "int OnInit()");
  report.has_on_tick = contains(source, "void OnTick()");
  // Left open after the name because OnDeinit takes a reason argument.
  report.has_on_deinit = contains(source, "void OnDeinit");
  if (!report.has_on_init) report.errors.push_back({0, "Missing OnInit() function - required for EA"});
  if (!report.has_on_tick && !contains(source, "void OnTimer()"))
    report.warnings.push_back({0, "No OnTick() or OnTimer() found - EA won't respond to events"});
  return report;
}

}  // namespace pellonex
