/*
 * Runs a program to completion and cuts its standard output into lines and fields, turning a
 * failed start into an empty result instead of an exception.
 */
#include "diagnostics/commands.h"

#include "support/error.h"
#include "support/text.h"

namespace pellonex::diagnostics {

std::optional<ProcessOutput> run_command(const std::vector<std::string>& argv, std::string* start_error) {
  try {
    return run_capture(argv);
  } catch (const Error& e) {
    if (start_error) *start_error = e.what();
    return std::nullopt;
  }
}

std::vector<std::string> output_lines(const ProcessOutput& output) {
  const std::string text = utf8_lossy(output.out);
  std::vector<std::string> out;
  // Each line is copied because the views point into the local text, which dies on return.
  for (std::string_view line : lines(text)) out.emplace_back(line);
  return out;
}

std::vector<std::string_view> fields(std::string_view line) { return split_whitespace(line); }

std::optional<std::string_view> field(const std::vector<std::string_view>& fields, size_t n) {
  if (n == 0 || n > fields.size()) return std::nullopt;
  return fields[n - 1];
}

}  // namespace pellonex::diagnostics
