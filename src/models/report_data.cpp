#include "models/report_data.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/numbers.h"
#include "support/paths.h"
#include "support/text.h"

namespace pellonex {
namespace {

double csv_float(std::string_view field) { return parse_f64(field).value_or(0.0); }

}  // namespace

std::vector<Deal> parse_deals_csv(std::string_view text) {
  std::vector<Deal> deals;
  const std::vector<std::string_view> rows = lines(text);
  std::vector<std::string_view> fields;  // reused: one allocation for the whole file
  // The first line is the header, whatever it holds.
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::string_view line = rows[r];
    // No quote handling: the extractor never writes a comma inside a field.
    fields.clear();
    for (size_t from = 0;;) {
      size_t comma = line.find(',', from);
      if (comma == std::string_view::npos) {
        fields.push_back(line.substr(from));
        break;
      }
      fields.push_back(line.substr(from, comma - from));
      from = comma + 1;
    }
    if (fields.size() < 12) continue;
    Deal d;
    d.time = fields[0];
    d.deal = fields[1];
    d.symbol = fields[2];
    d.deal_type = fields[3];
    d.entry = fields[4];
    d.volume = csv_float(fields[5]);
    d.price = csv_float(fields[6]);
    d.order = fields[7];
    d.commission = csv_float(fields[8]);
    d.swap = csv_float(fields[9]);
    d.profit = csv_float(fields[10]);
    d.balance = csv_float(fields[11]);
    // deals.csv writes every comment in quotes, so a deal without one reads
    // back as the two quote characters; that field is the empty comment.
    // Other comments keep their quotes as written.
    if (fields.size() >= 13 && fields[12] != "\"\"") d.comment = fields[12];
    if (fields.size() >= 14) d.magic = std::string(fields[13]);
    deals.push_back(std::move(d));
  }
  return deals;
}

ReportData load_report_data(const std::string& report_dir) {
  std::string csv_path = path_join(report_dir, "deals.csv");
  std::string metrics_path = path_join(report_dir, "metrics.json");
  if (!path_exists(csv_path)) fail("deals.csv not found in {}", report_dir);
  ReportData data;
  data.deals = parse_deals_csv(read_utf8_file(csv_path));
  if (path_exists(metrics_path)) data.metrics = Metrics::from_json(read_utf8_file(metrics_path));
  return data;
}

}  // namespace pellonex
