/*
 * Looks for signs of failed backtests in report folders and turns them into entries, a count,
 * advice and JSON. Inspecting one folder yields typed entries; the pattern step matches those type
 * strings exactly, so a renamed type silently loses its advice. Counting recent failures goes its
 * own way: it tests the marker files directly and builds no entries. Nothing is shared between
 * calls, and the folders are only read.
 */
#include "diagnostics/crash_info.h"

#include "diagnostics/file_facts.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/log_pieces.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>
#include <optional>
#include <string>

namespace pellonex::diagnostics {
namespace {

constexpr size_t kErrorLogLines = 20;
// A deals.csv holding only its header line (86 bytes) is below this.
constexpr std::uint64_t kNearlyEmptyDeals = 100;

// The first lines of a text log, joined by line feeds; none when it cannot
// be read or is not text.
std::optional<std::string> first_lines(const std::string& path, size_t count) {
  std::string out;
  size_t taken = 0;
  // The first callback discards what was gathered so far, so text and count must be reset together
  // or a restarted read would mix two passes.
  const bool text = read_log_lines(
      path, kLogPiece,
      [&] {
        out.clear();
        taken = 0;
      },
      [&](std::string_view line) {
        // Testing the count instead of the text keeps a blank first line: "" then "x" gives "\nx".
        // With a count of 20, the twentieth line is appended before false ends the reading.
        if (taken++) out += '\n';
        out.append(line);
        return taken < count;
      });
  if (!text) return std::nullopt;
  return out;
}

bool any_of_type(const std::vector<CrashEntry>& crashes, std::string_view type) {
  return std::any_of(crashes.begin(), crashes.end(), [&](const CrashEntry& c) { return c.type == type; });
}

}  // namespace

std::vector<CrashEntry> inspect_report_folder(const std::string& report_dir) {
  std::vector<CrashEntry> found;
  if (!path_exists(report_dir)) return found;
  if (path_exists(path_join(report_dir, ".incomplete")))
    found.push_back({"incomplete", report_dir, "reason", "Backtest was interrupted or timed out"});
  // Whatever left error.log may have written it as the terminal writes its
  // logs, in UTF-16LE with a mark.
  if (auto log = first_lines(path_join(report_dir, "error.log"), kErrorLogLines))
    found.push_back({"error_log", report_dir, "content", std::move(*log)});
  const std::string deals = path_join(report_dir, "deals.csv");
  if (path_exists(deals)) {
    // A size that cannot be read adds no entry; 86 bytes is reported, exactly 100 is not.
    if (const auto size = file_size(deals); size && *size < kNearlyEmptyDeals)
      found.push_back({"empty_deals", report_dir, "reason", "deals.csv is nearly empty - no trades were made"});
  } else {
    found.push_back({"missing_deals", report_dir, "reason", "deals.csv not found - backtest likely failed"});
  }
  return found;
}

std::uint64_t count_recent_failures(const std::string& reports_folder, std::uint64_t hours_back) {
  if (!path_exists(reports_folder)) return 0;
  const auto cutoff = hours_before_now(hours_back);
  std::uint64_t count = 0;
  for (const DirEntry& e : list_dir_or_empty(reports_folder)) {
    if (!e.is_dir) continue;
    const auto meta = entry_meta(e.path);
    // A folder's own time moves when entries are added or removed in it, not when an existing file
    // is rewritten.
    if (!meta || !is_recent(meta->modified, cutoff)) continue;
    // A folder with both signs counts once.
    if (!path_exists(path_join(e.path, "deals.csv")) || path_exists(path_join(e.path, ".incomplete"))) ++count;
  }
  return count;
}

std::vector<std::string> common_patterns(const std::vector<CrashEntry>& crashes) {
  std::vector<std::string> advice;
  if (any_of_type(crashes, "missing_deals"))
    advice.emplace_back("Missing deals.csv suggests MT5 crashed during backtest");
  if (any_of_type(crashes, "incomplete"))
    advice.emplace_back("Incomplete markers indicate interruptions - check system resources");
  return advice;
}

Json to_json(const CrashInfo& info) {
  Json crashes = Json::array();
  // The detail key becomes the JSON member name, so it must differ from "report_dir" and "type".
  for (const CrashEntry& c : info.crashes_found)
    crashes.push_back({{c.detail_key, c.detail}, {"report_dir", c.report_dir}, {"type", c.type}});
  return Json{
      {"common_patterns", info.common_patterns},
      {"crashes_found", std::move(crashes)},
      {"recent_failures", info.recent_failures},
  };
}

}  // namespace pellonex::diagnostics
