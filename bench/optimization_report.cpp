// Parse time of long genetic optimizations' reports: an HTML table and an
// Excel 2003 spreadsheet of N passes with 20 inputs each (UTF-16LE with a
// byte-order mark, as the terminal writes them), then get_optimization_results
// on the spreadsheet. Usage: build/bench/optimization_report [passes]
#include "optimization/parser.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "tools/handlers/mod.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kInputs = 20;

std::string html_report(int passes) {
  std::string out = "<html><body><table>\r\n<tr><td>Pass</td><td>Profit</td><td>Total trades</td>"
                    "<td>Profit Factor</td><td>Expected Payoff</td><td>Max Drawdown</td>";
  for (int k = 0; k < kInputs; ++k) out += fmt::format("<td>Input{}</td>", k);
  out += "</tr>\r\n";
  for (int i = 1; i <= passes; ++i) {
    out += fmt::format("<tr bgcolor=\"#F7F7F7\"><td>{}</td><td>{} {:03}.{:02}</td><td>{}</td><td>{:.2f}</td>"
                       "<td>{:.2f}</td><td>{:.2f}%</td>",
                       i, i % 9 + 1, i % 1000, i % 100, i % 400, 1.0 + (i % 50) / 10.0, (i % 300) / 7.0,
                       (i % 40) / 3.0);
    for (int k = 0; k < kInputs; ++k) out += fmt::format("<td>{}</td>", (i * (k + 3)) % 97);
    out += "</tr>\r\n";
  }
  return out + "</table></body></html>\r\n";
}

std::string xml_report(int passes) {
  auto cell = [](const std::string& v) { return "<Cell><Data ss:Type=\"Number\">" + v + "</Data></Cell>\r\n"; };
  std::string out =
      "<?xml version=\"1.0\"?>\r\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
      "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\r\n<Worksheet><Table>\r\n<Row>\r\n";
  for (const char* h : {"Pass", "Result", "Profit", "Expected Payoff", "Profit Factor", "Recovery Factor",
                        "Sharpe Ratio", "Custom", "Equity DD %", "Trades"})
    out += cell(h);
  for (int k = 0; k < kInputs; ++k) out += cell(fmt::format("Input{}", k));
  out += "</Row>\r\n";
  for (int i = 1; i <= passes; ++i) {
    out += "<Row>\r\n";
    out += cell(std::to_string(i)) + cell(fmt::format("{:.2f}", 10000 + i * 0.37)) +
           cell(fmt::format("{:.2f}", i * 0.37)) + cell(fmt::format("{:.6f}", (i % 300) / 7.0)) +
           cell(fmt::format("{:.6f}", 1.0 + (i % 50) / 10.0)) + cell("1.5") + cell(fmt::format("{:.6f}", (i % 77) / 9.0)) +
           cell("0") + cell(fmt::format("{:.4f}", (i % 40) / 3.0)) + cell(std::to_string(i % 400));
    for (int k = 0; k < kInputs; ++k) out += cell(std::to_string((i * (k + 3)) % 97));
    out += "</Row>\r\n";
  }
  return out + "</Table></Worksheet></Workbook>\r\n";
}

template <typename F>
double best_of_three(F&& f) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using pellonex::optimization::OptimizationParser;
  const int passes = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::string dir = fmt::format("/tmp/pellonex-bench-opt-{}", ::getpid());
  pellonex::create_dir_all(dir);
  const std::string html = dir + "/report.htm";
  const std::string xml = dir + "/report.htm.xml";
  pellonex::write_file(html, "\xFF\xFE" + pellonex::utf8_to_utf16le(html_report(passes)));
  pellonex::write_file(xml, "\xFF\xFE" + pellonex::utf8_to_utf16le(xml_report(passes)));

  for (const auto& [name, path] : {std::pair{"html", html}, std::pair{"xml", xml}}) {
    size_t count = 0;
    const double s = best_of_three([&] { count = OptimizationParser::parse_file(path).size(); });
    std::printf("%-4s %7d passes  %6.1f MB  parse %7.1f ms  (%zu passes read)\n", name, passes,
                *pellonex::file_size(path) / 1048576.0, s * 1000, count);
  }
  const double tool = best_of_three([&] {
    pellonex::tools::handlers::ToolHandler::handle("get_optimization_results", {{"file", xml}, {"top", 30}},
                                                   pellonex::Config{});
  });
  std::printf("get_optimization_results on the xml report: %.1f ms\n", tool * 1000);
  pellonex::remove_all(dir);
  return 0;
}
