// The process-wide logger: standard error only, fixed level info, one line
// per event: "<UTC time> <LEVEL> <origin>: <message>". Colours unless
// NO_COLOR is set to a non-empty value.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace pellonex::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Reads NO_COLOR once; called by main before anything logs.
void install();
bool enabled(Level level);
void write(Level level, std::string_view origin, std::string_view message);

template <typename... Args>
void info(std::string_view origin, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Info, origin, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view origin, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Warn, origin, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view origin, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Error, origin, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view origin, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug)) write(Level::Debug, origin, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace pellonex::log
