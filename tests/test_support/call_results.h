// What a call in a test gave: the text of a tool result, or the message of
// the error it threw.
#pragma once

#include "support/json.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace pellonex::testing {

// The text of a tool result, its "isError" flag checked against `is_error`.
inline std::string text_of(const Json& result, bool is_error = false) {
  EXPECT_EQ(result.at("isError"), is_error);
  return result.at("content").at(0).at("text").get<std::string>();
}

// The message of what `call(args...)` throws; "(no error)" when it returns.
template <typename Call, typename... Args>
std::string error_of(Call&& call, Args&&... args) {
  try {
    std::invoke(std::forward<Call>(call), std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace pellonex::testing
