/*
 * Drives the streaming writer call by call and compares its text with dump_pretty's for the same
 * document built in memory, so both must agree on indentation, escapes and empty containers. Each
 * begin call is matched by its end, and inside an object a key precedes each container.
 */
#include "support/json_stream.h"

#include <gtest/gtest.h>

#include <optional>

namespace pellonex {
namespace {

TEST(PrettyJsonStream, WritesTheSameBytesAsThePrettyWriter) {
  std::string out;
  PrettyJsonStream w(out);
  w.begin_object();
  w.member("a", 1.0);
  w.key("empty_list");
  w.begin_array();
  w.end_array();
  w.key("empty_object");
  w.begin_object();
  w.end_object();
  w.key("list");
  w.begin_array();
  w.value(std::int32_t{-3});
  w.value(std::string_view("x\"y"));
  // An empty optional is written as null, matching the nullptr in the expected list.
  w.value(std::optional<double>());
  w.value(true);
  w.begin_object();
  w.member("n", std::optional<std::int32_t>(7));
  w.end_object();
  w.end_array();
  w.end_object();

  OrderedJson expected = OrderedJson::object();
  expected["a"] = 1.0;
  expected["empty_list"] = OrderedJson::array();
  expected["empty_object"] = OrderedJson::object();
  expected["list"] = OrderedJson::array({-3, "x\"y", nullptr, true, OrderedJson{{"n", 7}}});
  EXPECT_EQ(out, dump_pretty(expected));
}

TEST(PrettyJsonStream, EmptyTopLevelContainers) {
  std::string a, o;
  PrettyJsonStream wa(a), wo(o);
  wa.begin_array();
  wa.end_array();
  wo.begin_object();
  wo.end_object();
  EXPECT_EQ(a, "[]");
  EXPECT_EQ(o, "{}");
}

}  // namespace
}  // namespace pellonex
