#include "optimization/parser.h"

#include "optimization/optimizer.h"
#include "optimization/spreadsheet_rows.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/json_reader.h"
#include "support/numbers.h"
#include "support/paths.h"
#include "support/text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pugixml.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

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

// The view of a cell's value: trimmed, every "," removed (into `scratch`
// when there is one to remove).
std::string_view cell_value(std::string_view raw, std::string& scratch) {
  // Most cells begin and end with a printable ASCII character: nothing to trim.
  auto printable = [](char c) { return c > ' ' && c < 0x7F; };
  const std::string_view text = !raw.empty() && printable(raw.front()) && printable(raw.back()) ? raw : trim(raw);
  if (text.find(',') == std::string_view::npos) return text;
  scratch.assign(text);
  erase_char(scratch, ',');
  return scratch;
}

// ---- the figures of a row ----

// The column keys a pass reads, with their fallbacks.
enum Field : size_t {
  kPass, kPassFallback, kProfit, kProfitFallback, kTrades, kTradesFallback,
  kProfitFactor, kExpectedPayoff, kDrawdown, kDrawdownFallback, kSharpe, kFieldCount
};
constexpr std::array<std::string_view, kFieldCount> kFieldKeys = {
    "pass",          "#",               "profit",       "total_net_profit", "total_trades", "trades",
    "profit_factor", "expected_payoff", "drawdown_pct", "max_drawdown",     "sharpe_ratio"};

// The figures of a row whose column texts `find(field)` gives (none when
// the row has no such column). Each text is read before the next is asked
// for, so `find` may give them all in one buffer.
//
// The terminal leaves a figure it cannot compute empty (the profit factor
// of a pass without trades), so an empty cell under a figure reads as 0;
// a cell with text that does not read still leaves the row out. The pass
// number is no figure: without one the row is no pass.
template <typename Find>
std::optional<OptimizationPass> read_figures(Find&& find) {
  // A fallback key counts only when the first is absent, not when its text fails.
  auto either = [&](Field key, Field fallback) {
    auto text = find(key);
    return text ? text : find(fallback);
  };
  // A figure of an empty cell is 0; of a missing column, none.
  auto figure = [](std::optional<std::string_view> text, auto parse) -> decltype(parse(std::string_view())) {
    if (!text) return std::nullopt;
    if (text->empty()) return 0;
    return parse(*text);
  };
  auto f64 = [](std::string_view t) { return parse_f64(t); };
  auto u32 = [](std::string_view t) { return parse_u32(t); };
  OptimizationPass p;

  auto text = either(kPass, kPassFallback);
  auto pass = text ? parse_u32(*text) : std::nullopt;
  if (!pass) return std::nullopt;
  p.pass = *pass;

  auto profit = figure(either(kProfit, kProfitFallback), [](std::string_view t) {
    if (t.find(' ') == std::string_view::npos) return parse_f64(t);
    std::string spaced(t);
    erase_char(spaced, ' ');
    return parse_f64(spaced);
  });
  if (!profit) return std::nullopt;
  p.profit = *profit;

  auto trades = figure(either(kTrades, kTradesFallback), u32);
  if (!trades) return std::nullopt;
  p.total_trades = *trades;

  auto factor = figure(find(kProfitFactor), f64);
  if (!factor) return std::nullopt;
  p.profit_factor = *factor;

  auto payoff = figure(find(kExpectedPayoff), f64);
  if (!payoff) return std::nullopt;
  p.expected_payoff = *payoff;

  auto drawdown = figure(either(kDrawdown, kDrawdownFallback), [](std::string_view dd) {
    while (!dd.empty() && dd.back() == '%') dd.remove_suffix(1);
    return parse_f64(trim(dd));
  });
  if (!drawdown) return std::nullopt;
  p.drawdown_pct = *drawdown;

  text = find(kSharpe);
  p.sharpe_rank = text ? parse_f64(*text).value_or(0.0) : 0.0;
  return p;
}

// ---- text decoding ----

bool has_ascii_alnum(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The text of a report without a UTF-16 mark (whose text read_file_text
// gives decoded), or none when that is the bytes as they are (valid UTF-8).
// Bytes that are no UTF-8 and hold whole units are tried as UTF-16LE
// without its mark.
std::optional<std::string> decode_unmarked(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::nullopt;
  if (bytes.size() % 2 == 0) {
    std::string text = utf16le_lossy(bytes);
    if (has_ascii_alnum(text)) return text;
  }
  return utf8_lossy(bytes);
}

bool looks_like_xml(std::string_view start, size_t total_size) {
  return (total_size >= 5 && contains(start, "<?xml")) || (total_size >= 8 && contains(start, "Workbook"));
}

// ---- header rows ----

// A header row names its columns; both readers take a row with a cell
// holding "pass" for one.
bool may_be_header(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return contains(to_lower(t), "pass"); });
}

// The figures a pass needs that no column of `keys` gives, by their first
// keys; none missing when the header maps every figure.
std::vector<std::string_view> missing_figures(const std::vector<std::string>& keys) {
  auto has = [&](std::string_view a, std::string_view b = {}) {
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return k == a || (!b.empty() && k == b); });
  };
  std::vector<std::string_view> missing;
  if (!has("pass", "#")) missing.push_back("pass");
  if (!has("profit", "total_net_profit")) missing.push_back("profit");
  if (!has("total_trades", "trades")) missing.push_back("total_trades");
  if (!has("profit_factor")) missing.push_back("profit_factor");
  if (!has("expected_payoff")) missing.push_back("expected_payoff");
  if (!has("drawdown_pct", "max_drawdown")) missing.push_back("drawdown_pct");
  return missing;
}

bool is_figure_key(std::string_view key) {
  return is_known_column(key) || key == "#" || key == "total_net_profit" || key == "trades";
}

// The column of an optimization over symbols that gives each pass its
// symbol: a Symbol column standing ahead of the last figure column (the
// terminal puts it first). The expert's inputs all follow the figures, so an
// input that happens to be named Symbol stays an input.
std::optional<size_t> symbol_column(const std::vector<std::string>& texts, const std::vector<std::string>& keys) {
  size_t figures_end = 0;
  for (size_t column = 0; column < keys.size(); ++column)
    if (is_figure_key(keys[column])) figures_end = column;
  std::optional<size_t> found;
  for (size_t column = 0; column < figures_end && column < texts.size(); ++column)
    if (column_key(texts[column]) == "symbol") found = column;
  return found;
}

// Why a header row cannot be read: the figures that its columns `keys`
// (headed `texts`) do not give.
std::string unmapped_header_message(const std::vector<std::string>& texts, const std::vector<std::string>& keys) {
  return fmt::format("Optimization report's header row lacks the columns for {}; it reads: {}",
                     fmt::join(missing_figures(keys), ", "), fmt::join(texts, ", "));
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

std::vector<OptimizationPass> parse_html(std::string_view text) {
  // No flags: case-sensitive, and "." stops at a line feed, so a table row
  // must stand on one line of the report.
  static const RE2 row_re("<tr[^>]*>.*?</tr>");
  static const RE2 cell_re("<t[dh][^>]*>.*?</t[dh]>");
  static const RE2 tag_re("<[^>]+>");

  std::vector<OptimizationPass> passes;
  // From the header row: the columns' keys, where the pass number and the
  // symbol stand.
  std::vector<std::string> keys;
  size_t pass_column = 0;
  std::optional<size_t> symbol;
  std::optional<std::string> unmapped;  // why the first header-like row was not the header
  bool any_row = false;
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
    any_row = true;
    if (keys.empty()) {
      if (!may_be_header(cells)) continue;
      std::vector<std::string> row_keys;
      for (const std::string& header : cells) row_keys.push_back(column_key(header));
      if (!missing_figures(row_keys).empty()) {
        if (!unmapped) unmapped = unmapped_header_message(cells, row_keys);
        continue;
      }
      keys = std::move(row_keys);
      auto pass_key = std::find(keys.begin(), keys.end(), "pass");
      if (pass_key == keys.end()) pass_key = std::find(keys.begin(), keys.end(), "#");
      pass_column = static_cast<size_t>(pass_key - keys.begin());
      symbol = symbol_column(cells, keys);
      continue;
    }
    if (pass_column >= cells.size() || !parse_u32(cells[pass_column])) continue;
    RowMap map;
    for (size_t i = 0; i < keys.size() && i < cells.size(); ++i)
      if (i != symbol) map.insert_or_assign(keys[i], std::move(cells[i]));
    if (auto pass = OptimizationParser::row_to_pass(std::move(map))) {
      if (symbol && *symbol < cells.size()) pass->symbol = std::move(cells[*symbol]);
      passes.push_back(std::move(*pass));
    }
  }
  if (keys.empty() && any_row) {
    if (unmapped) fail("{}", *unmapped);
    fail("Optimization report has no header row naming its Pass column");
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
std::string_view element_text(const pugi::xml_node& element) {
  pugi::xml_node first = element.first_child();
  if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return {};
  return first.value();
}

// One raw value per spreadsheet cell: its Data text, or the cell's own text.
void row_values(const pugi::xml_node& row, std::vector<std::string_view>& values) {
  values.clear();
  for_each_descendant_element(row, [&](const pugi::xml_node& n) {
    std::string_view name = local_name(n);
    if (name == "Data" || (name == "Cell" && !holds_data(n))) values.push_back(element_text(n));
  });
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

// The keys of a spreadsheet's columns, by position or from its header row,
// paired with a row's values as far as the shorter of the two reaches (a
// key given twice takes the later of its columns that the row reaches).
// The symbol column of an optimization over symbols, when there is one,
// gives each pass its symbol and is none of its params.
class ColumnLayout {
 public:
  explicit ColumnLayout(std::vector<std::string> keys, std::optional<size_t> symbol_column = std::nullopt)
      : keys_(std::move(keys)), symbol_column_(symbol_column) {
    for (size_t column = 0; column < keys_.size(); ++column) {
      const auto field = std::find(kFieldKeys.begin(), kFieldKeys.end(), keys_[column]);
      if (field != kFieldKeys.end()) field_columns_[field - kFieldKeys.begin()].push_back(column);
      if (!is_known_column(keys_[column]) && column != symbol_column_) param_columns_.push_back(column);
    }
  }

  std::optional<OptimizationPass> pass(const std::vector<std::string_view>& values, std::string& scratch) const {
    auto pass = read_figures([&](Field field) -> std::optional<std::string_view> {
      const std::vector<size_t>& columns = field_columns_[field];
      for (auto column = columns.rbegin(); column != columns.rend(); ++column)
        if (*column < values.size()) return cell_value(values[*column], scratch);
      return std::nullopt;
    });
    if (pass && symbol_column_ && *symbol_column_ < values.size()) pass->symbol = cell_text(values[*symbol_column_]);
    return pass;
  }

  bool has_params() const { return !param_columns_.empty(); }

  // The raw texts of the input columns that a row of the plain form reaches,
  // appended to `kept` for params() of the pass later on, each followed by a
  // "<": a plain value never holds one, since a "<" ends it.
  void keep_params(const std::vector<std::string_view>& values, std::string& kept) const {
    size_t length = 0, count = 0;
    for (; count < param_columns_.size() && param_columns_[count] < values.size(); ++count)
      length += values[param_columns_[count]].size() + 1;  // the columns are in ascending order
    if (kept.capacity() < kept.size() + length) kept.reserve(std::max(kept.capacity() * 2, kept.size() + length));
    size_t at = kept.size();
    kept.resize(at + length);
    char* out = kept.data() + at;
    for (size_t k = 0; k < count; ++k) {
      const std::string_view value = values[param_columns_[k]];
      std::memcpy(out, value.data(), value.size());
      out += value.size();
      *out++ = '<';
    }
  }

  // The params of the texts keep_params kept for one row.
  std::map<std::string, std::string> params(std::string_view kept) const {
    std::map<std::string, std::string> params;
    for (size_t k = 0, start = 0; start < kept.size(); ++k) {
      const size_t end = kept.find('<', start);
      params.insert_or_assign(keys_[param_columns_[k]], cell_text(kept.substr(start, end - start)));
      start = end + 1;
    }
    return params;
  }

  std::map<std::string, std::string> params(const std::vector<std::string_view>& values) const {
    std::map<std::string, std::string> params;
    for (size_t column : param_columns_)
      if (column < values.size()) params.insert_or_assign(keys_[column], cell_text(values[column]));
    return params;
  }

 private:
  std::vector<std::string> keys_;
  std::optional<size_t> symbol_column_;
  std::array<std::vector<size_t>, kFieldCount> field_columns_;
  std::vector<size_t> param_columns_;  // the inputs: columns whose key is not a known one
};

// The passes of a spreadsheet's rows, taken in document order: rows are
// read by the positional names until a header row ahead of the data names
// every figure a pass needs (wherever its Pass cell stands: an optimization
// over symbols puts Symbol first); from then on by that header.
class SheetRows {
 public:
  // How the passes get their params. Only a few of the passes are shown,
  // and a map for each of hundreds of thousands costs more than the
  // reading: rows of the plain form leave them for later.
  enum class Params {
    now,    // each pass at once
    texts,  // the texts of its input columns are kept, in kept_params from kept_at[i] on
    rows,   // where its row starts in the file is kept, in kept_at[i], to read the row again
  };
  explicit SheetRows(Params params)
      : positional_(std::vector<std::string>(kXmlColumns.begin(), kXmlColumns.end())), params_(params) {}

  void add(size_t start, const std::vector<std::string_view>& values) {
    if (header_) {
      // The header says where the pass number stands, so a row is a pass
      // when its figures read, pass 0 included.
      take(*header_, start, values);
      return;
    }
    auto number = values.empty() ? std::nullopt : parse_u32(cell_value(values[0], scratch_));
    if (!number || *number == 0) {
      if (!seen_data_) take_header(values);
      return;
    }
    seen_data_ = true;
    take(positional_, start, values);
  }

  // The layout of every pass: a header row, once found, comes before them all.
  ColumnLayout& layout() { return header_ ? *header_ : positional_; }

  // A spreadsheet whose rows gave no pass while a header row stood that did
  // not name the figures was laid out by that header, not by position: it
  // is refused rather than answered with no passes.
  void require_readable() const {
    if (passes.empty() && !header_ && unmapped_) fail("{}", *unmapped_);
  }

  std::vector<OptimizationPass> passes;
  std::string kept_params;
  std::vector<size_t> kept_at;

 private:
  void take(const ColumnLayout& layout, size_t start, const std::vector<std::string_view>& values) {
    auto pass = layout.pass(values, scratch_);
    if (!pass) return;
    if (params_ == Params::now) {
      pass->params = layout.params(values);
    } else if (params_ == Params::texts) {
      kept_at.push_back(kept_params.size());
      layout.keep_params(values, kept_params);
    } else {
      kept_at.push_back(start);
    }
    passes.push_back(std::move(*pass));
  }

  void take_header(const std::vector<std::string_view>& values) {
    std::vector<std::string> texts;
    for (std::string_view v : values) texts.push_back(cell_text(v));
    if (!may_be_header(texts)) return;
    std::vector<std::string> keys;
    for (const std::string& t : texts) keys.push_back(xml_column_key(t));
    if (missing_figures(keys).empty()) {
      std::optional<size_t> symbol = symbol_column(texts, keys);
      header_.emplace(std::move(keys), symbol);
    } else if (!unmapped_) {
      unmapped_ = unmapped_header_message(texts, keys);
    }
  }

  ColumnLayout positional_;
  std::optional<ColumnLayout> header_;
  std::optional<std::string> unmapped_;  // why the first header-like row was not the header
  bool seen_data_ = false;
  Params params_;
  std::string scratch_;
};

// Comments and processing instructions stay nodes, so that an element whose
// first child is one of them has no text, as its first child is not text.
constexpr unsigned kXmlOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

// Whether the text outside the rows of a plain spreadsheet is what the XML
// reader takes: then the whole document is.
bool well_formed_outside(const PlainRows& plain) {
  std::string outside = plain.outside();
  pugi::xml_document doc;
  return bool(doc.load_buffer_inplace(outside.data(), outside.size(), kXmlOptions, pugi::encoding_utf8));
}

// The rows of a spreadsheet in the terminal's plain form, read off its whole
// text; false when it has another form.
bool read_plain_spreadsheet(std::string_view text, SheetRows& rows) {
  PlainRows plain([&](size_t at, const std::vector<std::string_view>& values) { rows.add(at, values); });
  return plain.read(text, true) && well_formed_outside(plain);
}

// The same, read off the file a piece at a time, so that the text of a
// spreadsheet of hundreds of megabytes is never held whole (nor faulted into
// fresh memory, which cost more than reading it). `more` tells whether the
// file goes on after the reader's text. False also when text that is not
// UTF-16 is not valid UTF-8: the whole file is then decoded otherwise.
bool read_plain_spreadsheet(TextReader& reader, bool more, SheetRows& rows) {
  PlainRows plain([&](size_t at, const std::vector<std::string_view>& values) { rows.add(at, values); });
  Utf8Pieces utf8;
  const bool check = !reader.utf16();
  size_t checked = 0;  // of the reader's text, valid UTF-8
  for (;;) {
    const std::string_view text = reader.text();
    if (check && (!utf8.add(text.substr(checked)) || (!more && !utf8.finish()))) return false;
    const auto used = plain.read(text, !more);
    if (!used) return false;
    if (!more) break;
    checked = text.size() - *used;
    more = reader.next(*used);
  }
  return well_formed_outside(plain);
}

// Any spreadsheet, through a tree of the whole document (parsed in place).
void read_spreadsheet_tree(std::string text, SheetRows& rows) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer_inplace(text.data(), text.size(), kXmlOptions, pugi::encoding_utf8);
  if (!parsed) fail("{} at offset {}", parsed.description(), parsed.offset);
  std::vector<std::string_view> values;
  for_each_descendant_element(doc, [&](const pugi::xml_node& n) {
    if (local_name(n) != "Row") return;
    row_values(n, values);
    rows.add(0, values);
  });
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
  Json out{{"pass", pass},
           {"profit", profit},
           {"total_trades", total_trades},
           {"profit_factor", profit_factor},
           {"expected_payoff", expected_payoff},
           {"drawdown_pct", drawdown_pct},
           {"params", params}};
  if (symbol) out["symbol"] = *symbol;
  return out;
}

namespace {

// The report file of a job, the one its status found (job_report): the
// terminal names it after Report= with an extension of its choice.
std::string job_report_path(std::string_view job_id) {
  auto path = job_file_path(job_id);
  if (!path || !path_exists(*path)) fail("Job not found: {}. Check .pellox_jobs/", job_id);
  const Json job = read_json(read_utf8_file(*path));
  auto prefix = job.is_object() ? job.find("wine_prefix") : job.end();
  if (!job.is_object() || prefix == job.end() || !prefix->is_string()) fail("wine_prefix not in job metadata");
  if (auto report = job_report(job)) return *report;
  const std::string base = job_report_base(prefix->get<std::string>());
  fail("Optimization report not found. Expected: {}.htm or {}.htm.xml\nIs MT5 optimization still running?", base,
       base);
}

std::vector<OptimizationPass> every_pass_with_params(const OptimizationReport& report) {
  std::vector<OptimizationPass> passes;
  passes.reserve(report.passes().size());
  for (size_t i = 0; i < report.passes().size(); ++i) passes.push_back(report.pass_with_params(i));
  return passes;
}

}  // namespace

// What the passes of a plain spreadsheet need for their params: the layout
// of its columns, and the texts of their input columns or, in a UTF-8 file,
// where their rows start in the file, which stays open to read them again.
struct OptimizationReport::Source {
  ColumnLayout layout{{}};
  std::string kept;
  std::vector<size_t> kept_at;
  std::unique_ptr<TextReader> file;
};

OptimizationReport::OptimizationReport() = default;
OptimizationReport::OptimizationReport(OptimizationReport&&) noexcept = default;
OptimizationReport& OptimizationReport::operator=(OptimizationReport&&) noexcept = default;
OptimizationReport::~OptimizationReport() = default;

OptimizationReport OptimizationReport::of_job(std::string_view job_id) { return of_file(job_report_path(job_id)); }

OptimizationReport OptimizationReport::of_file(const std::string& path, std::size_t piece) {
  // One reading of the file serves the whole parse and the params of the
  // passes an answer shows: the file may be rewritten meanwhile (each
  // optimization writes its report to the same path).
  auto of_plain = [](SheetRows& rows, std::unique_ptr<TextReader> file) {
    rows.require_readable();
    OptimizationReport report;
    report.passes_ = std::move(rows.passes);
    if (rows.layout().has_params()) {
      report.source_ = std::make_unique<Source>();
      report.source_->layout = std::move(rows.layout());
      report.source_->kept = std::move(rows.kept_params);
      report.source_->kept_at = std::move(rows.kept_at);
      report.source_->file = std::move(file);
    }
    return report;
  };
  auto opened = std::make_unique<TextReader>(path, piece);
  TextReader& reader = *opened;
  bool xml = ends_with(path, ".xml") || looks_like_xml(reader.head(), reader.head().size());
  bool more = true;  // the file goes on after the reader's text
  if (reader.utf16() && !xml) {
    // A UTF-16 spreadsheet shows its markers only once decoded.
    while (more && reader.text().size() < 512) more = reader.next(0);
    xml = looks_like_xml(truncate_utf8(reader.text(), 512), reader.head().size());
  }
  if (xml) {
    // The rows of UTF-8 text are read again from the file; decoded ones, from their texts kept.
    const bool utf8 = !reader.utf16();
    SheetRows rows(utf8 ? SheetRows::Params::rows : SheetRows::Params::texts);
    if (read_plain_spreadsheet(reader, more, rows)) return of_plain(rows, utf8 ? std::move(opened) : nullptr);
  }

  // Other reports are read whole.
  FileText file = reader.whole(Utf16Mark::dropped);
  std::string decoded;
  std::string_view whole = file.text.view();
  if (!file.utf16()) {
    if (std::optional<std::string> text_decoded = decode_unmarked(whole)) {
      decoded = std::move(*text_decoded);
      file.text.release();  // the bytes are not needed again
      whole = decoded;
    }
  }
  OptimizationReport report;
  if (!xml) {
    report.passes_ = parse_html(whole);
    return report;
  }
  if (SheetRows rows(SheetRows::Params::texts); read_plain_spreadsheet(whole, rows)) return of_plain(rows, nullptr);
  SheetRows rows(SheetRows::Params::now);
  // The XML reader parses in place: text decoded from bytes is handed over,
  // the text as read copied and let go.
  std::string tree_text = decoded.empty() ? std::string(whole) : std::move(decoded);
  file.text.release();
  read_spreadsheet_tree(std::move(tree_text), rows);
  rows.require_readable();
  report.passes_ = std::move(rows.passes);
  return report;
}

OptimizationPass OptimizationReport::pass_with_params(size_t index) const {
  OptimizationPass pass = passes_.at(index);
  if (!source_) return pass;
  const size_t start = source_->kept_at[index];
  if (!source_->file) {
    const size_t end = index + 1 < source_->kept_at.size() ? source_->kept_at[index + 1] : source_->kept.size();
    pass.params = source_->layout.params(std::string_view(source_->kept).substr(start, end - start));
    return pass;
  }
  // The row again, from the file as it was opened and read: one that has
  // changed since fails, as a file changing while it is read does.
  const OpenFile& file = source_->file->file();
  std::string row;
  std::vector<std::string_view> values;
  for (size_t length = 4096;; length *= 2) {
    row.resize(length);
    row.resize(file.read_at(start, row.data(), length));
    if (read_plain_row(row, 0, values)) break;
    if (row.size() < length) changed_while_read(file.path());
  }
  file.require_unchanged(file.size());
  pass.params = source_->layout.params(values);
  return pass;
}

std::vector<OptimizationPass> OptimizationParser::parse_file(const std::string& path) {
  return every_pass_with_params(OptimizationReport::of_file(path));
}

std::optional<OptimizationPass> OptimizationParser::row_to_pass(const RowMap& row) { return row_to_pass(RowMap(row)); }

std::optional<OptimizationPass> OptimizationParser::row_to_pass(RowMap&& row) {
  auto p = read_figures([&](Field field) -> std::optional<std::string_view> {
    auto it = row.find(std::string(kFieldKeys[field]));
    if (it == row.end()) return std::nullopt;
    return it->second;
  });
  if (!p) return std::nullopt;
  // The inputs' nodes move over whole, without copying their texts.
  for (auto it = row.begin(); it != row.end();) {
    auto current = it++;
    if (!is_known_column(current->first)) p->params.insert(row.extract(current));
  }
  return p;
}

namespace {

std::vector<size_t> every_index(size_t count) {
  std::vector<size_t> indices(count);
  std::iota(indices.begin(), indices.end(), size_t{0});
  return indices;
}

}  // namespace

const OptimizationPass* OptimizationParser::find_best_pass(const std::vector<OptimizationPass>& passes,
                                                           std::string_view criterion) {
  auto best = best_pass_index(passes, every_index(passes.size()), criterion);
  return best ? &passes[*best] : nullptr;
}

std::optional<size_t> OptimizationParser::best_pass_index(const std::vector<OptimizationPass>& passes,
                                                          const std::vector<size_t>& candidates,
                                                          std::string_view criterion) {
  if (candidates.empty()) return std::nullopt;
  size_t best = candidates.front();
  if (criterion == "drawdown") {
    // Smallest wins, the first among equals; not-a-number ranks above every number.
    for (size_t i : candidates)
      if (compare_nan_low(-passes[i].drawdown_pct, -passes[best].drawdown_pct) > 0) best = i;
    return best;
  }
  double OptimizationPass::*field = &OptimizationPass::profit;
  if (criterion == "profit_factor") field = &OptimizationPass::profit_factor;
  if (criterion == "sharpe") field = &OptimizationPass::sharpe_rank;
  // Largest wins, the last among equals.
  for (size_t i : candidates)
    if (compare_nan_low(passes[i].*field, passes[best].*field) >= 0) best = i;
  return best;
}

std::vector<size_t> OptimizationParser::top_indices_by_profit(const std::vector<OptimizationPass>& passes,
                                                              const std::vector<size_t>& candidates, std::size_t top) {
  // Largest profit first and report order among equals, as a stable sort
  // would give, but only the leading `top` are put in order.
  auto before = [&](size_t a, size_t b) {
    const int order = compare_nan_low(passes[a].profit, passes[b].profit);
    return order != 0 ? order > 0 : a < b;
  };
  std::vector<size_t> order = candidates;
  const size_t kept = std::min(top, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(), before);
  order.resize(kept);
  return order;
}

}  // namespace pellonex::optimization
