// One row of a tester report's deal list, the closing-deal rule every
// analytic shares, the shared analytic records that sit beside it, and the
// deals.json / deals.csv forms of a report folder.
#pragma once

#include "support/json.h"
#include "support/json_stream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex {

struct Deal {
  std::string time;       // as the report shows it: "2024.01.02 10:00:00"
  std::string deal;       // deal ticket
  std::string symbol;
  std::string deal_type;  // "type" in deals.json and deals.csv: buy, sell, balance, ...
  std::string entry;      // in, out, in/out, ...
  double volume = 0.0;
  double price = 0.0;
  std::string order;      // pairs an opening with a closing deal
  double commission = 0.0;
  double swap = 0.0;
  double profit = 0.0;
  double balance = 0.0;   // account balance after the deal
  std::string comment;
  std::optional<std::string> magic;

  bool operator==(const Deal&) const = default;
};

// The entry, lower-cased, contains "out" (so in/out closes too).
bool is_closing_deal(const Deal& deal);
// A closing deal whose profit is not 0.0 (NaN counts as not zero).
bool is_closed_deal(const Deal& deal);
// The entry, lower-cased, contains "in" and not "out".
bool is_opening_deal(const Deal& deal);

// Whether `text`, lower-cased with the Unicode mapping, contains the
// lower-case ASCII `needle`; allocation-free for ASCII text.
bool lower_contains(std::string_view text, std::string_view needle);

// ---- Shared analytic records (their JSON keys are the field names) ----

struct MonthlyPnl {
  std::string month;  // "%Y-%m"
  double pnl = 0.0;   // round2 of the month's summed profit
  std::int32_t trades = 0;
  bool green = false;  // the unrounded sum is >= 0
  bool operator==(const MonthlyPnl&) const = default;
};

struct DrawdownEvent {
  double peak_dd_pct = 0.0;
  std::string start_date;
  std::string end_date;                      // date of the deepest point
  std::optional<std::string> recovery_date;  // none: lasted to the end
  std::optional<std::int32_t> recovery_days;
  std::int32_t duration_days = 0;  // start to deepest point
  std::string cause = "unknown";
  bool operator==(const DrawdownEvent&) const = default;
};

struct LossSequence {
  std::int32_t length = 0;
  double total_loss = 0.0;
  std::string start;
  std::string end;
  bool operator==(const LossSequence&) const = default;
};

// An opening deal matched with its closing deal; all but hold_minutes and
// layer come from the closing deal.
struct PositionPair {
  std::string time;
  std::string deal_type;
  double profit = 0.0;
  double volume = 0.0;
  std::int32_t layer = 0;
  std::optional<double> hold_minutes;
  std::string comment;
  std::string magic;  // "" when the closing deal has none
  std::string order;
  bool operator==(const PositionPair&) const = default;
};

// Field visitors: the one place where each record's keys and their order are
// decided. `f(key, value)` is called once per field in declared order.
template <typename F>
void visit_fields(const Deal& d, F&& f) {
  f("time", d.time);
  f("deal", d.deal);
  f("symbol", d.symbol);
  f("type", d.deal_type);
  f("entry", d.entry);
  f("volume", d.volume);
  f("price", d.price);
  f("order", d.order);
  f("commission", d.commission);
  f("swap", d.swap);
  f("profit", d.profit);
  f("balance", d.balance);
  f("comment", d.comment);
  f("magic", d.magic);
}

template <typename F>
void visit_fields(const MonthlyPnl& r, F&& f) {
  f("month", r.month);
  f("pnl", r.pnl);
  f("trades", r.trades);
  f("green", r.green);
}

template <typename F>
void visit_fields(const DrawdownEvent& r, F&& f) {
  f("peak_dd_pct", r.peak_dd_pct);
  f("start_date", r.start_date);
  f("end_date", r.end_date);
  f("recovery_date", r.recovery_date);
  f("recovery_days", r.recovery_days);
  f("duration_days", r.duration_days);
  f("cause", r.cause);
}

template <typename F>
void visit_fields(const LossSequence& r, F&& f) {
  f("length", r.length);
  f("total_loss", r.total_loss);
  f("start", r.start);
  f("end", r.end);
}

template <typename F>
void visit_fields(const PositionPair& r, F&& f) {
  f("time", r.time);
  f("deal_type", r.deal_type);
  f("profit", r.profit);
  f("volume", r.volume);
  f("layer", r.layer);
  f("hold_minutes", r.hold_minutes);
  f("comment", r.comment);
  f("magic", r.magic);
  f("order", r.order);
}

// A record as a JSON object through its visitor: `Json` (keys sorted, for
// tool answers) or `OrderedJson` (declared order). Optional fields give null.
template <typename J, typename R>
J record_json(const R& record) {
  J j = J::object();
  visit_fields(record, [&](const char* key, const auto& value) {
    using V = std::decay_t<decltype(value)>;
    if constexpr (requires { value.has_value(); typename V::value_type; }) {
      j[key] = value ? J(*value) : J(nullptr);
    } else {
      j[key] = value;
    }
  });
  return j;
}

// A record as one object of a pretty stream, keys in declared order.
template <typename R>
void write_record(PrettyJsonStream& w, const R& record) {
  w.begin_object();
  visit_fields(record, [&](const char* key, const auto& value) { w.member(key, value); });
  w.end_object();
}

// ---- deals.json and deals.csv ----

// deals.json: the pretty array of the deals, "[]" when empty, no final line feed.
std::string deals_json(const std::vector<Deal>& deals);
// The same bytes streamed into `path` (created or truncated) in pieces.
void write_deals_json(const std::string& path, const std::vector<Deal>& deals);

// The header line of deals.csv, line feed included.
inline constexpr std::string_view kDealsCsvHeader =
    "time,deal,symbol,type,entry,volume,price,order,commission,swap,profit,balance,comment\n";
// One deals.csv line: texts as they are, floats in text form, the comment
// quoted with inner quotes doubled; no magic column.
void append_deal_csv_line(std::string& out, const Deal& deal);
std::string deals_csv(const std::vector<Deal>& deals);
void write_deals_csv(const std::string& path, const std::vector<Deal>& deals);

}  // namespace pellonex
