/*
 * Checks the tool catalog three ways: as compact text against a golden file, as the built server's
 * answer over stdin and stdout, and as data whose counts are pinned. The first two tests share the
 * golden text and the helper that cuts a mismatch down to a short excerpt. The last one walks the
 * JSON itself, so it also catches a slip that was copied into the golden file. Adding or removing
 * a tool or argument therefore means changing both the golden file and the figures at the end.
 */
#include "tools/definitions/mod.h"

#include "support/fs.h"
#include "support/json.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pellonex::tools::definitions {
namespace {

// The golden answer was produced from the tool tables by
// catalog_from_tables.py, not from these sources, so a slip in either shows.
std::string expected_tools_list() {
  // The macro has to be a string literal, as it is joined to the path by adjacency. Line ends at
  // the end of the file are dropped because the compact dump has none and the text is later placed
  // inside a larger JSON line.
  std::string text = read_file(PELLONEX_TESTS_DIR "/tools/definitions/tools_list.expected.json");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Wrapped in an object with the single key "tools", the same shape as the "result" of a tools/list
// answer, so one golden text serves both tests.
std::string tools_list_text() { return dump_compact(Json{{"tools", get_tools_list()}}); }

// The first byte where two long texts part, with some context, so a failure
// names the slip instead of printing 25 kB twice.
std::string first_difference(const std::string& got, const std::string& want) {
  // If one text is a prefix of the other, this stops at the shorter length, which substr still
  // accepts as a start.
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  // The index is unsigned, so subtracting 80 from a smaller one would wrap. A difference at byte
  // 100 shows bytes 20 to 219; one at byte 30 shows the text from its start.
  const std::size_t from = i > 80 ? i - 80 : 0;
  return "differs at byte " + std::to_string(i) + "\n got: ..." + got.substr(from, 200) +
         "\nwant: ..." + want.substr(from, 200);
}

TEST(ToolCatalog, CompactAnswerMatchesTheGoldenFileByteForByte) {
  const std::string want = expected_tools_list();
  const std::string got = tools_list_text();
  EXPECT_EQ(got.size(), want.size());
  // EXPECT_TRUE on the comparison, as EXPECT_EQ would print both texts in full.
  EXPECT_TRUE(got == want) << first_difference(got, want);
  // Built afresh each time, from nothing that changes.
  EXPECT_EQ(tools_list_text(), got);
}

class TempHome {
 public:
  TempHome() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
    // path is taken only after the call.
    std::string templ = ::testing::TempDir() + "pellonex_catalog_XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempHome() { remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ToolCatalog, ServerAnswersToolsListWithTheGoldenCatalog) {
  TempHome home;
  const std::string input = home.path() + "/requests.jsonl";
  write_file(input,
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"catalog-test","version":"1"}}})"
             "\n"
             R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
             "\n");
  ProcessOptions options;
  options.env = {{"PELLOX_HOME", home.path()}, {"HOME", home.path()}};
  options.cwd = home.path();
  options.timeout = std::chrono::seconds(30);
  // run_capture gives the child no input of ours, so a shell redirects it;
  // both paths are passed as arguments, never spliced into the command.
  const ProcessOutput run =
      run_capture({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", PELLONEX_BINARY, input}, options);
  // Success also requires the server to exit by itself once the redirected input ends. The -1
  // stands in when there is no exit code.
  ASSERT_TRUE(run.success()) << "exit " << run.exit_code.value_or(-1) << "\n" << run.err;

  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text closed by a newline counts as a line: "a\nb" would give just "a".
  for (std::size_t nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(run.out.substr(start, nl - start));
  // One answer per request and nothing else on stdout; the second is the catalog.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // The golden text goes in unparsed, so the envelope's key order and spacing are compared too.
  const std::string want = R"({"jsonrpc":"2.0","id":2,"result":)" + expected_tools_list() + "}";
  EXPECT_TRUE(lines[1] == want) << first_difference(lines[1], want);
}

// --- The catalog as data: the figures its design states, checked once. ---

void collect_strings(const Json& v, std::vector<std::string>& out) {
  // Depth first, each key before its value. The last test relies on this order when it indexes the
  // non-ASCII strings.
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      out.push_back(key);
      collect_strings(value, out);
    }
  } else if (v.is_array()) {
    for (const Json& e : v) collect_strings(e, out);
  }
}

void collect_numbers(const Json& v, std::vector<Json>& out) {
  if (v.is_number()) out.push_back(v);
  // Iterating an object this way yields its values.
  if (v.is_structured())
    for (const Json& e : v) collect_numbers(e, out);
}

std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

bool is_subset(const std::set<std::string>& keys, const std::set<std::string>& allowed) {
  for (const std::string& k : keys)
    if (!allowed.count(k)) return false;
  return true;
}

std::size_t code_points(const std::string& s) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). E2 80 94 counts as 1: E2
  // masks to C0, while 80 and 94 mask to 80.
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ToolCatalog, ShapeMatchesItsStatedFigures) {
  const Json tools = get_tools_list();
  ASSERT_TRUE(tools.is_array());
  // Fatal, because the fixed indexes 0 and 67 below need the elements to exist.
  ASSERT_EQ(tools.size(), 84u);

  // A set, so a duplicate name would leave it smaller than the 84 tools.
  std::set<std::string> names, without_properties;
  std::size_t with_required = 0, properties = 0, descriptions = 0, defaults = 0, enums = 0,
              item_enums = 0, nested = 0;
  std::map<std::string, std::set<std::string>> types_by_argument;

  for (const Json& tool : tools) {
    ASSERT_EQ(keys_of(tool), (std::set<std::string>{"description", "inputSchema", "name"}));
    const std::string name = tool["name"].get<std::string>();
    SCOPED_TRACE(name);
    names.insert(name);
    const Json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_TRUE(is_subset(keys_of(schema), {"properties", "required", "type"}));
    // A tool without arguments leaves "properties" out instead of giving an empty object.
    if (!schema.contains("properties")) {
      without_properties.insert(name);
      EXPECT_EQ(dump_compact(schema), R"({"type":"object"})");
      continue;
    }
    const Json& props = schema["properties"];
    EXPECT_FALSE(props.empty());
    if (schema.contains("required")) {
      ++with_required;
      EXPECT_FALSE(schema["required"].empty());
      for (const Json& r : schema["required"]) EXPECT_TRUE(props.contains(r.get<std::string>())) << r;
    }
    for (const auto& [arg, prop] : props.items()) {
      SCOPED_TRACE(arg);
      ++properties;
      EXPECT_TRUE(
          is_subset(keys_of(prop), {"default", "description", "enum", "items", "properties", "type"}));
      const std::string type = prop["type"].get<std::string>();
      types_by_argument[arg].insert(type);
      descriptions += prop.contains("description");
      // Holds both ways: an array must have "items", and no other type may.
      EXPECT_EQ(prop.contains("items"), type == "array");
      if (prop.contains("items")) {
        EXPECT_EQ(prop["items"]["type"], "string");
        item_enums += prop["items"].contains("enum");
      }
      if (prop.contains("properties")) {
        ++nested;
        EXPECT_EQ(name + "." + arg, "compare_baseline.baseline");
        for (const auto& [inner, inner_schema] : prop["properties"].items())
          EXPECT_EQ(keys_of(inner_schema), std::set<std::string>{"type"}) << inner;
      }
      if (prop.contains("enum")) {
        ++enums;
        EXPECT_FALSE(prop["enum"].empty());
      }
      if (prop.contains("default")) {
        ++defaults;
        const Json& d = prop["default"];
        if (type == "integer") {
          EXPECT_TRUE(d.is_number_integer());
        }
        if (type == "boolean") {
          EXPECT_TRUE(d.is_boolean());
        }
        if (type == "string") {
          EXPECT_TRUE(d.is_string());
        }
        if (prop.contains("enum")) {
          bool listed = false;
          for (const Json& e : prop["enum"]) listed = listed || e == d;
          EXPECT_TRUE(listed) << dump_compact(d);
        }
      }
    }
  }

  EXPECT_EQ(names.size(), 84u);
  EXPECT_EQ(without_properties,
            (std::set<std::string>{"cache_status", "list_jobs", "verify_setup", "get_active_account",
                                   "check_mt5_status", "diagnose_wine", "check_mt5_process",
                                   "check_system_resources", "validate_mt5_config",
                                   "get_wine_prefix_info", "list_set_files"}));
  // With 11 of the 84 tools taking no arguments, 73 have properties; 39 of those require some, and
  // the other 34 take only optional ones.
  EXPECT_EQ(with_required, 39u);
  EXPECT_EQ(properties, 176u);
  EXPECT_EQ(descriptions, 96u);
  EXPECT_EQ(defaults, 29u);
  EXPECT_EQ(enums, 9u);
  EXPECT_EQ(item_enums, 1u);
  EXPECT_EQ(nested, 1u);
  EXPECT_EQ(types_by_argument.size(), 85u);
  // An argument name shared by several tools has the same type in each.
  for (const auto& [arg, types] : types_by_argument) EXPECT_EQ(types.size(), 1u) << arg;

  // Numbers (defaults, enum values) are non-negative integers, never floats.
  std::vector<Json> numbers;
  collect_numbers(tools, numbers);
  EXPECT_FALSE(numbers.empty());
  // The library keeps signed and unsigned integers apart, so a non-negative value may be stored as
  // either.
  for (const Json& n : numbers) EXPECT_TRUE(n.is_number_unsigned() || (n.is_number_integer() && n >= 0)) << n;

  // Plain text throughout, apart from the arrow and the dash.
  std::vector<std::string> strings;
  collect_strings(tools, strings);
  std::vector<std::string> non_ascii;
  for (const std::string& s : strings) {
    bool ascii = true;
    for (unsigned char c : s) {
      // These are characters JSON has to escape, so the catalog's strings appear on the wire as
      // written.
      EXPECT_FALSE(c < 0x20 || c == '"' || c == '\\') << s;
      ascii = ascii && c < 0x80;
    }
    if (!ascii) non_ascii.push_back(s);
  }
  ASSERT_EQ(non_ascii.size(), 2u);
  const std::string run_backtest = tools[0]["description"].get<std::string>();
  EXPECT_EQ(non_ascii[0], run_backtest);
  EXPECT_EQ(run_backtest.size(), 98u);
  // The 8 bytes beyond the 90 code points are continuation bytes, as four three-byte characters
  // would give.
  EXPECT_EQ(code_points(run_backtest), 90u);
  // The index ties this check to the catalog's order; moving tools around means updating it.
  EXPECT_EQ(non_ascii[1], tools[67]["inputSchema"]["properties"]["after"]["description"].get<std::string>());
  EXPECT_NE(non_ascii[1].find("\xE2\x80\x94"), std::string::npos);  // U+2014, unescaped on the wire
}

}  // namespace
}  // namespace pellonex::tools::definitions
