/*
 * Reads the log folders inside the terminal directory for two separate queries, each with its own
 * JSON form. The tail query maps a log type to a folder, picks the most recently modified .log
 * file there and takes its last lines. The error query walks the main logs folder, skips files
 * older than a cutoff and tests each line against a keyword table while the file streams through
 * callbacks. Neither keeps state between calls; each builds a result struct that to_json then
 * turns into the reply.
 */
#include "diagnostics/terminal_logs.h"

#include "diagnostics/file_facts.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/last_lines.h"
#include "support/log_pieces.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace pellonex::diagnostics {
namespace {

// Entries must be lower case, since lines are lower-cased before the comparison. Table order is
// also the order of matches within a line: "Access violation error" yields "error" first, then
// "access violation".
constexpr std::array<std::string_view, 9> kErrorKeywords = {
    "error", "failed", "crash", "exception", "access violation", "out of memory", "cannot", "unable to", "terminated",
};

bool is_log_file(const std::string& name) { return path_extension(name) == std::optional<std::string>("log"); }

// The newest regular .log file of the folder; on equal times the one listed first.
std::optional<std::string> newest_log(const std::string& folder) {
  // The time is stored beside the path so that each file's facts are fetched once, not again at
  // every comparison.
  struct Candidate {
    WallTime modified;
    std::string path;
  };
  std::vector<Candidate> candidates;
  for (DirEntry& e : list_dir_or_empty(folder)) {
    if (!e.is_file || !is_log_file(e.name)) continue;
    // An entry whose facts cannot be had drops out here and cannot win.
    if (auto meta = entry_meta(e.path)) candidates.push_back({meta->modified, std::move(e.path)});
  }
  // max_element gives the first of equal maxima, so ties go to listing order.
  auto newest = std::max_element(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });
  // With no candidates max_element returns end, which must not be dereferenced.
  if (newest == candidates.end()) return std::nullopt;
  return newest->path;
}

}  // namespace

// Unknown types fall through to the terminal's own logs instead of failing, so a misspelt type
// reads that folder.
std::string log_folder(const std::string& terminal_dir, const std::string& log_type) {
  if (log_type == "tester") return path_join(terminal_dir, "Tester/logs");
  if (log_type == "metaeditor") return path_join(terminal_dir, "MetaEditor/logs");
  return path_join(terminal_dir, "logs");
}

LogTail read_log_tail(const std::string& terminal_dir, const std::string& log_type, std::uint64_t lines_wanted,
                      const std::optional<std::string>& search) {
  LogTail tail;
  tail.log_type = log_type;
  const std::string folder = log_folder(terminal_dir, log_type);
  // Set before the search, so a reply with found false still tells which folder was looked in.
  tail.log_path = utf8_lossy(folder);

  const auto file = newest_log(folder);
  if (!file) return tail;
  tail.found = true;
  LastLinesRequest request;
  request.count = lines_wanted;
  // Only the search text is lowered here; the request field expects it in that form.
  if (search) request.lower_filter = to_lower(*search);
  std::optional<LastLines> last;
  try {
    last = read_last_lines(*file, LogText::by_mark, request);
  } catch (const Error&) {
    // A log that cannot be read is found all the same, with no lines.
  }
  if (!last) return tail;
  tail.lines_total = last->total_lines;
  tail.content = std::move(last->lines);
  return tail;
}

Json to_json(const LogTail& tail) {
  // lines_returned is counted from the content itself, so it shows what was delivered, not how
  // many lines were asked for.
  return Json{
      {"content", tail.content},         {"found", tail.found},
      {"lines_returned", tail.content.size()}, {"lines_total", tail.lines_total},
      {"log_path", tail.log_path},       {"log_type", tail.log_type},
  };
}

ErrorSearch search_terminal_errors(const std::string& terminal_dir, std::uint64_t hours_back,
                                   std::uint64_t max_errors, size_t piece) {
  ErrorSearch search;
  search.hours_back = hours_back;
  search.max_errors = max_errors;
  // Taken once before the loop, so that all files are measured against the same moment.
  const auto cutoff = hours_before_now(hours_back);
  auto& found = search.errors;
  auto full = [&] { return found.size() >= max_errors; };

  for (const DirEntry& e : list_dir_or_empty(path_join(terminal_dir, "logs"))) {
    // The name is tested first, so facts are fetched for .log entries only.
    const auto meta = is_log_file(e.name) ? entry_meta(e.path) : std::nullopt;
    if (meta && is_recent(meta->modified, cutoff)) {
      // A file's matches count only once the whole file has been found to
      // be text, after the search has reached its end or max_errors.
      const std::string file = utf8_lossy(e.name);
      std::vector<ErrorMatch> matches;
      std::uint64_t number = 0;
      // A log that cannot be read is passed over.
      const bool text = read_log_lines(
          e.path, piece,
          [&] {
            // Both are put back together: matches kept from before a restart would be reported
            // twice, and a running count would give wrong line numbers.
            matches.clear();
            number = 0;
          },
          [&](std::string_view line) {
            // Every line counts, matching or not, so the first line of a file is 1 and the number
            // can be looked up in the log.
            ++number;
            const std::string lower = to_lower(line);
            for (std::string_view keyword : kErrorKeywords) {
              if (!contains(lower, keyword)) continue;
              matches.push_back({std::string(trim(line)), file, number, std::string(keyword)});
              // Matches of earlier files count too: with max_errors 5 and 3 already found, the
              // second match in this file stops the reading, even if the same line holds further
              // keywords.
              if (found.size() + matches.size() >= max_errors) return false;
            }
            return true;
          });
      if (text) {
        std::move(matches.begin(), matches.end(), std::back_inserter(found));
        if (full()) return search;
      }
    }
    if (full()) break;
  }
  return search;
}

Json to_json(const ErrorSearch& search) {
  Json errors = Json::array();
  for (const ErrorMatch& m : search.errors)
    errors.push_back({{"content", m.content}, {"file", m.file}, {"line", m.line}, {"pattern", m.pattern}});
  const char* suggestion = search.errors.empty()
                               ? "No errors found in recent logs. Check get_mt5_logs for full log content."
                               : "Found potential errors. Review the 'content' field for details.";
  return Json{
      {"errors", std::move(errors)},          {"errors_found", search.errors.size()},
      {"hours_searched", search.hours_back},  {"max_errors", search.max_errors},
      {"suggestion", suggestion},
  };
}

}  // namespace pellonex::diagnostics
