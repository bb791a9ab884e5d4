// The inspection commands of the diagnostic tools (ps, df, vm_stat, sysctl,
// kill, killall, the Wine executable). Each is looked up on PATH, started
// from an argument vector (never through a shell), run to completion with
// standard input on the null device, and its output captured. A command that
// is missing on this host (vm_stat off macOS, no Wine) is an ordinary outcome.
#pragma once

#include "support/process.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::diagnostics {

// The finished run, or none when the program could not be started; then
// `start_error` (when given) receives the OS's reason.
std::optional<ProcessOutput> run_command(const std::vector<std::string>& argv, std::string* start_error = nullptr);

// Standard output as UTF-8 text (invalid sequences replaced), in lines.
std::vector<std::string> output_lines(const ProcessOutput& output);

// The pieces of a line between runs of Unicode white space.
std::vector<std::string_view> fields(std::string_view line);

// Field `n` (counted from 1), or none when the line is shorter.
std::optional<std::string_view> field(const std::vector<std::string_view>& fields, size_t n);

}  // namespace pellonex::diagnostics
