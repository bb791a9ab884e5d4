// Throughput of the strict JSON reader on a deals.json-sized document
// (100,000 deal records, about 25 MB), next to nlohmann's own parser.
#include "support/json.h"
#include "support/json_reader.h"

#include <chrono>
#include <cstdio>
#include <string>

// Builds the records in memory, dumps them once to indented text, and has both parsers read that
// same string through one timing lambda, so building and dumping stay outside the measured time.
int main() {
  using Clock = std::chrono::steady_clock;
  pellonex::OrderedJson deals = pellonex::OrderedJson::array();
  for (int i = 0; i < 100000; ++i) {
    pellonex::OrderedJson d;
    d["time"] = "2024.01.02 10:00:" + std::to_string(i % 60);
    d["deal"] = std::to_string(1000000 + i);
    d["symbol"] = "XAUUSD";
    d["type"] = i % 2 ? "buy" : "sell";
    d["entry"] = i % 2 ? "in" : "out";
    d["volume"] = 0.01 * (i % 7 + 1);
    d["price"] = 2034.55 + i * 0.01;
    d["order"] = std::to_string(2000000 + i);
    d["commission"] = -0.07;
    d["swap"] = 0.0;
    // Runs through five values from -24.68 to 24.68: i = 0 gives -24.68 and i = 2 gives zero.
    d["profit"] = (i % 5 - 2) * 12.34;
    d["balance"] = 10000.0 + i * 1.5;
    d["comment"] = "layer " + std::to_string(i % 4) + " \u00e9";
    d["magic"] = 123456;
    deals.push_back(std::move(d));
  }
  const std::string text = pellonex::dump_pretty(deals);
  const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);

  auto time_it = [&](const char* name, auto&& read) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      auto t0 = Clock::now();
      auto v = read();
      // The clock is read while v is still alive, so freeing the parsed tree is not counted.
      double s = std::chrono::duration<double>(Clock::now() - t0).count();
      // Must match the loop count above; a mismatch is printed but the runs go on.
      if (v.size() != 100000) std::printf("wrong size\n");
      if (s < best) best = s;
    }
    // best is in seconds: 0.1 for 25 MB prints 100.0 ms and 250.0 MB/s.
    std::printf("%-22s %8.1f ms  %7.1f MB/s\n", name, best * 1000.0, mb / best);
  };
  std::printf("document: %.1f MB\n", mb);
  time_it("read_json", [&] { return pellonex::read_json(text); });
  time_it("nlohmann::json::parse", [&] { return pellonex::Json::parse(text); });
  return 0;
}
