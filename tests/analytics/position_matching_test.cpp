// Pairing opening and closing deals into positions: by shared order text,
// and, where every deal has its own order ticket as in the tester's
// reports, by symbol, opposite direction and age; closed by volume.
#include "analytics/position_matching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace pellonex::analytics {
namespace {

// One deal as a test table writes it. The rows are brace lists filled in field order, so a new
// field belongs at the end. A row may stop after its order, which leaves profit at 0.0. On a
// closing that means breakeven and yields no match, so each closing expected to match states a
// profit.
struct Row {
  std::string deal;  // ticket, to name the deal in the expectations
  std::string type;
  std::string entry;
  double volume = 0.1;
  std::string order;
  double profit = 0.0;
  std::string symbol = "XAUUSD";
  // Rows without a time all share this one, so among them the older position is the one listed
  // earlier, not one with an earlier clock time.
  std::string time = "2024.01.08 10:00:00";
};

// Builds the deals in row order, which the age rule relies on. Tests keep the result in a local
// for as long as they read the matches, whose opening and closing are reached by dereferencing.
std::vector<Deal> deals_of(const std::vector<Row>& rows) {
  std::vector<Deal> deals;
  for (const Row& r : rows) {
    Deal d;
    d.deal = r.deal;
    d.deal_type = r.type;
    d.entry = r.entry;
    d.volume = r.volume;
    d.order = r.order;
    d.profit = r.profit;
    d.symbol = r.symbol;
    d.time = r.time;
    deals.push_back(std::move(d));
  }
  return deals;
}

// (opening ticket, closing ticket) of each match, in order.
using Tickets = std::vector<std::pair<std::string, std::string>>;

// Reduces matches to ticket pairs and keeps their order, so a comparison also checks the sequence
// in which positions were closed. An opening closed in parts shows up once per matched part.
Tickets tickets(const std::vector<MatchedPosition>& matches) {
  Tickets out;
  for (const MatchedPosition& m : matches) out.emplace_back(m.opening->deal, m.closing->deal);
  return out;
}

// Each case isolates one rule for choosing the position to close. In the equal-volume case, deal 5
// (0.01) takes 4 although buy 3 is older, because 4 has exactly 0.01. Deal 7 (0.02) then finds no
// equal volume and falls back to the oldest buy, 3.
TEST(MatchPositions, PairsByOrderTextThenByTheOldestOppositePosition) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    // Opening ticket first. Closings that find no position, or that break even, are simply absent
    // from the list.
    Tickets expected;
  } cases[] = {
      {"each deal its own ticket: a buy closes a sell",
       {{"2", "sell", "in", 0.03, "2"}, {"3", "buy", "out", 0.03, "3", 6.0}},
       {{"2", "3"}}},
      {"the oldest open position first",
       {{"2", "sell", "in", 0.03, "2"},
        {"3", "sell", "in", 0.03, "3"},
        {"4", "buy", "out", 0.03, "4", -10.59},
        {"5", "buy", "out", 0.03, "5", 16.8}},
       {{"2", "4"}, {"3", "5"}}},
      {"one of equal volume before an older one",
       {{"2", "sell", "in", 0.03, "2"},
        {"3", "buy", "in", 0.03, "3"},
        {"4", "buy", "in", 0.01, "4"},
        {"5", "sell", "out", 0.01, "5", 1.32},
        {"6", "buy", "out", 0.03, "6", 6.03},
        {"7", "sell", "out", 0.02, "7", 2.0}},  // no equal volume left: the oldest
       {{"4", "5"}, {"2", "6"}, {"3", "7"}}},
      {"letter case of the type does not matter; in/out closes",
       {{"2", "Sell", "in", 0.1, "2"}, {"3", "BUY", "in/out", 0.1, "3", 1.0}},
       {{"2", "3"}}},
      {"never the same direction, another symbol or a deal of another type",
       {{"2", "buy", "in", 0.1, "2"},
        {"3", "buy", "out", 0.1, "3", 1.0},
        {"4", "sell", "out", 0.1, "4", 1.0, "EURUSD"},
        {"5", "balance", "out", 0.1, "5", 1.0}},
       {}},
      {"the order text comes first",
       {{"2", "sell", "in", 0.1, "2"}, {"3", "sell", "in", 0.1, "3"}, {"4", "buy", "out", 0.1, "3", 1.0}},
       {{"3", "4"}}},
      {"a position ended by its order is not ended again",
       {{"2", "sell", "in", 0.1, "2"}, {"3", "buy", "out", 0.1, "2", 1.0}, {"4", "buy", "out", 0.1, "4", 1.0}},
       {{"2", "3"}}},
      {"a position ended by age is no longer under its order",
       {{"2", "sell", "in", 0.1, "2"}, {"3", "buy", "out", 0.1, "3", 1.0}, {"4", "buy", "out", 0.1, "2", 1.0}},
       {{"2", "3"}}},
      {"an opening replaced under its order is gone",
       {{"2", "sell", "in", 0.1, "7"}, {"3", "sell", "in", 0.1, "7"}, {"4", "buy", "out", 0.1, "4", 1.0}},
       {{"3", "4"}}},
      {"a breakeven closing ends its position without a match",
       {{"2", "sell", "in", 0.1, "2"},
        {"3", "buy", "out", 0.1, "3", 0.0},
        {"4", "sell", "in", 0.1, "4"},
        {"5", "buy", "out", 0.1, "5", 5.0}},
       {{"4", "5"}}},
      {"a closing without profit under a shared order leaves the position waiting",
       {{"2", "sell", "in", 0.1, "2"}, {"3", "buy", "out", 0.1, "2", 0.0}, {"4", "buy", "out", 0.1, "2", 5.0}},
       {{"2", "4"}}},
  };
  for (const auto& c : cases) {
    const std::vector<Deal> deals = deals_of(c.rows);
    // Both time modes must give the same pairs here, since every row carries the readable default
    // time.
    EXPECT_EQ(tickets(match_positions(deals, PairingTimes::kAny)), c.expected) << c.name;
    EXPECT_EQ(tickets(match_positions(deals, PairingTimes::kReadable)), c.expected) << c.name;
  }
}

// Follows the volume left in a position through partial, oversized and unreadable closings. In the
// case of inexact lots, seven closings of 0.1 must use up 0.7 even if the subtraction in doubles
// leaves a tiny rest. Buy 10 has 0.2 on purpose: closing 11 (0.1) then finds no equal volume and
// goes to the oldest buy, so a leftover of 2 would be matched instead of 10.
TEST(MatchPositions, ClosesPositionsByVolume) {
  // Stands for an unreadable volume. NaN compares unequal to everything, itself included, so such
  // a deal cannot be paired by equal volume and no remainder can be worked out from it.
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<Row> rows;
    Tickets expected;
  } cases[] = {
      {"two partial closes of one position",
       {{"2", "sell", "in", 0.3, "2"}, {"3", "buy", "out", 0.1, "3", 1.0}, {"4", "buy", "out", 0.2, "4", 2.0}},
       {{"2", "3"}, {"2", "4"}}},
      {"three partial closes, then the position is gone",
       {{"2", "buy", "in", 0.3, "2"},
        {"3", "sell", "out", 0.1, "3", 1.0},
        {"4", "sell", "out", 0.1, "4", -1.0},
        {"5", "sell", "out", 0.1, "5", 2.0},
        {"6", "sell", "out", 0.1, "6", 2.0}},
       {{"2", "3"}, {"2", "4"}, {"2", "5"}}},
      {"partial closes under a shared order text",
       {{"2", "sell", "in", 0.3, "A"}, {"3", "buy", "out", 0.1, "A", 1.0}, {"4", "buy", "out", 0.2, "A", 2.0}},
       {{"2", "3"}, {"2", "4"}}},
      {"a closing deal larger than the oldest position goes on to the next",
       {{"2", "sell", "in", 0.1, "2"},
        {"3", "sell", "in", 0.2, "3"},
        {"4", "buy", "out", 0.25, "4", 5.0},  // all of 2 and 0.15 of 3: one match, with 2
        {"5", "buy", "out", 0.05, "5", 1.0},  // what is left of 3
        {"6", "buy", "out", 0.1, "6", 1.0}},  // nothing open any more
       {{"2", "4"}, {"3", "5"}}},
      {"volume beyond every open position goes nowhere",
       {{"2", "sell", "in", 0.1, "2"},
        {"3", "buy", "out", 0.3, "3", 1.0},
        {"4", "sell", "in", 0.1, "4"},
        {"5", "buy", "out", 0.1, "5", 1.0}},
       {{"2", "3"}, {"4", "5"}}},
      {"of two positions with the same volume left, the older",
       {{"2", "buy", "in", 0.3, "2"},
        {"3", "buy", "in", 0.1, "3"},
        {"4", "sell", "out", 0.2, "4", 1.0},  // no 0.2 open: the oldest, 0.1 of it left
        {"5", "sell", "out", 0.1, "5", 1.0},
        {"6", "sell", "out", 0.1, "6", 1.0}},
       {{"2", "4"}, {"2", "5"}, {"3", "6"}}},
      {"lots that do not add up exactly as doubles still close the position",
       {{"2", "buy", "in", 0.7, "2"},
        {"3", "sell", "out", 0.1, "3", 1.0},
        {"4", "sell", "out", 0.1, "4", 1.0},
        {"5", "sell", "out", 0.1, "5", 1.0},
        {"6", "sell", "out", 0.1, "6", 1.0},
        {"7", "sell", "out", 0.1, "7", 1.0},
        {"8", "sell", "out", 0.1, "8", 1.0},
        {"9", "sell", "out", 0.1, "9", 1.0},
        {"10", "buy", "in", 0.2, "10"},
        {"11", "sell", "out", 0.1, "11", 1.0}},
       {{"2", "3"}, {"2", "4"}, {"2", "5"}, {"2", "6"}, {"2", "7"}, {"2", "8"}, {"2", "9"}, {"10", "11"}}},
      {"a breakeven partial close takes its volume without a match",
       {{"2", "sell", "in", 0.3, "2"},
        {"3", "buy", "out", 0.1, "3", 0.0},
        {"4", "buy", "out", 0.2, "4", 5.0},
        {"5", "buy", "out", 0.1, "5", 1.0}},
       {{"2", "4"}}},
      {"a position of unreadable volume is closed whole by its first closing",
       {{"2", "sell", "in", nan, "2"}, {"3", "buy", "out", 0.1, "3", 1.0}, {"4", "buy", "out", 0.1, "4", 1.0}},
       {{"2", "3"}}},
      {"a closing of unreadable volume closes one position whole",
       {{"2", "sell", "in", 0.3, "2"},
        {"3", "sell", "in", 0.1, "3"},
        {"4", "buy", "out", nan, "4", 1.0},
        {"5", "buy", "out", 0.2, "5", 1.0}},
       {{"2", "4"}, {"3", "5"}}},
  };
  for (const auto& c : cases) {
    const std::vector<Deal> deals = deals_of(c.rows);
    // The case name is printed on failure, because the loop would otherwise give the same source
    // position for every case.
    EXPECT_EQ(tickets(match_positions(deals, PairingTimes::kAny)), c.expected) << c.name;
    EXPECT_EQ(tickets(match_positions(deals, PairingTimes::kReadable)), c.expected) << c.name;
  }
}

// Opening 2 comes first but has an unreadable time. With kAny it is still the oldest position and
// takes the closing; with kReadable it is passed over and the closing goes to 3.
TEST(MatchPositions, UnreadableTimesTakePartOnlyWhenAnyTimeIsAccepted) {
  const std::vector<Deal> deals = deals_of({
      {"2", "sell", "in", 0.1, "2", 0.0, "XAUUSD", "not a time"},
      {"3", "sell", "in", 0.1, "3", 0.0, "XAUUSD", "2024.01.08 10:00:00"},
      {"4", "buy", "out", 0.1, "4", 1.0, "XAUUSD", "2024.01.08 10:30:15"},
  });
  const auto any = match_positions(deals, PairingTimes::kAny);
  EXPECT_EQ(tickets(any), (Tickets{{"2", "4"}}));
  // The match is made without an opening time, so code that computes a duration has to test
  // opened_at before dereferencing it.
  EXPECT_FALSE(any[0].opened_at);
  // 2024.01.08 10:30:15 taken as UTC: midnight is 1704672000, and 10 h 30 min 15 s adds 37815
  // seconds.
  EXPECT_EQ(any[0].closed_at, 1704709815);

  const auto readable = match_positions(deals, PairingTimes::kReadable);
  EXPECT_EQ(tickets(readable), (Tickets{{"3", "4"}}));
  // From 10:00:00 to 10:30:15 is 30 * 60 + 15 = 1815 seconds. Both times are present in this mode,
  // as positions without a readable time are left out.
  EXPECT_EQ(*readable[0].closed_at - *readable[0].opened_at, 1815);
}

// Direction alternates with i % 2 and volume cycles with i % 5, giving ten combinations of 50
// openings each per symbol. Many candidates therefore share direction and volume, and age has to
// decide between them.
TEST(MatchPositions, ManyOverlappingPositionsOfTwoSymbols) {
  // Hundreds of positions open at once on two symbols, closed newest-volume
  // first: every closing finds the oldest open one of its volume.
  std::vector<Row> rows;
  const int n = 500;
  // Raised before use, so openings get tickets 2 to 1001: for a given i, XAUUSD has 2 + 2i and
  // EURUSD 3 + 2i. Closings continue from 1002.
  int ticket = 1;
  for (int i = 0; i < n; ++i)
    for (const char* symbol : {"XAUUSD", "EURUSD"}) {
      const std::string t = std::to_string(++ticket);
      rows.push_back({t, i % 2 ? "sell" : "buy", "in", 0.01 * (1 + i % 5), t, 0.0, symbol});
    }
  // Runs backwards and swaps the symbols, so closings do not arrive in the order of the openings.
  // The type is the opposite of the one the same i opened with, which gives each combination as
  // many closings as openings.
  for (int i = n - 1; i >= 0; --i)
    for (const char* symbol : {"EURUSD", "XAUUSD"}) {
      const std::string t = std::to_string(++ticket);
      rows.push_back({t, i % 2 ? "buy" : "sell", "out", 0.01 * (1 + i % 5), t, 1.0, symbol});
    }
  const std::vector<Deal> deals = deals_of(rows);
  const auto matches = match_positions(deals, PairingTimes::kAny);
  // Stops the test on a wrong count, since matches[0] is read further down.
  ASSERT_EQ(matches.size(), static_cast<size_t>(2 * n));
  // Indexed directly by opening ticket. The highest is 2n + 1 = 1001, hence 2n + 2 slots; 0 and 1
  // stay unused.
  std::vector<int> opened_by(static_cast<size_t>(2 * n + 2), 0);
  for (const MatchedPosition& m : matches) {
    EXPECT_EQ(m.opening->symbol, m.closing->symbol);
    // Exact comparison of doubles holds here because both loops compute the volume with the same
    // expression.
    EXPECT_EQ(m.opening->volume, m.closing->volume);
    EXPECT_NE(m.opening->deal_type, m.closing->deal_type);
    ++opened_by[static_cast<size_t>(std::stoi(m.opening->deal))];
  }
  // Exactly one match per opening: a 0 would be a position never closed, a 2 one closed twice.
  for (size_t t = 2; t < opened_by.size(); ++t) EXPECT_EQ(opened_by[t], 1) << "opening " << t;
  // The first closing (EURUSD, i = n - 1: a buy of volume 0.05 closing a
  // sell) takes the oldest EURUSD sell of 0.05 (i = 9).
  EXPECT_EQ(matches[0].opening->deal, "21");
}

}  // namespace
}  // namespace pellonex::analytics
