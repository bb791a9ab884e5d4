#include "analytics/extract.h"

#include "analytics/table_scan.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/numbers.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/unicode_regex.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <array>
#include <optional>

namespace pellonex::analytics {
namespace {

using detail::ElementScanner;
using detail::XmlCellScanner;
using detail::find_far_literal;

// The table rows and cells are scanned directly (analytics/table_scan.h);
// the tags inside a cell are removed with the regex engine.
struct Patterns {
  RE2 tag{"<[^>]+>", report_regex_options()};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

constexpr std::string_view kNotInEnglish =
    "Tester report is not in English: none of its labels are the English ones the server reads. The terminal's "
    "language must be English for the server to read its reports: switch the terminal to English and run the "
    "backtest again";

void require_compiled(const RE2& re) {
  if (!re.ok()) fail("Regex error: {}", re.error());
}

// trim() with a shortcut for the usual cell: ASCII at both ends.
std::string_view trim_cell(std::string_view text) {
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && static_cast<unsigned char>(text.front()) < 0x80 && ascii_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x80 && ascii_space(text.back()))
    text.remove_suffix(1);
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80))
    return text;
  return trim(text);
}

// The cell trimmed and lower-cased equals `word` (lower-case ASCII).
bool cell_is(std::string_view cell, std::string_view word) { return lower_equals(trim_cell(cell), word); }

// A number cell. Real reports write thousands with a space ("3 000.00"), so
// a space between two digits is dropped before reading; anything that does
// not read is 0.0.
double cell_number(std::string_view cell) {
  if (cell.find(' ') == std::string_view::npos) return parse_f64(cell).value_or(0.0);
  std::string compact;
  compact.reserve(cell.size());
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == ' ' && i > 0 && i + 1 < cell.size() && digit(cell[i - 1]) && digit(cell[i + 1])) continue;
    compact += cell[i];
  }
  return parse_f64(compact).value_or(0.0);
}

void html_cells(std::string_view row_body, std::vector<std::string>& cells) {
  cells.clear();
  ElementScanner scanner(row_body, "<td", "</td>", true, false);
  while (auto cell = scanner.next()) cells.push_back(ReportExtractor::clean_cell(cell->body));
}

// The deal table's header row: its cells and the offset just past it. Its
// cells name the columns; the Orders table above it shares Time and Type
// but has neither Deal nor Direction.
struct DealHeader {
  std::vector<std::string> cells;
  size_t end = 0;
};

std::optional<DealHeader> english_deal_header(std::string_view text) {
  std::vector<std::string> cells;
  ElementScanner rows(text, "<tr", "</tr>", true, true);
  while (auto row = rows.next()) {
    if (row->body.find("Direction") == std::string_view::npos) continue;
    html_cells(row->body, cells);
    bool time = false, deal = false, type = false, direction = false;
    for (const std::string& c : cells) {
      time |= c == "Time";
      deal |= c == "Deal";
      type |= c == "Type";
      direction |= c == "Direction";
    }
    if (time && deal && type && direction)
      return DealHeader{std::move(cells), static_cast<size_t>(row->match.data() - text.data()) + row->match.size()};
  }
  return std::nullopt;
}

// "2024.01.02 10:00:00": the time a deal row of the tester starts with, in
// every language the terminal speaks.
bool is_tester_time(std::string_view cell) {
  static constexpr std::string_view kShape = "dddd.dd.dd dd:dd:dd";
  if (cell.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i)
    if (kShape[i] == 'd' ? cell[i] < '0' || cell[i] > '9' : cell[i] != kShape[i]) return false;
  return true;
}

// A row of the tester's deal table: a tester time first and at least the
// tester's thirteen cells (an Orders row of the same report has eleven).
bool is_deal_shaped(const std::vector<std::string>& cells) { return cells.size() >= 13 && is_tester_time(cells[0]); }

// A report of a terminal set to another language: the tester's two tables,
// the summary and then the orders and deals, with a deal row (thirteen
// cells, a tester time first) after the first; and none of the English
// labels that the metrics and the deal table are read by. Only a report
// whose metrics did not read is looked at, so this costs an English report
// nothing.
bool is_report_in_another_language(std::string_view text) {
  static const RE2 english_label(unicode_pattern("Net\\s+Profit|Profit\\s+Factor|Equity\\s+Drawdown\\s+Maximal|"
                                                 "Sharpe\\s+Ratio|Total\\s+Trades|Recovery\\s+Factor|"
                                                 "Profit\\s+Trades|Gross\\s+Profit|Gross\\s+Loss"),
                                 report_regex_options());
  if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), english_label) || english_deal_header(text))
    return false;
  const size_t first_table = find_far_literal(text, "<table", 0);
  if (first_table == std::string_view::npos) return false;
  const size_t second_table = find_far_literal(text, "<table", first_table + 1);
  if (second_table == std::string_view::npos) return false;
  std::vector<std::string> cells;
  ElementScanner rows(text.substr(second_table), "<tr", "</tr>", true, true);
  while (auto row = rows.next()) {
    html_cells(row->body, cells);
    if (is_deal_shaped(cells)) return true;
  }
  return false;
}

// The header of a deal table whose header row is not the English one: the
// row right above the first deal row (none above it: no cells). None when
// the text holds no deal row, so that it has no deal table at all.
std::optional<DealHeader> header_above_first_deal_row(std::string_view text) {
  std::vector<std::string> above, cells;
  ElementScanner rows(text, "<tr", "</tr>", true, true);
  while (auto row = rows.next()) {
    html_cells(row->body, cells);
    if (is_deal_shaped(cells))
      return DealHeader{std::move(above), static_cast<size_t>(row->match.data() - text.data())};
    std::swap(above, cells);
  }
  return std::nullopt;
}

// The Deal fields that the report's deal columns hold, in the tester's order.
enum Column : size_t { kTime, kDeal, kSymbol, kType, kEntry, kVolume, kPrice, kOrder, kCommission, kSwap, kProfit,
                       kBalance, kComment, kColumnCount };

// The deal table's columns by the names in its header row, looked up once
// per table: the cell position of each Deal field, whatever order the
// columns stand in and whatever other columns (Cost, Fee, ...) stand among
// them.
constexpr std::array<std::string_view, kColumnCount> kDealColumnNames = {
    "Time", "Deal", "Symbol", "Type", "Direction", "Volume", "Price", "Order", "Commission", "Swap", "Profit",
    "Balance", "Comment"};

struct DealColumns {
  std::array<size_t, kColumnCount> at{};
  // A cell past the header's last one is the expert's magic number, as in
  // the tester's table of thirteen columns with a fourteenth cell.
  size_t magic = 0;
};

// Throws when the header lacks a column that a deal needs: a table read by
// position then would put one column's figures into another's field.
DealColumns deal_columns(const std::vector<std::string>& header) {
  DealColumns columns;
  std::array<bool, kColumnCount> found{};
  for (size_t cell = 0; cell < header.size(); ++cell)
    for (size_t field = 0; field < kColumnCount; ++field)
      if (!found[field] && header[cell] == kDealColumnNames[field]) {
        found[field] = true;
        columns.at[field] = cell;
        break;
      }
  std::vector<std::string> missing;
  for (size_t field = 0; field < kColumnCount; ++field)
    if (!found[field]) missing.emplace_back(kDealColumnNames[field]);
  if (!missing.empty())
    fail("Tester report's deal table lacks the column{} {}; {}", missing.size() > 1 ? "s" : "",
         fmt::join(missing, ", "),
         header.empty() ? std::string("it has no header row")
                        : fmt::format("its header row reads: {}", fmt::join(header, ", ")));
  columns.magic = header.size();
  return columns;
}

bool skipped_html_row(const std::vector<std::string>& cells) {
  if (cells.size() < 3 || cells[0].empty()) return true;
  for (size_t i = 0; i < cells.size() && i < 5; ++i)
    if (cell_is(cells[i], "balance") || cell_is(cells[i], "credit")) return true;
  return false;
}

// A deal of its row's cells, `cell(field)` giving the cell under each field
// (none when the row has none there). The texts are moved out of the row.
template <typename CellOf>
Deal deal_of_cells(CellOf cell) {
  auto text = [&](Column field) {
    std::string* c = cell(field);
    return c ? std::move(*c) : std::string();
  };
  auto number = [&](Column field) {
    const std::string* c = cell(field);
    return c ? cell_number(*c) : 0.0;
  };
  Deal d;
  d.time = text(kTime);
  d.deal = text(kDeal);
  d.symbol = text(kSymbol);
  d.deal_type = text(kType);
  d.entry = text(kEntry);
  d.volume = number(kVolume);
  d.price = number(kPrice);
  d.order = text(kOrder);
  d.commission = number(kCommission);
  d.swap = number(kSwap);
  d.profit = number(kProfit);
  d.balance = number(kBalance);
  d.comment = text(kComment);
  return d;
}

Deal deal_from_html_cells(std::vector<std::string>& cells, const DealColumns& columns) {
  Deal d = deal_of_cells([&](Column field) -> std::string* {
    const size_t i = columns.at[field];
    return i < cells.size() ? &cells[i] : nullptr;
  });
  if (columns.magic < cells.size()) d.magic = std::move(cells[columns.magic]);
  return d;
}

// ---- Excel 2003 XML ----

constexpr std::array<std::string_view, kColumnCount> kColumnKeys = {
    "time", "deal", "symbol", "type", "entry", "volume", "price", "order", "commission", "swap", "profit",
    "balance", "comment"};

// The column of a header cell: the first key that the cell contains or that
// contains the cell. The tester names the entry column "Direction".
std::optional<size_t> column_of(std::string_view header_cell) {
  std::string c(trim(to_lower(header_cell)));
  if (c == "direction") return kEntry;
  for (size_t k = 0; k < kColumnCount; ++k)
    if (contains(c, kColumnKeys[k]) || contains(kColumnKeys[k], c)) return k;
  return std::nullopt;
}

void xml_cells(std::string_view row_body, std::vector<std::string>& cells) {
  cells.clear();
  XmlCellScanner scanner(row_body);
  while (auto cell = scanner.next()) cells.push_back(ReportExtractor::clean_cell(cell->body));
}

bool is_xml_header(const std::vector<std::string>& cells) {
  std::string joined;
  for (const std::string& c : cells) joined += c;
  joined = to_lower(joined);
  return contains(joined, "time") || contains(joined, "type") || contains(joined, "volume");
}

// Of two cells under one key, the later one is the key's.
Deal deal_from_xml_cells(std::vector<std::string>& cells, const std::vector<std::optional<size_t>>& columns) {
  std::array<std::string*, kColumnCount> by_key{};
  for (size_t i = 0; i < cells.size() && i < columns.size(); ++i)
    if (columns[i]) by_key[*columns[i]] = &cells[i];
  return deal_of_cells([&](Column field) { return by_key[field]; });
}

// The first bytes tell an XML report whose name does not.
bool looks_like_xml(std::string_view bytes) {
  if (bytes.size() < 5) return false;
  std::string_view head = bytes.substr(0, 512);
  return contains(head, "<?xml") || contains(head, "Workbook");
}

// The text of a report that is no UTF-16 (whose text read_file_text gives
// decoded), none when that is the bytes as they stand: valid UTF-8, with or
// without its mark, which stays as U+FEFF.
std::optional<std::string> repaired_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::nullopt;
  return utf8_lossy(bytes);
}

// The text of a report file. A UTF-16 report is decoded as it is read, the
// mark included (it becomes U+FEFF, which no pattern looks at), an odd last
// byte dropped; anything else is read as UTF-8.
struct ReportText {
  FileText file;
  std::optional<std::string> repaired;  // UTF-8 with invalid sequences replaced

  explicit ReportText(const std::string& path) : ReportText(read_file_text(path, Utf16Mark::kept)) {}
  explicit ReportText(FileText read) : file(std::move(read)) {
    if (file.utf16()) return;
    repaired = repaired_utf8(file.text.view());
    if (repaired) file.text.release();
  }
  std::string_view text() const { return repaired ? std::string_view(*repaired) : file.text.view(); }
  void release() {
    file.text.release();
    repaired.reset();
  }
};

void write_text_file(const std::string& path, std::string_view data) {
  FileWriter file(path);
  file.write(data);
  file.close();
}

}  // namespace

std::string ReportExtractor::read_text(const std::string& path) { return std::string(ReportText(path).text()); }

std::string ReportExtractor::strip_tags(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return std::string(trim_cell(text));
  std::string out(text);
  RE2::GlobalReplace(&out, patterns().tag, "");
  return std::string(trim_cell(out));
}

std::string ReportExtractor::clean_cell(std::string_view cell_html) {
  std::string out;
  if (cell_html.find('<') == std::string_view::npos)
    out.assign(trim_cell(cell_html));
  else
    out = strip_tags(cell_html);
  if (out.find(',') != std::string::npos) std::erase(out, ',');
  return out;
}

std::vector<Deal> ReportExtractor::parse_deals_html(std::string_view text) {
  require_compiled(patterns().tag);
  std::vector<Deal> deals;
  std::optional<DealHeader> header = english_deal_header(text);
  if (!header) header = header_above_first_deal_row(text);
  if (!header) return deals;
  const DealColumns columns = deal_columns(header->cells);
  std::string_view section = text.substr(header->end);
  // Every deal is one row: reserving for them all spares the copies (and
  // page faults) of a growing list of a hundred thousand deals.
  size_t row_count = 0;
  for (size_t at = find_far_literal(section, "<tr", 0); at != std::string_view::npos;
       at = find_far_literal(section, "<tr", at + 3))
    ++row_count;
  deals.reserve(row_count);
  std::vector<std::string> cells;
  ElementScanner rows(section, "<tr", "</tr>", true, true);
  while (auto row = rows.next()) {
    html_cells(row->body, cells);
    if (!skipped_html_row(cells)) deals.push_back(deal_from_html_cells(cells, columns));
  }
  return deals;
}

std::vector<Deal> ReportExtractor::parse_deals_xml(std::string_view text) {
  require_compiled(patterns().tag);
  std::vector<Deal> deals;
  std::vector<std::optional<size_t>> columns;
  bool have_header = false;
  std::vector<std::string> cells;
  ElementScanner rows(text, "<Row", "</Row>", false, true);
  while (auto row = rows.next()) {
    xml_cells(row->body, cells);
    if (!have_header && is_xml_header(cells)) {
      have_header = true;
      for (const std::string& c : cells) columns.push_back(column_of(c));
      continue;
    }
    if (cells.empty() || cells[0].empty()) continue;
    deals.push_back(deal_from_xml_cells(cells, columns));
  }
  return deals;
}

ExtractionResult ReportExtractor::extract(const std::string& report_path, const std::string& output_dir) const {
  // One read serves both the reader choice and the text; when it fails, its
  // message is the extraction's. The report is read into memory, never
  // mapped: the terminal may rewrite it meanwhile.
  return extract(read_file_text(report_path, Utf16Mark::kept), report_path, output_dir);
}

ExtractionResult ReportExtractor::extract(FileText read, const std::string& report_path,
                                          const std::string& output_dir) const {
  ReportText report(std::move(read));
  const bool xml = ends_with(report_path, ".xml") || looks_like_xml(report.file.head);
  const std::string_view text = report.text();

  ExtractionResult result;
  if (xml) {
    result.metrics = Metrics::from_html(text).value_or(Metrics{});
    result.deals = parse_deals_xml(text);
  } else {
    std::optional<Metrics> metrics = Metrics::from_html(text);
    if (!metrics && is_report_in_another_language(text)) fail("{}", kNotInEnglish);
    if (!metrics) fail("No metrics found in HTML report");
    result.metrics = *metrics;
    result.deals = parse_deals_html(text);
  }
  // The deals own their texts; drop the report before writing.
  report.release();

  result.metrics_path = path_join(output_dir, "metrics.json");
  result.csv_path = path_join(output_dir, "deals.csv");
  result.json_path = path_join(output_dir, "deals.json");
  create_dir_all(output_dir, 0777);
  write_text_file(result.metrics_path, result.metrics.to_pretty_json());
  write_deals_json(result.json_path, result.deals);
  write_deals_csv(result.csv_path, result.deals);
  return result;
}

}  // namespace pellonex::analytics
