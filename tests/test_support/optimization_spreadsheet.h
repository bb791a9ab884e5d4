// Builds optimization reports in the shape the terminal writes them: an
// Excel 2003 XML spreadsheet in UTF-8 with CRLF line ends, document
// properties and styles ahead of the one worksheet, a header row of String
// cells, then one row per pass, one cell per line, numbers typed Number and
// the figures styled as the terminal styles them. Shared by the tests and
// the benchmark.
#pragma once

#include "support/numbers.h"

#include <string>
#include <string_view>
#include <vector>

namespace pellonex::testing {

// The figures of the terminal's own header row, in its order.
inline const std::vector<std::string> kSpreadsheetFigures = {
    "Pass",         "Result", "Profit",      "Expected Payoff", "Profit Factor", "Recovery Factor",
    "Sharpe Ratio", "Custom", "Equity DD %", "Trades"};

inline std::string_view spreadsheet_style_of(std::string_view header) {
  if (header == "Result" || header == "Profit") return "ce2";
  if (header == "Expected Payoff" || header == "Profit Factor" || header == "Recovery Factor" ||
      header == "Sharpe Ratio")
    return "ce13";
  if (header == "Equity DD %") return "ce11";
  return {};
}

inline void append_spreadsheet_cell(std::string& out, std::string_view text, std::string_view style) {
  out += "<Cell";
  if (!style.empty()) {
    out += " ss:StyleID=\"";
    out += style;
    out += '"';
  }
  out += parse_f64(text) ? "><Data ss:Type=\"Number\">" : "><Data ss:Type=\"String\">";
  out += text;
  out += "</Data></Cell>\r\n";
}

inline std::string terminal_spreadsheet_head() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<?mso-application progid=\"Excel.Sheet\"?>\r\n"
         "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
         "xmlns:o=\"urn:schemas-microsoft-com:office:office\"\r\n"
         "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\r\n"
         "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
         "xmlns:html=\"http://www.w3.org/TR/REC-html40\">\r\n"
         "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">\r\n"
         "<Title>Trend EURUSD,M1 2025.06.10-2025.09.10</Title>\r\n"
         "<Author>Pellonex tests</Author>\r\n"
         "<Deposit>10000 USD</Deposit>\r\n"
         "<Leverage>500</Leverage>\r\n"
         "</DocumentProperties>\r\n"
         "<Styles>\r\n"
         "<Style ss:ID=\"ce2\"><NumberFormat ss:Format=\"0.00\"/></Style>\r\n"
         "<Style ss:ID=\"ce11\"><NumberFormat ss:Format=\"Fixed\"/></Style>\r\n"
         "<Style ss:ID=\"ce13\"><NumberFormat ss:Format=\"0.00000\"/></Style>\r\n"
         "</Styles>\r\n"
         "<Worksheet ss:Name=\"Tester Optimizator Results\">\r\n"
         "<Table>\r\n";
}

inline std::string terminal_spreadsheet_tail() { return "</Table>\r\n</Worksheet>\r\n</Workbook>"; }

// One row under `header` (the styles follow the header's names).
inline void append_spreadsheet_row(std::string& out, const std::vector<std::string>& header,
                                   const std::vector<std::string>& cells) {
  out += "<Row>\r\n";
  for (size_t i = 0; i < cells.size(); ++i)
    append_spreadsheet_cell(out, cells[i], i < header.size() ? spreadsheet_style_of(header[i]) : "");
  out += "</Row>\r\n";
}

// The whole spreadsheet: the header row, then the rows.
inline std::string terminal_spreadsheet(const std::vector<std::string>& header,
                                        const std::vector<std::vector<std::string>>& rows) {
  std::string out = terminal_spreadsheet_head();
  out += "<Row>\r\n";
  for (const std::string& name : header) append_spreadsheet_cell(out, name, {});
  out += "</Row>\r\n";
  for (const auto& cells : rows) append_spreadsheet_row(out, header, cells);
  return out + terminal_spreadsheet_tail();
}

// The same results as an HTML table: a header row of bold cells, then one
// table row per pass, each on one line ended by `line_end`.
inline std::string optimization_html_table(const std::vector<std::string>& header,
                                           const std::vector<std::vector<std::string>>& rows,
                                           std::string_view line_end = "\n") {
  std::string out = "<html><body><table>";
  out += line_end;
  out += "<tr bgcolor=\"#E5F0FC\">";
  for (const std::string& h : header) out += "<td><b>" + h + "</b></td>";
  out += "</tr>";
  out += line_end;
  for (const auto& row : rows) {
    out += "<tr>";
    for (const std::string& cell : row) out += "<td>" + cell + "</td>";
    out += "</tr>";
    out += line_end;
  }
  out += "</table></body></html>";
  return out += line_end;
}

}  // namespace pellonex::testing
