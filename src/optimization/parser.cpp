#include "optimization/parser.h"

#include "optimization/optimizer.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/numbers.h"
#include "support/paths.h"
#include "support/text.h"

#include <pugixml.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace pellonex::optimization {
namespace {

// Column keys of the result figures; every other column is an input.
constexpr std::array<std::string_view, 13> kKnownColumns = {
    "pass",           "result",        "profit",          "custom",           "total_trades",
    "drawdown_pct",   "max_drawdown",  "sharpe_ratio",    "profit_factor",    "expected_payoff",
    "recovery_factor", "consecutive_wins", "consecutive_losses"};

// The spreadsheet form names its first twelve columns by position.
constexpr std::array<const char*, 12> kXmlColumns = {
    "pass",         "result",          "profit",       "total_trades", "profit_factor", "expected_payoff",
    "drawdown_pct", "recovery_factor", "sharpe_ratio", "custom",       "consecutive_wins", "consecutive_losses"};

bool is_known_column(std::string_view key) {
  return std::find(kKnownColumns.begin(), kKnownColumns.end(), key) != kKnownColumns.end();
}

void erase_char(std::string& text, char c) { text.erase(std::remove(text.begin(), text.end(), c), text.end()); }

std::string cell_text(std::string_view raw) {
  std::string text(trim(raw));
  erase_char(text, ',');
  return text;
}

// "Total trades" -> "total_trades".
std::string column_key(std::string_view header) {
  std::string key = to_lower(header);
  std::replace(key.begin(), key.end(), ' ', '_');
  return key;
}

const std::string* lookup(const RowMap& row, const char* key, const char* fallback = nullptr) {
  if (auto it = row.find(key); it != row.end()) return &it->second;
  if (fallback)
    if (auto it = row.find(fallback); it != row.end()) return &it->second;
  return nullptr;
}

// ---- text decoding ----

bool has_ascii_alnum(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

std::string_view even_part(std::string_view bytes) { return bytes.substr(0, bytes.size() & ~size_t{1}); }

std::string decode_report(std::string_view bytes) {
  if (starts_with(bytes, "\xFF\xFE")) return utf16le_lossy(even_part(bytes.substr(2)));
  if (starts_with(bytes, "\xFE\xFF")) return utf16be_lossy(even_part(bytes.substr(2)));
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (bytes.size() % 2 == 0) {
    std::string text = utf16le_lossy(bytes);
    if (has_ascii_alnum(text)) return text;
  }
  return utf8_lossy(bytes);
}

bool looks_like_xml(std::string_view start, size_t total_size) {
  return (total_size >= 5 && contains(start, "<?xml")) || (total_size >= 8 && contains(start, "Workbook"));
}

// ---- HTML tables ----

// The next match of `re` at or after `pos`, and the text between the end of
// its opening tag and its closing tag. Both patterns have the shape
// "<tag[^>]*>(.*?)</tag>" with a five-byte closing tag, and "[^>]*" cannot
// pass a ">", so the group is read off the whole match. Every match begins
// with `opening`, so the leftmost one is the first such place where the
// pattern matches anchored: RE2 then needs neither a reverse scan for the
// match's start nor a submatch pass for the group, which would otherwise
// dominate on reports of many thousand rows.
bool next_element(const RE2& re, std::string_view opening, std::string_view text, size_t& pos,
                  std::string_view& inner) {
  re2::StringPiece match;
  for (size_t at = pos; (at = text.find(opening, at)) != std::string_view::npos; ++at) {
    if (!re.Match(text, at, text.size(), RE2::ANCHOR_START, &match, 1)) continue;
    std::string_view whole(match.data(), match.size());
    pos = at + whole.size();
    const size_t open_end = whole.find('>') + 1;
    inner = whole.substr(open_end, whole.size() - open_end - 5);
    return true;
  }
  return false;
}

std::vector<OptimizationPass> parse_html(const std::string& text) {
  // No flags: case-sensitive, and "." stops at a line feed, so a table row
  // must stand on one line of the report.
  static const RE2 row_re("<tr[^>]*>.*?</tr>");
  static const RE2 cell_re("<t[dh][^>]*>.*?</t[dh]>");
  static const RE2 tag_re("<[^>]+>");

  std::vector<OptimizationPass> passes;
  std::vector<std::string> keys;  // from the header row
  std::vector<std::string> cells;
  std::string_view row;
  for (size_t pos = 0; next_element(row_re, "<tr", text, pos, row);) {
    cells.clear();
    std::string_view cell;
    for (size_t at = 0; next_element(cell_re, "<t", row, at, cell);) {
      std::string raw(cell);
      if (raw.find('<') != std::string::npos) RE2::GlobalReplace(&raw, tag_re, "");
      cells.push_back(cell_text(raw));
    }
    if (cells.empty()) continue;
    if (keys.empty()) {
      if (contains(to_lower(cells[0]), "pass"))
        for (const std::string& header : cells) keys.push_back(column_key(header));
      continue;
    }
    if (!parse_u32(cells[0])) continue;
    RowMap map;
    for (size_t i = 0; i < keys.size() && i < cells.size(); ++i) map.insert_or_assign(keys[i], std::move(cells[i]));
    if (auto pass = OptimizationParser::row_to_pass(std::move(map))) passes.push_back(std::move(*pass));
  }
  return passes;
}

// ---- XML spreadsheets ----

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The node after `node` in document order within the subtree of `root`.
pugi::xml_node next_in_subtree(pugi::xml_node node, const pugi::xml_node& root) {
  if (node.first_child()) return node.first_child();
  while (node && node != root) {
    if (node.next_sibling()) return node.next_sibling();
    node = node.parent();
  }
  return {};
}

template <typename Visit>
void for_each_descendant_element(const pugi::xml_node& root, Visit visit) {
  for (pugi::xml_node n = next_in_subtree(root, root); n; n = next_in_subtree(n, root))
    if (n.type() == pugi::node_element) visit(n);
}

bool holds_data(const pugi::xml_node& cell) {
  bool found = false;
  for_each_descendant_element(cell, [&](const pugi::xml_node& n) { found = found || local_name(n) == "Data"; });
  return found;
}

// An element's text is its first child when that child is text.
std::string element_text(const pugi::xml_node& element) {
  pugi::xml_node first = element.first_child();
  if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return {};
  return cell_text(first.value());
}

// One value per spreadsheet cell: its Data text, or the cell's own text.
std::vector<std::string> row_values(const pugi::xml_node& row) {
  std::vector<std::string> values;
  for_each_descendant_element(row, [&](const pugi::xml_node& n) {
    std::string_view name = local_name(n);
    if (name == "Data" || (name == "Cell" && !holds_data(n))) values.push_back(element_text(n));
  });
  return values;
}

// The spreadsheet's header row names the figures as the HTML header does,
// the terminal's own "Trades" and "Equity DD %" being total_trades and
// drawdown_pct. Inputs keep their names as written: they go back into .set
// files, where the expert's input names are matched as they stand.
std::string xml_column_key(std::string_view header) {
  std::string key = column_key(header);
  if (key == "trades") return "total_trades";
  if (key == "equity_dd_%") return "drawdown_pct";
  if (is_known_column(key) || key == "#" || key == "total_net_profit") return key;
  return std::string(header);
}

bool names_every_figure(const std::vector<std::string>& keys) {
  auto has = [&](std::string_view a, std::string_view b = {}) {
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return k == a || (!b.empty() && k == b); });
  };
  return has("pass", "#") && has("profit", "total_net_profit") && has("total_trades", "trades") &&
         has("profit_factor") && has("expected_payoff") && has("drawdown_pct", "max_drawdown");
}

std::vector<OptimizationPass> parse_xml(std::string& text) {
  pugi::xml_document doc;
  // Comments and processing instructions stay nodes, so that an element
  // whose first child is one of them has no text, as its first child is not
  // text. The text buffer is parsed in place: reports run to tens of MB.
  const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;
  pugi::xml_parse_result parsed = doc.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!parsed) fail("{} at offset {}", parsed.description(), parsed.offset);

  std::vector<OptimizationPass> passes;
  // Column keys from a header row ahead of the data, when it names every
  // figure a pass needs (wherever its Pass cell stands: an optimization over
  // symbols puts Symbol first); the positional names otherwise.
  std::vector<std::string> header_keys;
  bool seen_data = false;
  for_each_descendant_element(doc, [&](const pugi::xml_node& n) {
    if (local_name(n) != "Row") return;
    std::vector<std::string> values = row_values(n);
    RowMap map;
    if (!header_keys.empty()) {
      // The header says where the pass number stands, so a row is a pass
      // when its figures read, pass 0 included.
      for (size_t i = 0; i < header_keys.size() && i < values.size(); ++i)
        map.insert_or_assign(header_keys[i], std::move(values[i]));
      if (auto pass = OptimizationParser::row_to_pass(std::move(map))) passes.push_back(std::move(*pass));
      return;
    }
    auto pass_number = values.empty() ? std::nullopt : parse_u32(values[0]);
    if (!pass_number || *pass_number == 0) {
      const bool names_a_pass =
          std::any_of(values.begin(), values.end(), [](const std::string& v) { return contains(to_lower(v), "pass"); });
      if (!seen_data && names_a_pass) {
        std::vector<std::string> keys;
        for (const std::string& v : values) keys.push_back(xml_column_key(v));
        if (names_every_figure(keys)) header_keys = std::move(keys);
      }
      return;
    }
    seen_data = true;
    for (size_t i = 0; i < kXmlColumns.size() && i < values.size(); ++i)
      map.insert_or_assign(kXmlColumns[i], std::move(values[i]));
    if (auto pass = OptimizationParser::row_to_pass(std::move(map))) passes.push_back(std::move(*pass));
  });
  return passes;
}

// ---- ranking ----

// Three-way comparison in which a value that is not a number ranks below
// every number and equal to another such value.
int compare_nan_low(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) == std::isnan(b) ? 0 : (std::isnan(a) ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

Json OptimizationPass::to_json() const {
  return Json{{"pass", pass},
              {"profit", profit},
              {"total_trades", total_trades},
              {"profit_factor", profit_factor},
              {"expected_payoff", expected_payoff},
              {"drawdown_pct", drawdown_pct},
              {"params", params}};
}

std::vector<OptimizationPass> OptimizationParser::parse_job(std::string_view job_id) {
  auto path = job_file_path(job_id);
  if (!path || !path_exists(*path)) fail("Job not found: {}. Check .pellox_jobs/", job_id);
  const Json job = read_json(read_utf8_file(*path));
  auto prefix = job.is_object() ? job.find("wine_prefix") : job.end();
  if (!job.is_object() || prefix == job.end() || !prefix->is_string()) fail("wine_prefix not in job metadata");

  const std::string base = path_join(prefix->get<std::string>(), "drive_c/pellox_opt_report");
  // The terminal names the report after Report= with an extension of its choice.
  for (const char* extension : {".htm", ".htm.xml", ".html"})
    if (path_exists(base + extension)) return parse_file(base + extension);
  fail("Optimization report not found. Expected: {}.htm or {}.htm.xml\nIs MT5 optimization still running?", base,
       base);
}

std::vector<OptimizationPass> OptimizationParser::parse_file(const std::string& path) {
  const std::string bytes = read_file(path);
  std::string text = decode_report(bytes);
  const std::string_view head = std::string_view(bytes).substr(0, 512);
  bool xml = ends_with(path, ".xml") || looks_like_xml(head, bytes.size());
  // A UTF-16 spreadsheet shows its markers only once decoded.
  if (!xml && (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF")))
    xml = looks_like_xml(truncate_utf8(text, 512), bytes.size());
  return xml ? parse_xml(text) : parse_html(text);
}

std::optional<OptimizationPass> OptimizationParser::row_to_pass(const RowMap& row) { return row_to_pass(RowMap(row)); }

std::optional<OptimizationPass> OptimizationParser::row_to_pass(RowMap&& row) {
  OptimizationPass p;

  const std::string* text = lookup(row, "pass", "#");
  auto pass = text ? parse_u32(*text) : std::nullopt;
  if (!pass) return std::nullopt;
  p.pass = *pass;

  text = lookup(row, "profit", "total_net_profit");
  if (!text) return std::nullopt;
  std::string profit_text = *text;
  erase_char(profit_text, ' ');
  auto profit = parse_f64(profit_text);
  if (!profit) return std::nullopt;
  p.profit = *profit;

  text = lookup(row, "total_trades", "trades");
  auto trades = text ? parse_u32(*text) : std::nullopt;
  if (!trades) return std::nullopt;
  p.total_trades = *trades;

  text = lookup(row, "profit_factor");
  auto factor = text ? parse_f64(*text) : std::nullopt;
  if (!factor) return std::nullopt;
  p.profit_factor = *factor;

  text = lookup(row, "expected_payoff");
  auto payoff = text ? parse_f64(*text) : std::nullopt;
  if (!payoff) return std::nullopt;
  p.expected_payoff = *payoff;

  text = lookup(row, "drawdown_pct", "max_drawdown");
  if (!text) return std::nullopt;
  std::string_view dd = *text;
  while (!dd.empty() && dd.back() == '%') dd.remove_suffix(1);
  auto drawdown = parse_f64(trim(dd));
  if (!drawdown) return std::nullopt;
  p.drawdown_pct = *drawdown;

  text = lookup(row, "sharpe_ratio");
  p.sharpe_rank = text ? parse_f64(*text).value_or(0.0) : 0.0;
  // The inputs' nodes move over whole, without copying their texts.
  for (auto it = row.begin(); it != row.end();) {
    auto current = it++;
    if (!is_known_column(current->first)) p.params.insert(row.extract(current));
  }
  return p;
}

const OptimizationPass* OptimizationParser::find_best_pass(const std::vector<OptimizationPass>& passes,
                                                           std::string_view criterion) {
  if (passes.empty()) return nullptr;
  const OptimizationPass* best = &passes.front();
  if (criterion == "drawdown") {
    // Smallest wins, the first among equals; not-a-number ranks above every number.
    for (const OptimizationPass& p : passes)
      if (compare_nan_low(-p.drawdown_pct, -best->drawdown_pct) > 0) best = &p;
    return best;
  }
  double OptimizationPass::*field = &OptimizationPass::profit;
  if (criterion == "profit_factor") field = &OptimizationPass::profit_factor;
  if (criterion == "sharpe") field = &OptimizationPass::sharpe_rank;
  // Largest wins, the last among equals.
  for (const OptimizationPass& p : passes)
    if (compare_nan_low(p.*field, best->*field) >= 0) best = &p;
  return best;
}

std::vector<OptimizationPass> OptimizationParser::top_by_profit(const std::vector<OptimizationPass>& passes,
                                                                std::size_t top) {
  std::vector<OptimizationPass> sorted = passes;
  std::stable_sort(sorted.begin(), sorted.end(), [](const OptimizationPass& a, const OptimizationPass& b) {
    return compare_nan_low(a.profit, b.profit) > 0;
  });
  if (sorted.size() > top) sorted.resize(top);
  return sorted;
}

}  // namespace pellonex::optimization
