// The tester report reader: an HTML report or an Excel 2003 XML spreadsheet
// in, the run's Metrics and deal list out, written into the run's report
// folder as metrics.json, deals.json and deals.csv.
//
// Use from the backtest pipeline:
//
//   analytics::ReportExtractor extractor;
//   analytics::ExtractionResult r = extractor.extract(report_path, report_dir);
//   // r.deals -> DealAnalyzer::analyze, r.metrics -> the registry row
//
// Both readers work on the report's text with regular expressions (RE2,
// compiled once per process, Unicode-aware classes), not with an HTML or XML
// parser, so their tolerance of odd markup is part of their contract.
#pragma once

#include "models/deal.h"
#include "models/metrics.h"
#include "support/fs.h"

#include <string>
#include <string_view>
#include <vector>

namespace pellonex::analytics {

struct ExtractionResult {
  std::vector<Deal> deals;   // in report order
  std::string metrics_path;  // <output_dir>/metrics.json
  std::string csv_path;      // <output_dir>/deals.csv
  std::string json_path;     // <output_dir>/deals.json
  Metrics metrics;
};

class ReportExtractor {
 public:
  // Reads the report at report_path, creates output_dir (and its parents)
  // when missing and writes metrics.json, deals.json and deals.csv into it.
  //
  // The reader: XML when the path ends with ".xml" (case counts), or when the
  // file's first 512 bytes hold "<?xml" or "Workbook"; HTML otherwise.
  //
  // Throws Error with:
  //   the OS's message                   the report cannot be read, or the
  //                                      folder or a file cannot be written
  //                                      (files already written stay)
  //   "{path} is not a regular file",    the report is a FIFO, a device, ...,
  //   "{path} changed while it was       or another program rewrote it during
  //   being read"                        the read (read_file_text); nothing
  //                                      written
  //   "Tester report is not in English: ..."
  //                                      an HTML report of a terminal set to
  //                                      another language (the tester's two
  //                                      tables with a deal row, and none of
  //                                      the English labels); nothing written
  //   "No metrics found in HTML report"  any other HTML report without a
  //                                      readable Total Trades count of 0 or
  //                                      more; nothing written
  //   "Regex error: {}"                  a deal-table pattern did not compile
  // A missing deal table is no failure: the files hold an empty deal list.
  // An XML report's metrics are all zero unless its text holds the HTML
  // summary rows.
  ExtractionResult extract(const std::string& report_path, const std::string& output_dir) const;
  // The same for a report already read (read_file_text with the byte-order
  // mark kept), which is not read again; `report_path` still chooses the
  // reader.
  ExtractionResult extract(FileText report, const std::string& report_path, const std::string& output_dir) const;

  // The file's text: UTF-16LE after FF FE, UTF-16BE after FE FF (the mark
  // itself decodes to U+FEFF, an odd last byte is dropped), UTF-8 otherwise;
  // invalid sequences become U+FFFD. Throws Error as read_file_text does.
  static std::string read_text(const std::string& path);

  // Removes every tag ("<" + one or more non-">" + ">", across lines) and
  // trims Unicode white space. Character references stay as they are.
  static std::string strip_tags(std::string_view text);
  // strip_tags, then every "," removed: the text of one table cell.
  static std::string clean_cell(std::string_view cell_html);

  // The deal table of an HTML report. The table starts after its header row
  // (the row whose cells include Time, Deal, Type and Direction); rows and
  // cells may span lines. Rows with fewer than 3 cells, an empty first cell,
  // or "balance"/"credit" among their first five cells are skipped; cells
  // map by position onto the fourteen Deal fields. Numbers read as decimal
  // text, a space between two digits being a thousands separator; an
  // unreadable number is 0.0. No header row gives no deals.
  static std::vector<Deal> parse_deals_html(std::string_view text);

  // The deal rows of an Excel 2003 XML report (each Row on one line). The
  // first row whose joined cells contain "time", "type" or "volume" names
  // the columns (a "Direction" column is the entry); every other row with a
  // non-empty first cell is a deal. Deals carry no magic.
  static std::vector<Deal> parse_deals_xml(std::string_view text);
};

}  // namespace pellonex::analytics
