// Builds Strategy Tester reports in the shape real ones have: a summary
// table, an Orders table, then the Deals table whose header row puts each
// cell on its own line, a balance row first and a totals row last; numbers
// with a space as the thousands separator; stored as UTF-16LE with a
// byte-order mark and CRLF line ends. Shared by the tests and the benchmark.
#pragma once

#include "support/text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellonex::testing {

// One deal row as the report prints it (every cell is text).
struct ReportRow {
  // append_deals prints the cells in this order, exactly as given: amounts must already be
  // formatted (spaced_amount does it) and markup characters are not escaped. The one value the
  // code interprets is a type of "balance", which keeps the row out of the Orders table.
  std::string time, deal, symbol, type, entry, volume, price, order, commission, swap, profit, balance, comment;
};

// The summary cells as printed (e.g. total_trades "1 234", max_dd "176.16 (5.84%)").
struct ReportSummary {
  // The defaults agree with each other: 579.94 - 567.46 = 12.48, 579.94 / 567.46 rounds to 1.02,
  // 12.48 / 176.16 rounds to 0.07, and 100 of 145 trades is 68.97%. Change them together if a test
  // relies on that.
  std::string net_profit = "12.48";
  std::string gross_profit = "579.94";
  std::string gross_loss = "-567.46";
  std::string profit_factor = "1.02";
  std::string recovery_factor = "0.07";
  std::string sharpe_ratio = "0.91";
  std::string equity_dd_maximal = "176.16 (5.84%)";
  std::string total_trades = "145";
  std::string profit_trades = "100 (68.97%)";
};

// "3 000.00": two decimals, a space between groups of three digits.
inline std::string spaced_amount(double value) {
  // Formatting the absolute value keeps the minus sign out of the digit count used for grouping.
  std::string digits = fmt::format("{:.2f}", std::fabs(value));
  size_t point = digits.find('.');
  std::string grouped;
  for (size_t i = 0; i < point; ++i) {
    // A space goes before a digit when the digits left up to the point are a multiple of three.
    // For 1234567.50 the point is at 7, so spaces fall at i = 1 (6 left) and i = 4 (3 left),
    // giving "1 234 567.50". The test i > 0 stops "123.00" from starting with a space.
    if (i > 0 && (point - i) % 3 == 0) grouped += ' ';
    grouped += digits[i];
  }
  grouped += digits.substr(point);
  // The sign is decided after rounding: -1234.5 gives "-1 234.50", but -0.004 gives "0.00" rather
  // than "-0.00".
  return (value < 0 && grouped != "0.00" ? "-" : "") + grouped;
}

inline void append_summary(std::string& out, const ReportSummary& s) {
  // Writes one table row of three label and value pairs. The spans add up to 3 + 1 + 3 + 1 + 3 + 2
  // = 13 columns, the width of the title row.
  auto row3 = [&](std::string_view l1, std::string_view v1, std::string_view l2, std::string_view v2,
                  std::string_view l3, std::string_view v3) {
    out += fmt::format(
        "   <tr align=\"right\">\n"
        "      <td nowrap colspan=\"3\">{}</td>\n"
        "      <td nowrap><b>{}</b></td>\n"
        "      <td nowrap colspan=\"3\">{}</td>\n"
        "      <td nowrap><b>{}</b></td>\n"
        "      <td nowrap colspan=\"3\">{}</td>\n"
        "      <td nowrap colspan=\"2\"><b>{}</b></td>\n"
        "   </tr>\n",
        l1, v1, l2, v2, l3, v3);
  };
  out += "<table cellspacing=\"1\" cellpadding=\"3\" border=\"0\">\n";
  out += "   <tr>\n      <td colspan=\"13\" align=\"center\"><div style=\"font: 10pt Tahoma\"><b>Results</b></div></td>\n   </tr>\n";
  // Cells given here as literals stay the same whatever the summary or the deal rows hold; "Total
  // Deals:" reads 14 even for a report with three rows. The nine fields of ReportSummary are what
  // a test can vary.
  row3("Total Net Profit:", s.net_profit, "Balance Drawdown Absolute:", "31.33", "Equity Drawdown Absolute:", "34.12");
  row3("Gross Profit:", s.gross_profit, "Balance Drawdown Maximal:", "37.17 (3.61%)", "Equity Drawdown Maximal:",
       s.equity_dd_maximal);
  row3("Gross Loss:", s.gross_loss, "Balance Drawdown Relative:", "3.61% (37.17)", "Equity Drawdown Relative:",
       "6.38% (66.60)");
  row3("Profit Factor:", s.profit_factor, "Expected Payoff:", "0.60", "Margin Level:", "9086.36%");
  row3("Recovery Factor:", s.recovery_factor, "Sharpe Ratio:", s.sharpe_ratio, "Z-Score:", "1.76 (92.16%)");
  row3("Total Trades:", s.total_trades, "Short Trades (won %):", "3 (66.67%)", "Long Trades (won %):", "4 (50.00%)");
  row3("Total Deals:", "14", "Profit Trades (% of total):", s.profit_trades, "Loss Trades (% of total):",
       "3 (42.86%)");
  out += "</table>\n";
}

// Appends rows without a table tag: the caller must have opened the table, which the Deals section
// then continues. The header's eleven cells span thirteen columns, because "Volume" and the second
// "Time" take two each, and the data rows use the same spans.
inline void append_orders(std::string& out, const std::vector<ReportRow>& rows) {
  out +=
      "   <tr align=\"center\">\n"
      "      <th colspan=\"13\" style=\"height: 25px\"><div style=\"font: 10pt Tahoma\"><b>Orders</b></div></th>\n"
      "   </tr>\n"
      "   <tr align=\"center\" bgcolor=\"#E5F0FC\">\n"
      "      <td nowrap style=\"height: 30px\"><b>Open Time</b></td>\n"
      "      <td nowrap><b>Order</b></td>\n"
      "      <td nowrap><b>Symbol</b></td>\n"
      "      <td nowrap><b>Type</b></td>\n"
      "      <td nowrap colspan=\"2\"><b>Volume</b></td>\n"
      "      <td nowrap><b>Price</b></td>\n"
      "      <td nowrap><b>S / L</b></td>\n"
      "      <td nowrap><b>T / P</b></td>\n"
      "      <td nowrap colspan=\"2\"><b>Time</b></td>\n"
      "      <td nowrap><b>State</b></td>\n"
      "      <td nowrap><b>Comment</b></td>\n"
      "   </tr>\n";
  bool odd = false;
  for (const ReportRow& r : rows) {
    // A balance entry is a deal with no order behind it. Skipping it before `odd` is flipped keeps
    // the two row colours alternating over the rows really printed.
    if (r.type == "balance") continue;
    // One deal row stands in for an order filled in full at once: the volume is printed twice
    // ("0.03 / 0.03"), the deal's time serves as both times, and the S / L and T / P cells stay
    // empty.
    out += fmt::format(
        "   <tr bgcolor=\"{}\" align=right><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td colspan=\"2\">{} / "
        "{}</td><td>{}</td><td></td><td></td><td colspan=\"2\">{}</td><td>filled</td><td>{}</td></tr>\n",
        odd ? "#F7F7F7" : "#FFFFFF", r.time, r.order, r.symbol, r.type, r.volume, r.volume, r.price, r.time,
        r.comment);
    odd = !odd;
  }
  out += "   <tr>\n      <td nowrap style=\"height: 10px\"></td>\n   </tr>\n";
}

// The tester's deal columns. A report of another kind (an account's
// history) may name others too, such as Cost and Fee.
inline const std::vector<std::string> kTesterDealColumns = {
    "Time", "Deal", "Symbol", "Type", "Direction", "Volume", "Price", "Order", "Commission", "Swap", "Profit",
    "Balance", "Comment"};

// The cell of `row` under the column named `column`; "0.00" under a column
// that is none of the tester's.
inline const std::string& deal_cell(const ReportRow& row, std::string_view column) {
  static const std::string other = "0.00";
  const std::pair<std::string_view, const std::string*> cells[] = {
      {"Time", &row.time},         {"Deal", &row.deal},     {"Symbol", &row.symbol},
      {"Type", &row.type},         {"Direction", &row.entry}, {"Volume", &row.volume},
      {"Price", &row.price},       {"Order", &row.order},   {"Commission", &row.commission},
      {"Swap", &row.swap},         {"Profit", &row.profit}, {"Balance", &row.balance},
      {"Comment", &row.comment}};
  for (const auto& [name, cell] : cells)
    if (name == column) return *cell;
  return other;
}

inline void append_deals(std::string& out, const std::vector<ReportRow>& rows, std::string_view totals_balance,
                         const std::vector<std::string>& columns = kTesterDealColumns) {
  out +=
      "   <tr align=\"center\">\n"
      "      <th colspan=\"13\" style=\"height: 25px\"><div style=\"font: 10pt Tahoma\"><b>Deals</b></div></th>\n"
      "   </tr>\n"
      "   <tr align=\"center\" bgcolor=\"#E5F0FC\">\n";
  for (size_t i = 0; i < columns.size(); ++i)
    out += fmt::format("      <td nowrap{}><b>{}</b></td>\n", i == 0 ? " style=\"height: 30px\"" : "", columns[i]);
  out += "   </tr>\n";
  bool odd = false;
  for (const ReportRow& r : rows) {
    out += fmt::format("   <tr bgcolor=\"{}\" align=right>", odd ? "#F7F7F7" : "#FFFFFF");
    for (const std::string& column : columns) out += fmt::format("<td>{}</td>", deal_cell(r, column));
    out += "</tr>\n";
    odd = !odd;
  }
  out += fmt::format(
      "   <tr align=\"right\">\n"
      "      <td nowrap colspan=\"8\" style=\"height: 30px\"></td>\n"
      "      <td nowrap><b>0.00</b></td>\n"
      "      <td nowrap><b>0.00</b></td>\n"
      "      <td nowrap><b>0.00</b></td>\n"
      "      <td nowrap><b>{}</b></td>\n"
      "      <td nowrap></td>\n"
      "   </tr>\n"
      "   <tr>\n      <td nowrap style=\"height: 10px\"></td>\n   </tr>\n",
      totals_balance);
}

// The report as UTF-8 text with "\n" line ends, its deal table of `deal_columns`.
inline std::string tester_report_html(const ReportSummary& summary, const std::vector<ReportRow>& rows,
                                      const std::vector<std::string>& deal_columns = kTesterDealColumns) {
  std::string out =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">\n"
      "<html>\n  <head>\n    <title>Strategy Tester Report</title>\n  </head>\n<body>\n<div align=\"center\">\n";
  append_summary(out, summary);
  out += "<table cellspacing=\"1\" cellpadding=\"3\" border=\"0\">\n";
  append_orders(out, rows);
  append_deals(out, rows, rows.empty() ? "0.00" : rows.back().balance, deal_columns);
  out += "</table>\n</div>\n</body>\n</html>\n";
  return out;
}

// The labels of a report of a terminal set to Japanese, written for the
// tests: the tester's same two tables, every label (and so none of the
// English ones) in the terminal's language.
inline const std::vector<std::pair<std::string_view, std::string_view>> kJapaneseLabels = {
    {"Strategy Tester Report", "\u30b9\u30c8\u30e9\u30c6\u30b8\u30fc\u30c6\u30b9\u30bf\u30fc\u30ec\u30dd\u30fc\u30c8"},
    {"Results", "\u7d50\u679c"},
    {"Total Net Profit:", "\u7dcf\u640d\u76ca:"},
    {"Gross Profit:", "\u7dcf\u5229\u76ca:"},
    {"Gross Loss:", "\u7dcf\u640d\u5931:"},
    {"Balance Drawdown Absolute:", "\u6b8b\u9ad8\u30c9\u30ed\u30fc\u30c0\u30a6\u30f3 (\u7d76\u5bfe):"},
    {"Balance Drawdown Maximal:", "\u6b8b\u9ad8\u30c9\u30ed\u30fc\u30c0\u30a6\u30f3 (\u6700\u5927):"},
    {"Balance Drawdown Relative:", "\u6b8b\u9ad8\u30c9\u30ed\u30fc\u30c0\u30a6\u30f3 (\u76f8\u5bfe):"},
    {"Equity Drawdown Absolute:", "\u6709\u52b9\u8a3c\u62e0\u91d1\u30c9\u30ed\u30fc\u30c0\u30a6\u30f3 (\u7d76\u5bfe):"},
    {"Equity Drawdown Maximal:", "\u6709\u52b9\u8a3c\u62e0\u91d1\u30c9\u30ed\u30fc\u30c0\u30a6\u30f3 (\u6700\u5927):"},
    {"Equity Drawdown Relative:", "\u6709\u52b9\u8a3c\u62e0\u91d1\u30c9\u30ed\u30fc\u30c0\u30a6\u30f3 (\u76f8\u5bfe):"},
    {"Profit Factor:", "\u30d7\u30ed\u30d5\u30a3\u30c3\u30c8\u30d5\u30a1\u30af\u30bf\u30fc:"},
    {"Expected Payoff:", "\u671f\u5f85\u5229\u5f97:"},
    {"Margin Level:", "\u8a3c\u62e0\u91d1\u7dad\u6301\u7387:"},
    {"Recovery Factor:", "\u30ea\u30ab\u30d0\u30ea\u30fc\u30d5\u30a1\u30af\u30bf\u30fc:"},
    {"Sharpe Ratio:", "\u30b7\u30e3\u30fc\u30d7\u30ec\u30b7\u30aa:"},
    {"Z-Score:", "Z\u30b9\u30b3\u30a2:"},
    {"Total Trades:", "\u53d6\u5f15\u6570:"},
    {"Short Trades (won %):", "\u58f2\u308a\u53d6\u5f15 (\u52dd\u7387 %):"},
    {"Long Trades (won %):", "\u8cb7\u3044\u53d6\u5f15 (\u52dd\u7387 %):"},
    {"Total Deals:", "\u7d04\u5b9a\u6570:"},
    {"Profit Trades (% of total):", "\u52dd\u3061\u53d6\u5f15 (\u5168\u4f53\u6bd4 %):"},
    {"Loss Trades (% of total):", "\u8ca0\u3051\u53d6\u5f15 (\u5168\u4f53\u6bd4 %):"},
    {"Orders", "\u6ce8\u6587"},
    {"Deals", "\u7d04\u5b9a"},
    {"Open Time", "\u767a\u6ce8\u6642\u523b"},
    {"Order", "\u6ce8\u6587"},
    {"Symbol", "\u9298\u67c4"},
    {"Type", "\u30bf\u30a4\u30d7"},
    {"Volume", "\u6570\u91cf"},
    {"Price", "\u4fa1\u683c"},
    {"S / L", "\u640d\u5207\u308a"},
    {"T / P", "\u5229\u78ba"},
    {"Time", "\u6642\u523b"},
    {"State", "\u72b6\u614b"},
    {"Comment", "\u30b3\u30e1\u30f3\u30c8"},
    {"Deal", "\u7d04\u5b9a"},
    {"Direction", "\u65b9\u5411"},
    {"Commission", "\u624b\u6570\u6599"},
    {"Swap", "\u30b9\u30ef\u30c3\u30d7"},
    {"Profit", "\u640d\u76ca"},
    {"Balance", "\u6b8b\u9ad8"},
};

// The report of tester_report_html as a terminal set to Japanese prints it:
// each label, the whole text of its element, in Japanese.
inline std::string in_japanese(std::string html) {
  for (const auto& [english, japanese] : kJapaneseLabels) {
    // The surrounding ">" and "<" restrict a match to an element's whole text: "Order" leaves
    // "Orders" alone and "Profit" leaves "Profit Factor:" alone, so the list's order does not
    // matter. A deal cell whose entire text equals a label is replaced as well. "Order" and
    // "Orders" share one translation, as do "Deal" and "Deals", so the result cannot be mapped
    // back by text alone.
    const std::string from = ">" + std::string(english) + "<", to = ">" + std::string(japanese) + "<";
    // Moving on by the length of the replacement resumes the search after the new text, so it is
    // not scanned again.
    for (size_t at = 0; (at = html.find(from, at)) != std::string::npos; at += to.size()) html.replace(at, from.size(), to);
  }
  return html;
}

// The deal rows of a terminal set to Japanese: a balance row, then a
// position opened and closed, the deal type and direction in Japanese.
inline std::vector<ReportRow> japanese_deal_rows() {
  // The type "balance" stays in English, which is what append_orders looks for when it skips the
  // row. The last balance follows from the others: 3 000.00 + 1 206.00 - 1.25 = 4 204.75, with the
  // swap counted in. Amounts above a thousand also exercise the space as separator.
  return {
      {"2024.01.01 00:00:00", "1", "", "balance", "", "", "", "", "0.00", "0.00", "3 000.00", "3 000.00", ""},
      {"2024.01.08 04:30:00", "2", "XAUUSD", "\u58f2\u308a", "\u30a4\u30f3", "0.03", "2042.46", "2", "0.00", "0.00",
       "0.00", "3 000.00", ""},
      {"2024.01.08 05:02:38", "3", "XAUUSD", "\u8cb7\u3044", "\u30a2\u30a6\u30c8", "0.03", "2040.46", "2", "0.00",
       "-1.25", "1 206.00", "4 204.75", ""},
  };
}

// The bytes of a real report: "\n" as CRLF, UTF-16LE after FF FE.
inline std::string real_shape_bytes(std::string_view utf8) {
  std::string crlf;
  // The extra sixteenth is room for the added carriage returns, enough for lines averaging 16
  // bytes or more; with shorter lines the string simply grows.
  crlf.reserve(utf8.size() + utf8.size() / 16);
  for (char c : utf8) {
    // Each line feed gets a carriage return without a look at the byte before it, so the input
    // must use bare "\n"; text already in CRLF would end up with two. Working byte by byte is
    // sound in UTF-8, where 0x0A does not occur inside a multi-byte character.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The mark is joined on after the conversion because FF FE is not valid UTF-8 and could not pass
  // through it. "a\n" comes out as FF FE 61 00 0D 00 0A 00.
  return "\xFF\xFE" + utf8_to_utf16le(crlf);
}

}  // namespace pellonex::testing
