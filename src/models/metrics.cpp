#include "models/metrics.h"

#include "support/error.h"
#include "support/json_stream.h"
#include "support/numbers.h"
#include "support/unicode_regex.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <variant>

namespace pellonex {
namespace {

// ---- The summary table of a report ----

struct MetricPattern {
  const char* pattern;
  enum Kind { kFloat, kCount } kind;
};

// In field order. The value cell's bold text is captured; for the two
// "(12.34%)" rows only the percentage.
constexpr std::array<MetricPattern, 9> kMetricPatterns = {{
    {"Net\\s+Profit[^<]*</td>\\s*<td[^>]*>\\s*<b>([-\\d\\s.,]+)</b>", MetricPattern::kFloat},
    {"Profit\\s+Factor[^<]*</td>\\s*<td[^>]*>\\s*<b>([-\\d\\s.,]+)</b>", MetricPattern::kFloat},
    {"Equity\\s+Drawdown\\s+Maximal[^<]*</td>\\s*<td[^>]*>\\s*<b>[^(]*\\(([\\d.,]+)%\\)", MetricPattern::kFloat},
    {"Sharpe\\s+Ratio[^<]*</td>\\s*<td[^>]*>\\s*<b>([-\\d\\s.,]+)</b>", MetricPattern::kFloat},
    {"Total\\s+Trades[^<]*</td>\\s*<td[^>]*>\\s*<b>([-\\d\\s.,]+)</b>", MetricPattern::kCount},
    {"Recovery\\s+Factor[^<]*</td>\\s*<td[^>]*>\\s*<b>([-\\d\\s.,]+)</b>", MetricPattern::kFloat},
    {"Profit\\s+Trades\\s+\\(%[^<]*</td>\\s*<td[^>]*>\\s*<b>[^(]*\\(([\\d.,]+)%\\)", MetricPattern::kFloat},
    {"Gross\\s+Profit[^<]*</td>\\s*<td[^>]*>\\s*<b>([-\\d\\s.,]+)</b>", MetricPattern::kFloat},
    {"Gross\\s+Loss[^<]*</td>\\s*<td[^>]*>\\s*<b>([-\\d\\s.,]+)</b>", MetricPattern::kFloat},
}};

const std::array<std::unique_ptr<RE2>, 9>& metric_regexes() {
  static const std::array<std::unique_ptr<RE2>, 9> regexes = [] {
    std::array<std::unique_ptr<RE2>, 9> out;
    for (size_t i = 0; i < kMetricPatterns.size(); ++i)
      out[i] = std::make_unique<RE2>(unicode_pattern(kMetricPatterns[i].pattern), report_regex_options());
    return out;
  }();
  return regexes;
}

// Spaces (U+0020 only) and commas are thousands separators in the summary.
std::string without_separators(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != ' ' && c != ',') out += c;
  return out;
}

// ---- The strict reader of metrics.json ----
//
// It reads the record the way the system's JSON reader does and reports
// failures in that reader's words and positions, which reach the user
// through the analysis tools.

constexpr size_t kFieldCount = 9;
constexpr const char* kFieldNames[kFieldCount] = {"net_profit",      "profit_factor", "max_dd_pct",
                                                  "sharpe_ratio",    "total_trades",  "recovery_factor",
                                                  "win_rate_pct",    "gross_profit",  "gross_loss"};
constexpr size_t kTotalTrades = 4;
constexpr const char* kExpectedStruct = "struct Metrics";

// A JSON number as the reader classifies it.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// Display of an unexpected value in "invalid type: {}" messages.
std::string float_display(double v) {
  std::string s = json_float(v);
  if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
  return s;
}

std::string number_display(const Number& n) {
  if (auto u = std::get_if<std::uint64_t>(&n)) return fmt::format("integer `{}`", *u);
  if (auto i = std::get_if<std::int64_t>(&n)) return fmt::format("integer `{}`", *i);
  return fmt::format("floating point `{}`", float_display(std::get<double>(n)));
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

class MetricsReader {
 public:
  explicit MetricsReader(std::string_view text) : s_(text) {}

  Metrics read() {
    Metrics m = read_struct();
    if (skip_ws()) throw error_at("trailing characters", peek_index());
    return m;
  }

 private:
  // ---- positions and errors ----

  // Line and column of the last character before `index` (column 0 at a
  // line's start), the way the reader counts them.
  Error error_at(const std::string& message, size_t index) const {
    size_t line = 1, column = 0;
    for (size_t k = 0; k < index && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return Error(fmt::format("{} at line {} column {}", message, line, column));
  }
  Error error_here(const std::string& message) const { return error_at(message, i_); }
  Error error_peek(const std::string& message) const { return error_at(message, peek_index()); }
  size_t peek_index() const { return std::min(s_.size(), i_ + 1); }

  // The next non-white-space character (consumed white space), 0 at the end.
  char skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  bool at_end() const { return i_ >= s_.size(); }

  // ---- the record ----

  Metrics read_struct() {
    char c = skip_ws();
    if (at_end()) throw error_peek("EOF while parsing a value");
    if (c == '{') {
      enter();
      ++i_;
      return finish_container(read_map(), '}');
    }
    if (c == '[') {
      enter();
      ++i_;
      return finish_container(read_seq(), ']');
    }
    throw invalid_type_at_peek(kExpectedStruct);
  }

  // A failure found by the record itself (missing or duplicate field, bad
  // length) is reported where the reader stands after closing the container.
  struct Outcome {
    Metrics metrics;
    std::string semantic_error;  // empty when the record is complete
  };

  Metrics finish_container(const Outcome& outcome, char close) {
    char c = skip_ws();
    if (!outcome.semantic_error.empty()) {
      if (c == close) ++i_;
      throw error_here(outcome.semantic_error);
    }
    if (c == close) {
      ++i_;
      leave();
      return outcome.metrics;
    }
    if (at_end()) throw error_peek(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
    if (c == ',') throw error_peek(close == '}' ? "trailing comma" : "trailing characters");
    throw error_peek("trailing characters");
  }

  Outcome read_map() {
    Outcome out;
    std::array<bool, kFieldCount> seen{};
    bool first = true;
    for (;;) {
      char c = skip_ws();
      if (at_end()) throw error_peek("EOF while parsing an object");
      if (c == '}') break;
      if (!first) {
        if (c != ',') throw error_peek("expected `,` or `}`");
        ++i_;
        c = skip_ws();
        if (c == '}') throw error_peek("trailing comma");
        if (at_end()) throw error_peek("EOF while parsing a value");
      }
      first = false;
      if (c != '"') throw error_peek("key must be a string");
      ++i_;
      std::string key = read_string_body();
      size_t field = kFieldCount;
      for (size_t k = 0; k < kFieldCount; ++k)
        if (key == kFieldNames[k]) field = k;
      if (field < kFieldCount && seen[field]) {
        out.semantic_error = fmt::format("duplicate field `{}`", kFieldNames[field]);
        return out;
      }
      c = skip_ws();
      if (at_end()) throw error_peek("EOF while parsing an object");
      if (c != ':') throw error_peek("expected `:`");
      ++i_;
      if (field == kFieldCount) {
        skip_value();
      } else {
        seen[field] = true;
        read_field(out.metrics, field);
      }
    }
    for (size_t k = 0; k < kFieldCount; ++k) {
      if (!seen[k]) {
        out.semantic_error = fmt::format("missing field `{}`", kFieldNames[k]);
        return out;
      }
    }
    return out;
  }

  Outcome read_seq() {
    Outcome out;
    size_t count = 0;
    for (;; ++count) {
      char c = skip_ws();
      if (at_end()) throw error_peek("EOF while parsing a list");
      if (c == ']') break;
      if (count > 0) {
        if (c != ',') throw error_peek("expected `,` or `]`");
        ++i_;
        c = skip_ws();
        if (c == ']') throw error_peek("trailing comma");
      }
      if (count < kFieldCount)
        read_field(out.metrics, count);
      else
        skip_value();
    }
    if (count != kFieldCount)
      out.semantic_error = fmt::format("invalid length {}, expected {} with {} elements", count, kExpectedStruct,
                                       kFieldCount);
    return out;
  }

  void read_field(Metrics& m, size_t field) {
    Number n = read_number_value(field == kTotalTrades ? "i32" : "f64");
    if (field == kTotalTrades) {
      std::int32_t v = 0;
      if (auto u = std::get_if<std::uint64_t>(&n)) {
        if (*u > static_cast<std::uint64_t>(INT32_MAX))
          throw error_here(fmt::format("invalid value: integer `{}`, expected i32", *u));
        v = static_cast<std::int32_t>(*u);
      } else if (auto i = std::get_if<std::int64_t>(&n)) {
        if (*i < INT32_MIN || *i > INT32_MAX)
          throw error_here(fmt::format("invalid value: integer `{}`, expected i32", *i));
        v = static_cast<std::int32_t>(*i);
      } else {
        throw error_here(fmt::format("invalid type: {}, expected i32", number_display(n)));
      }
      m.total_trades = v;
      return;
    }
    double v = std::visit([](auto x) { return static_cast<double>(x); }, n);
    switch (field) {
      case 0: m.net_profit = v; break;
      case 1: m.profit_factor = v; break;
      case 2: m.max_dd_pct = v; break;
      case 3: m.sharpe_ratio = v; break;
      case 5: m.recovery_factor = v; break;
      case 6: m.win_rate_pct = v; break;
      case 7: m.gross_profit = v; break;
      case 8: m.gross_loss = v; break;
    }
  }

  // A value that must be a number; anything else is an invalid type.
  Number read_number_value(const char* expected) {
    char c = skip_ws();
    if (at_end()) throw error_peek("EOF while parsing a value");
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    throw invalid_type_at_peek(expected);
  }

  // The error for a value of the wrong kind, positioned after the value
  // where the reader reads it whole (literals, numbers, strings).
  Error invalid_type_at_peek(const std::string& expected) {
    char c = s_[i_];
    std::string what;
    switch (c) {
      case 'n': ++i_; read_ident("ull"); what = "null"; break;
      case 't': ++i_; read_ident("rue"); what = "boolean `true`"; break;
      case 'f': ++i_; read_ident("alse"); what = "boolean `false`"; break;
      case '"': ++i_; what = "string " + debug_string(read_string_body()); break;
      case '[': what = "sequence"; break;
      case '{': what = "map"; break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          what = number_display(read_number());
          break;
        }
        return error_peek("expected value");
    }
    return error_here(fmt::format("invalid type: {}, expected {}", what, expected));
  }

  void read_ident(std::string_view rest) {
    for (char want : rest) {
      if (at_end()) throw error_here("EOF while parsing a value");
      if (s_[i_++] != want) throw error_here("expected ident");
    }
  }

  Number read_number() {
    size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (at_end()) throw error_peek("EOF while parsing a value");
    if (s_[i_] == '0') {
      ++i_;
      if (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') throw error_peek("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      throw error_peek("invalid number");
    }
    bool is_float = false;
    if (!at_end() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (at_end()) throw error_peek("EOF while parsing a value");
      if (s_[i_] < '0' || s_[i_] > '9') throw error_peek("invalid number");
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) throw error_peek("EOF while parsing a value");
      if (s_[i_] < '0' || s_[i_] > '9') throw error_peek("invalid number");
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    std::string_view literal = s_.substr(start, i_ - start);
    std::string_view digits = negative ? literal.substr(1) : literal;
    if (!is_float) {
      std::uint64_t u = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
      if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
        if (!negative) return u;
        // "-0" reads as a float, as the system's reader does.
        if (u == 0) return -0.0;
        if (u <= static_cast<std::uint64_t>(INT64_MAX) + 1) return static_cast<std::int64_t>(0 - u);
      }
    }
    double v = 0;
    auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      bool tiny = literal.find_first_of("eE") != std::string_view::npos &&
                  literal[literal.find_first_of("eE") + 1] == '-';
      if (!tiny) throw error_here("number out of range");
      v = negative ? -0.0 : 0.0;
    }
    return v;
  }

  // After the opening quote; leaves the reader after the closing quote.
  std::string read_string_body() {
    std::string out;
    for (;;) {
      if (at_end()) throw error_here("EOF while parsing a string");
      char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20)
        throw error_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) throw error_here("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = read_hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
              i_ += 2;
              char32_t lo = read_hex4();
              if (lo < 0xDC00 || lo > 0xDFFF) throw error_here("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              throw error_here("unexpected end of hex escape");
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw error_here("lone leading surrogate in hex escape");
          }
          append_utf8(out, cp);
          break;
        }
        default: throw error_here("invalid escape");
      }
    }
  }

  char32_t read_hex4() {
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) throw error_here("EOF while parsing a string");
      char c = s_[i_++];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) throw error_here("invalid escape");
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  }

  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // An ignored member's value, checked for well-formedness.
  void skip_value() {
    char c = skip_ws();
    if (at_end()) throw error_peek("EOF while parsing a value");
    switch (c) {
      case 'n': ++i_; read_ident("ull"); return;
      case 't': ++i_; read_ident("rue"); return;
      case 'f': ++i_; read_ident("alse"); return;
      case '"': ++i_; read_string_body(); return;
      case '[': {
        enter();
        ++i_;
        bool first = true;
        for (;;) {
          c = skip_ws();
          if (at_end()) throw error_peek("EOF while parsing a list");
          if (c == ']') break;
          if (!first) {
            if (c != ',') throw error_peek("expected `,` or `]`");
            ++i_;
            if (skip_ws() == ']') throw error_peek("trailing comma");
          }
          first = false;
          skip_value();
        }
        ++i_;
        leave();
        return;
      }
      case '{': {
        enter();
        ++i_;
        bool first = true;
        for (;;) {
          c = skip_ws();
          if (at_end()) throw error_peek("EOF while parsing an object");
          if (c == '}') break;
          if (!first) {
            if (c != ',') throw error_peek("expected `,` or `}`");
            ++i_;
            c = skip_ws();
            if (c == '}') throw error_peek("trailing comma");
          }
          first = false;
          if (c != '"') throw error_peek("key must be a string");
          ++i_;
          read_string_body();
          c = skip_ws();
          if (at_end()) throw error_peek("EOF while parsing an object");
          if (c != ':') throw error_peek("expected `:`");
          ++i_;
          skip_value();
        }
        ++i_;
        leave();
        return;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          read_number();
          return;
        }
        throw error_peek("expected value");
    }
  }

  void enter() {
    if (--depth_left_ == 0) throw error_here("recursion limit exceeded");
  }
  void leave() { ++depth_left_; }

  std::string_view s_;
  size_t i_ = 0;
  int depth_left_ = 128;
};

}  // namespace

std::optional<Metrics> Metrics::from_html(std::string_view text) {
  const auto& regexes = metric_regexes();
  double floats[kFieldCount] = {};
  std::int32_t trades = 0;
  for (size_t k = 0; k < kMetricPatterns.size(); ++k) {
    const RE2& re = *regexes[k];
    re2::StringPiece capture;
    if (!re.ok() || !RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &capture)) continue;
    std::string value = without_separators(std::string_view(capture.data(), capture.size()));
    if (kMetricPatterns[k].kind == MetricPattern::kCount) {
      trades = parse_i32(value).value_or(0);
    } else {
      floats[k] = parse_f64(value).value_or(0.0);
    }
  }
  if (trades <= 0) return std::nullopt;
  Metrics m;
  m.net_profit = floats[0];
  m.profit_factor = floats[1];
  m.max_dd_pct = floats[2];
  m.sharpe_ratio = floats[3];
  m.total_trades = trades;
  m.recovery_factor = floats[5];
  m.win_rate_pct = floats[6];
  m.gross_profit = floats[7];
  m.gross_loss = floats[8];
  return m;
}

std::string Metrics::to_pretty_json() const {
  std::string out;
  PrettyJsonStream w(out);
  w.begin_object();
  visit_fields(*this, [&](const char* key, const auto& value) { w.member(key, value); });
  w.end_object();
  return out;
}

Metrics Metrics::from_json(std::string_view text) { return MetricsReader(text).read(); }

OrderedJson to_ordered_json(const Metrics& m) {
  OrderedJson j = OrderedJson::object();
  visit_fields(m, [&](const char* key, const auto& value) { j[key] = value; });
  return j;
}

}  // namespace pellonex
