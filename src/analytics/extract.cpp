#include "analytics/extract.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/numbers.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/unicode_regex.h"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <optional>

namespace pellonex::analytics {
namespace {

// ---- Patterns, compiled once per process ----

struct Patterns {
  RE2 tag{"<[^>]+>", report_regex_options()};
  // Rows and cells of the HTML deal table. Real reports put each header cell
  // on its own line, so the row and cell bodies cross line ends.
  RE2 html_row{"<tr[^>]*>((?s:.*?))</tr>", report_regex_options()};
  RE2 html_cell{"<td[^>]*>((?s:.*?))</td>", report_regex_options()};
  // SpreadsheetML rows stand on one line; a Cell without Data runs on into
  // the next cell's Data.
  RE2 xml_row{"<Row[^>]*>(.*?)</Row>", report_regex_options()};
  RE2 xml_cell{"<Cell[^>]*>.*?<Data[^>]*>(.*?)</Data>.*?</Cell>", report_regex_options()};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

void require_compiled(const RE2& re) {
  if (!re.ok()) fail("Regex error: {}", re.error());
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view view(const re2::StringPiece& s) { return std::string_view(s.data(), s.size()); }

// Calls f(match) for successive non-overlapping matches, left to right,
// until f returns false. Only the whole match is asked for, which RE2
// answers with its DFA alone; callers slice the parts they need.
template <typename F>
void for_each_match(const RE2& re, std::string_view text, F&& f) {
  re2::StringPiece all = piece(text), m;
  size_t pos = 0;
  while (pos <= text.size() && re.Match(all, pos, all.size(), RE2::UNANCHORED, &m, 1)) {
    if (!f(view(m))) return;
    size_t end = static_cast<size_t>(m.data() - text.data()) + m.size();
    pos = end > pos ? end : pos + 1;
  }
}

// The body of a "<name...>body</name>" match whose opening tag is
// "<name" + non-">" characters + ">": after the first ">", before the closing tag.
std::string_view element_body(std::string_view match, size_t close_tag_size) {
  size_t open_end = match.find('>') + 1;
  return match.substr(open_end, match.size() - close_tag_size - open_end);
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The cell trimmed and lower-cased equals `word` (lower-case ASCII).
bool cell_is(std::string_view cell, std::string_view word) {
  std::string_view t = trim(cell);
  if (is_ascii(t)) {
    if (t.size() != word.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
      char c = t[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != word[i]) return false;
    }
    return true;
  }
  return to_lower(t) == word;
}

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

std::vector<std::string>& html_cells(std::string_view row_body, std::vector<std::string>& cells) {
  cells.clear();
  for_each_match(patterns().html_cell, row_body, [&](std::string_view m) {
    cells.push_back(ReportExtractor::clean_cell(element_body(m, 5)));
    return true;
  });
  return cells;
}

// Offset just past the deal table's header row, none without one. Its
// cells name the columns; the Orders table above it shares Time and Type
// but has neither Deal nor Direction.
std::optional<size_t> deal_section_start(std::string_view text) {
  std::optional<size_t> start;
  std::vector<std::string> cells;
  for_each_match(patterns().html_row, text, [&](std::string_view m) {
    std::string_view body = element_body(m, 5);
    if (body.find("Direction") == std::string_view::npos) return true;
    html_cells(body, cells);
    bool time = false, deal = false, type = false, direction = false;
    for (const std::string& c : cells) {
      time |= c == "Time";
      deal |= c == "Deal";
      type |= c == "Type";
      direction |= c == "Direction";
    }
    if (time && deal && type && direction) {
      start = static_cast<size_t>(m.data() - text.data()) + m.size();
      return false;
    }
    return true;
  });
  return start;
}

bool skipped_html_row(const std::vector<std::string>& cells) {
  if (cells.size() < 3 || cells[0].empty()) return true;
  for (size_t i = 0; i < cells.size() && i < 5; ++i)
    if (cell_is(cells[i], "balance") || cell_is(cells[i], "credit")) return true;
  return false;
}

Deal deal_from_html_cells(std::vector<std::string>& cells) {
  auto text = [&](size_t i) { return i < cells.size() ? std::move(cells[i]) : std::string(); };
  auto number = [&](size_t i) { return i < cells.size() ? cell_number(cells[i]) : 0.0; };
  Deal d;
  d.time = text(0);
  d.deal = text(1);
  d.symbol = text(2);
  d.deal_type = text(3);
  d.entry = text(4);
  d.volume = number(5);
  d.price = number(6);
  d.order = text(7);
  d.commission = number(8);
  d.swap = number(9);
  d.profit = number(10);
  d.balance = number(11);
  d.comment = text(12);
  if (cells.size() >= 14) d.magic = std::move(cells[13]);
  return d;
}

// ---- Excel 2003 XML ----

enum Column : size_t { kTime, kDeal, kSymbol, kType, kEntry, kVolume, kPrice, kOrder, kCommission, kSwap, kProfit,
                       kBalance, kComment, kColumnCount };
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
  const RE2& re = patterns().xml_cell;
  re2::StringPiece all = piece(row_body), m[2];
  size_t pos = 0;
  while (pos <= row_body.size() && re.Match(all, pos, all.size(), RE2::UNANCHORED, m, 2)) {
    cells.push_back(ReportExtractor::clean_cell(view(m[1])));
    size_t end = static_cast<size_t>(m[0].data() - row_body.data()) + m[0].size();
    pos = end > pos ? end : pos + 1;
  }
}

bool is_xml_header(const std::vector<std::string>& cells) {
  std::string joined;
  for (const std::string& c : cells) joined += c;
  joined = to_lower(joined);
  return contains(joined, "time") || contains(joined, "type") || contains(joined, "volume");
}

Deal deal_from_xml_cells(const std::vector<std::string>& cells, const std::vector<std::optional<size_t>>& columns) {
  std::array<const std::string*, kColumnCount> by_key{};
  for (size_t i = 0; i < cells.size() && i < columns.size(); ++i)
    if (columns[i]) by_key[*columns[i]] = &cells[i];
  auto text = [&](Column k) { return by_key[k] ? *by_key[k] : std::string(); };
  auto number = [&](Column k) { return by_key[k] ? cell_number(*by_key[k]) : 0.0; };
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

// The first bytes tell an XML report whose name does not.
bool looks_like_xml(std::string_view bytes) {
  if (bytes.size() < 5) return false;
  std::string_view head = bytes.substr(0, 512);
  return contains(head, "<?xml") || contains(head, "Workbook");
}

void write_text_file(const std::string& path, std::string_view data) {
  FileWriter file(path);
  file.write(data);
  file.close();
}

}  // namespace

std::string ReportExtractor::decode_report_bytes(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
    return utf16le_lossy(bytes.substr(0, bytes.size() & ~size_t{1}));
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
    return utf16be_lossy(bytes.substr(0, bytes.size() & ~size_t{1}));
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return utf8_lossy(bytes);
}

std::string ReportExtractor::read_text(const std::string& path) { return decode_report_bytes(read_file(path)); }

std::string ReportExtractor::strip_tags(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return std::string(trim(text));
  std::string out(text);
  RE2::GlobalReplace(&out, patterns().tag, "");
  return std::string(trim(out));
}

std::string ReportExtractor::clean_cell(std::string_view cell_html) {
  std::string out;
  if (cell_html.find('<') == std::string_view::npos)
    out.assign(trim(cell_html));
  else
    out = strip_tags(cell_html);
  if (out.find(',') != std::string::npos) std::erase(out, ',');
  return out;
}

std::vector<Deal> ReportExtractor::parse_deals_html(std::string_view text) {
  require_compiled(patterns().html_row);
  require_compiled(patterns().html_cell);
  require_compiled(patterns().tag);
  std::vector<Deal> deals;
  std::optional<size_t> start = deal_section_start(text);
  if (!start) return deals;
  std::string_view section = text.substr(*start);
  std::vector<std::string> cells;
  for_each_match(patterns().html_row, section, [&](std::string_view m) {
    html_cells(element_body(m, 5), cells);
    if (!skipped_html_row(cells)) deals.push_back(deal_from_html_cells(cells));
    return true;
  });
  return deals;
}

std::vector<Deal> ReportExtractor::parse_deals_xml(std::string_view text) {
  require_compiled(patterns().xml_row);
  require_compiled(patterns().xml_cell);
  require_compiled(patterns().tag);
  std::vector<Deal> deals;
  std::vector<std::optional<size_t>> columns;
  bool have_header = false;
  std::vector<std::string> cells;
  for_each_match(patterns().xml_row, text, [&](std::string_view m) {
    xml_cells(element_body(m, 6), cells);
    if (!have_header && is_xml_header(cells)) {
      have_header = true;
      for (const std::string& c : cells) columns.push_back(column_of(c));
      return true;
    }
    if (cells.empty() || cells[0].empty()) return true;
    deals.push_back(deal_from_xml_cells(cells, columns));
    return true;
  });
  return deals;
}

ExtractionResult ReportExtractor::extract(const std::string& report_path, const std::string& output_dir) const {
  bool xml = ends_with(report_path, ".xml");
  std::string text;
  if (xml) {
    text = read_text(report_path);
  } else {
    std::optional<std::string> bytes = try_read_file(report_path);
    if (!bytes) {
      text = read_text(report_path);  // fails again, now with the OS's message
    } else {
      xml = looks_like_xml(*bytes);
      text = decode_report_bytes(*bytes);
    }
  }

  ExtractionResult result;
  if (xml) {
    result.metrics = Metrics::from_html(text).value_or(Metrics{});
    result.deals = parse_deals_xml(text);
  } else {
    std::optional<Metrics> metrics = Metrics::from_html(text);
    if (!metrics) fail("No metrics found in HTML report");
    result.metrics = *metrics;
    result.deals = parse_deals_html(text);
  }
  std::string().swap(text);  // the deals own their texts; drop the report before writing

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
