/*
 * Renders one backtest run in two forms: a fresh INI text, and new values for the [Tester] section
 * of an existing terminal.ini. The builder and the updater both pass their input through the same
 * line-break check and take the expert path and currency from shared helpers, so the two forms
 * agree on them. The terminal.ini edits share one path: find the file, lock it, decode it to
 * UTF-8, edit the text, encode it again and replace the file atomically. No state is kept between
 * calls; the configuration, the parameters and the disk decide everything.
 */
#include "pipeline/tester_config.h"

#include "support/error.h"
#include "support/file_lock.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/numbers.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/time.h"

#include <fmt/format.h>

namespace pellonex::pipeline {
namespace {

constexpr std::string_view kOrigin = "pellonex::pipeline::backtest";

bool has_line_break(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

// The message names the setting through `what` and leaves the value itself out.
void refuse_line_break(std::string_view what, std::string_view value) {
  if (has_line_break(value)) fail("Invalid {} for the tester configuration: the value contains a line break", what);
}

// Both forms of the run's settings take the currency from here, so an unset one becomes USD in
// each of them.
std::string currency_of(const Config& config) { return config.backtest_currency.value_or("USD"); }

// terminal.ini as the update reads it: after FF FE every 16-bit unit is
// one character, a surrogate unit on its own becoming "?".
std::string decode_for_update(std::string_view bytes) {
  if (bom_encoding(bytes) != TextEncoding::utf16le) return utf8_lossy(bytes);
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char32_t unit = p[i] | (p[i + 1] << 8);
    if (unit >= 0xD800 && unit <= 0xDFFF)
      out += '?';
    else
      append_utf8(out, unit);
  }
  return out;
}

}  // namespace

// The disk is looked at on every call, so the answer can change once an expert gets its own
// folder. With "Grid" and an existing Grid/Grid.mq5 the result is "Grid\Grid.ex5": the source
// alone settles the folder, but the name returned is still that of the compiled file. Without
// experts_dir nothing is looked up and the flat name is used.
std::string expert_relative_path(const Config& config, std::string_view expert) {
  const std::string e(expert);
  if (config.experts_dir) {
    const std::string folder = path_join(*config.experts_dir, e);
    if (path_exists(path_join(folder, e + ".ex5")) || path_exists(path_join(folder, e + ".mq5")))
      return fmt::format("{}\\{}.ex5", e, e);
  }
  return fmt::format("{}.ex5", e);
}

// The checks run in a fixed order, which decides the setting named when several are bad. Optional
// values are checked only when set.
void check_ini_values(const Config& config, const BacktestParams& params, std::string_view report_id) {
  refuse_line_break("expert", params.expert);
  refuse_line_break("symbol", params.symbol);
  refuse_line_break("timeframe", params.timeframe);
  refuse_line_break("from_date", params.from_date);
  refuse_line_break("to_date", params.to_date);
  if (params.set_file) refuse_line_break("set_file", *params.set_file);
  refuse_line_break("report id", report_id);
  if (config.backtest_currency) refuse_line_break("backtest_currency", *config.backtest_currency);
  if (config.backtest_login) refuse_line_break("backtest_login", *config.backtest_login);
  if (config.backtest_server) refuse_line_break("backtest_server", *config.backtest_server);
}

std::string build_backtest_ini(const Config& config, const BacktestParams& params, std::string_view report_id) {
  // Comes before any text is built, so a refused value leaves no partial INI.
  check_ini_values(config, params, report_id);
  std::string ini;
  if (config.backtest_login && config.backtest_server)
    ini += fmt::format("[Common]\nLogin={}\nServer={}\n\n", *config.backtest_login, *config.backtest_server);
  ini += "[Tester]\n";
  ini += fmt::format("Expert={}\n", expert_relative_path(config, params.expert));
  ini += fmt::format("Symbol={}\n", params.symbol);
  ini += fmt::format("Period={}\n", params.timeframe);
  ini += "Optimization=0\n";
  ini += fmt::format("Model={}\n", static_cast<unsigned>(params.model));
  // Dates go in as the caller's own text and are not parsed here; only `tester_section_values`
  // turns them into numbers.
  ini += fmt::format("FromDate={}\n", params.from_date);
  ini += fmt::format("ToDate={}\n", params.to_date);
  ini += "ForwardMode=0\n";
  ini += fmt::format("Deposit={}\n", params.deposit);
  ini += fmt::format("Currency={}\n", currency_of(config));
  ini += "ProfitInPips=1\n";
  ini += fmt::format("Leverage={}\n", params.leverage);
  ini += "Execution=10\n";
  ini += fmt::format("Visual={}\n", params.gui ? "1" : "0");
  ini += fmt::format("Report=reports\\{}.htm\n", report_id);
  ini += "ReplaceReport=1\n";
  ini += fmt::format("ShutdownTerminal={}\n", params.shutdown ? "1" : "0");
  if (params.set_file) ini += fmt::format("ExpertParameters={}\n", *params.set_file);
  return ini;
}

std::int64_t date_str_to_unix(std::string_view date) {
  std::vector<std::uint32_t> numbers;
  for (std::string_view piece : split(date, '.'))
    if (auto n = parse_u32(piece)) numbers.push_back(*n);
  if (numbers.size() != 3) fail("Invalid date format: {}", date);
  // Widened so that the range test below sees the full unsigned value. That test relies on its
  // order: year and month are bounded first, so the casts to int fit and days_in_month is asked
  // only about months 1 to 12.
  const std::int64_t year = numbers[0];
  const std::uint32_t month = numbers[1], day = numbers[2];
  // The calendar's own range; beyond it no date exists.
  if (year > 262142 || month < 1 || month > 12 || day < 1 ||
      day > static_cast<std::uint32_t>(days_in_month(static_cast<int>(year), static_cast<int>(month))))
    fail("Invalid date: {}", date);
  // Whole days since 1970-01-01 times the seconds in a day: 2024.01.15 is day 19737, giving
  // 1705276800.
  return days_from_civil(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)) * 86400;
}

int timeframe_minutes(std::string_view timeframe) {
  static constexpr std::pair<std::string_view, int> table[] = {
      {"M1", 1}, {"M5", 5}, {"M15", 15}, {"M30", 30}, {"H1", 60}, {"H4", 240}, {"D1", 1440}};
  // The comparison is exact, so a lower-case "h1" also ends at the fallback.
  for (const auto& [name, minutes] : table)
    if (name == timeframe) return minutes;
  return 5;
}

std::string terminal_ini_path(const Config& config) {
  if (!config.terminal_dir) fail("MT5 directory not configured");
  return path_join(path_join(*config.terminal_dir, "config"), "terminal.ini");
}

std::string tester_profiles_dir(const Config& config) {
  if (config.tester_profiles_dir) return *config.tester_profiles_dir;
  if (!config.terminal_dir) fail("MT5 directory not configured");
  return path_join(*config.terminal_dir, "MQL5/Profiles/Tester");
}

// Describes the same run as `build_backtest_ini`, but in other notations: timeframe H1 becomes
// "60", a date becomes Unix seconds, and the expert path gains a leading "Experts\".
std::vector<std::pair<std::string, std::string>> tester_section_values(const Config& config,
                                                                        const BacktestParams& params,
                                                                        std::string_view report_id) {
  const std::string date_from = std::to_string(date_str_to_unix(params.from_date));
  const std::string date_to = std::to_string(date_str_to_unix(params.to_date));
  return {
      {"Expert", "Experts\\" + expert_relative_path(config, params.expert)},
      {"Symbol", params.symbol},
      {"Period", std::to_string(timeframe_minutes(params.timeframe))},
      {"DateRange", "3"},
      {"DateFrom", date_from},
      {"DateTo", date_to},
      {"Visualization", "0"},
      {"Execution", "10"},
      {"Currency", currency_of(config)},
      {"Leverage", std::to_string(params.leverage)},
      {"Deposit", std::to_string(params.deposit)},
      {"TicksMode", std::to_string(static_cast<unsigned>(params.model))},
      {"PipsCalculation", "1"},
      {"OptMode", "0"},
      {"Report", fmt::format("reports\\{}.htm", report_id)},
      {"ReplaceReport", "1"},
      {"ShutdownTerminal", params.shutdown ? "1" : "0"},
  };
}

std::string rewrite_tester_section(std::string_view text, std::vector<std::pair<std::string, std::string>> values,
                                   std::string_view trailer) {
  // One flag per value, cleared once that value is written, so each is written at most once and a
  // second line with the same key passes through unchanged. With Symbol=GBPUSD and Deposit=1000,
  // the lines "[Tester]", "Symbol=EURUSD", "[Other]" become "[Tester]", "Symbol=GBPUSD",
  // "Deposit=1000", "[Other]".
  std::vector<bool> pending(values.size(), true);
  std::string out;
  out.reserve(text.size() + 512 + trailer.size());
  auto flush_pending = [&] {
    for (size_t i = 0; i < values.size(); ++i)
      if (pending[i]) {
        out += values[i].first + '=' + values[i].second + '\n';
        pending[i] = false;
      }
  };
  bool in_tester = false;
  for (std::string_view line : lines(text)) {
    std::string_view t = trim(line);
    if (t == "[Tester]") {
      in_tester = true;
    } else if (in_tester && !t.empty() && t.front() == '[') {
      // Must run before the new section's header is copied out below, or the missing keys would
      // land in that section. Blank lines ahead of the header are already out, so they stay above
      // the added keys.
      flush_pending();
      in_tester = false;
    } else if (in_tester && contains(t, "=")) {
      // Trimming lets "Symbol = X" match too; it is written back without the spaces.
      std::string_view key = trim(t.substr(0, t.find('=')));
      bool replaced = false;
      for (size_t i = 0; i < values.size() && !replaced; ++i) {
        if (pending[i] && values[i].first == key) {
          out += values[i].first + '=' + values[i].second + '\n';
          pending[i] = false;
          replaced = true;
        }
      }
      // The new line is already in `out`; falling through would copy the old one after it.
      if (replaced) continue;
    }
    out.append(line);
    out += '\n';
  }
  // Covers a [Tester] section that runs to the end of the text, where no following header triggers
  // the flush.
  if (in_tester) flush_pending();
  out.append(trailer);
  return out;
}

void update_terminal_ini(const Config& config, const BacktestParams& params, std::string_view report_id) {
  const std::string path = terminal_ini_path(config);
  check_ini_values(config, params, report_id);
  // From the read to the rename no other edit of the server's comes in.
  const EditLock lock = EditLock::acquire_if_present(path);
  const std::string text = decode_for_update(try_read_file(path).value_or(""));
  // A malformed date throws here, while the file is still untouched.
  auto values = tester_section_values(config, params, report_id);
  const std::string trailer = params.set_file ? fmt::format("ExpertParameters={}\n", *params.set_file) : "";
  const std::string updated = rewrite_tester_section(text, std::move(values), trailer);
  // The mark is put in front by hand because decoding a UTF-16LE file skipped it.
  write_file_atomic(path, "\xFF\xFE" + utf8_to_utf16le(updated));
  log::info(kOrigin, "terminal.ini [Tester] updated for backtest {}", report_id);
}

void reset_optimization_mode(const Config& config) {
  const std::string path = terminal_ini_path(config);
  // With no file there is nothing to reset, so this returns before taking the lock.
  if (!path_exists(path)) return;
  const EditLock lock = EditLock::acquire(path);
  std::string bytes = read_file(path);
  const TextEncoding encoding = bom_encoding(bytes);
  const bool utf16 = encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16be;
  std::string text;
  if (utf16) {
    // Either mark is decoded with the rest, little-endian, and so written
    // back as it was.
    if (bytes.size() % 2) bytes.pop_back();
    text = utf16le_lossy(bytes);
  } else {
    text = utf8_lossy(bytes);
  }
  std::string edited;
  edited.reserve(text.size());
  static constexpr std::string_view kOptMode = "OptMode=-1", kLastOpt = "LastOptimization=1";
  // Scans the whole text for the literal, paying no heed to sections or line starts. Near the end,
  // compare sees a shorter tail, which is simply unequal.
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, kOptMode.size(), kOptMode) == 0) {
      edited += "OptMode=0";
      i += kOptMode.size();
    } else {
      edited += text[i++];
    }
  }
  std::string cleaned;
  cleaned.reserve(edited.size());
  // Only the literal is dropped and its line break stays, so "LastOptimization=1" on a line of its
  // own leaves an empty line.
  for (size_t i = 0; i < edited.size();) {
    if (edited.compare(i, kLastOpt.size(), kLastOpt) == 0)
      i += kLastOpt.size();
    else
      cleaned += edited[i++];
  }
  // No mark is added here, unlike in `update_terminal_ini`: it was decoded as part of the text and
  // is encoded again with it. The file is rewritten even when neither literal was found.
  write_file_atomic(path, utf16 ? utf8_to_utf16le(cleaned) : cleaned);
}

}  // namespace pellonex::pipeline
