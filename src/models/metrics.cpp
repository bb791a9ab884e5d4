#include "models/metrics.h"

#include "support/error.h"
#include "support/json_reader.h"
#include "support/json_stream.h"
#include "support/numbers.h"
#include "support/unicode_regex.h"

#include <re2/re2.h>

#include <array>
#include <memory>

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

constexpr size_t kFieldCount = 9;

}  // namespace

std::optional<Metrics> Metrics::from_html(std::string_view text) {
  const auto& regexes = metric_regexes();
  double floats[kFieldCount] = {};
  // None until the Total Trades cell has been found and read.
  std::optional<std::int32_t> trades;
  for (size_t k = 0; k < kMetricPatterns.size(); ++k) {
    const RE2& re = *regexes[k];
    re2::StringPiece capture;
    if (!re.ok() || !RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &capture)) continue;
    std::string value = without_separators(std::string_view(capture.data(), capture.size()));
    if (kMetricPatterns[k].kind == MetricPattern::kCount) {
      trades = parse_i32(value);
    } else {
      floats[k] = parse_f64(value).value_or(0.0);
    }
  }
  // A test that placed no trades still has its full summary, its count
  // reading 0: that is a run with figures (all zero), not a missing summary.
  if (!trades || *trades < 0) return std::nullopt;
  Metrics m;
  m.net_profit = floats[0];
  m.profit_factor = floats[1];
  m.max_dd_pct = floats[2];
  m.sharpe_ratio = floats[3];
  m.total_trades = *trades;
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

Metrics Metrics::from_json(std::string_view text) {
  Metrics m;
  std::array<JsonRecordField, kFieldCount> fields;
  size_t k = 0;
  visit_fields(m, [&](const char* key, auto& value) { fields[k++] = {key, &value}; });
  // Failures reach the analysis tools as an Error; the file's ignored
  // members stay within the nesting limit of its other values, and an
  // over-long array is refused by its length.
  try {
    read_json_record(text, {.name = "Metrics",
                            .fields = fields,
                            .extra_elements_are_a_length_error = true,
                            .ignored_values_are_nesting_limited = true});
  } catch (const JsonReadError& e) {
    throw Error(e.what());
  }
  return m;
}

}  // namespace pellonex
