#include "analytics/position_matching.h"

#include "analytics/analyze.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <queue>
#include <string_view>
#include <unordered_map>

namespace pellonex::analytics {
namespace {

enum Side : std::uint8_t { kBuy = 0, kSell = 1 };

std::optional<Side> side_of(const Deal& d) {
  if (lower_equals(d.deal_type, "buy")) return kBuy;
  if (lower_equals(d.deal_type, "sell")) return kSell;
  return std::nullopt;
}

Side opposite(Side s) { return s == kBuy ? kSell : kBuy; }

// Volumes are counted in whole hundred-millionths of a lot. Reports print
// lots with two or three decimals, and the double read from such a text is
// off by far less than half a unit, so rounding to units makes equal lots
// equal and lets partial closes subtract exactly: 0.3 less 0.1 and 0.1
// leaves 0.1, where the doubles leave 0.09999999999999998 and the position
// would never close. No lot step is finer than a unit.
constexpr double kUnitsPerLot = 1e8;
// Far above any real trade and well inside 64-bit units.
constexpr double kLargestMeasuredLots = 1e10;

// None for a volume that is not a positive number of lots (NaN included).
std::optional<std::int64_t> lot_units(double volume) {
  if (!(volume > 0.0 && volume < kLargestMeasuredLots)) return std::nullopt;
  const std::int64_t units = std::llround(volume * kUnitsPerLot);
  if (units <= 0) return std::nullopt;
  return units;
}

struct DirectionQueues;

struct Position {
  const Deal* deal = nullptr;
  std::optional<std::int64_t> opened_at;
  std::optional<std::int64_t> left;  // volume units not closed yet; none when not measured
  DirectionQueues* queues = nullptr;  // of its symbol and direction; none for another deal type
  bool open = true;
};

// Positions in the order they were opened. Closed ones are dropped when they
// reach the front, so finding the oldest open one is amortised constant time.
class OpeningQueue {
 public:
  void push(std::uint32_t position) { items_.push_back(position); }
  std::optional<std::uint32_t> oldest_open(const std::vector<Position>& positions) {
    while (head_ < items_.size() && !positions[items_[head_]].open) ++head_;
    if (head_ == items_.size()) return std::nullopt;
    return items_[head_];
  }

 private:
  std::vector<std::uint32_t> items_;
  size_t head_ = 0;
};

// Positions with one volume left, oldest (lowest index) first. A partial
// close files a position again under what is left of it, so it can arrive
// after younger ones: a heap keeps the age order. Entries of closed
// positions, or of positions with another volume left by now, are dropped
// when they reach the top.
class VolumeQueue {
 public:
  void push(std::uint32_t position) { heap_.push(position); }
  std::optional<std::uint32_t> oldest_open(const std::vector<Position>& positions, std::int64_t volume) {
    while (!heap_.empty() && !(positions[heap_.top()].open && positions[heap_.top()].left == volume)) heap_.pop();
    if (heap_.empty()) return std::nullopt;
    return heap_.top();
  }

 private:
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> heap_;
};

// The positions opened on one symbol in one direction.
struct DirectionQueues {
  OpeningQueue all;
  std::unordered_map<std::int64_t, VolumeQueue> by_volume;
};

class PositionBook {
 public:
  void open(const Deal& d, std::optional<std::int64_t> at) {
    const auto index = static_cast<std::uint32_t>(positions_.size());
    Position p{&d, at, lot_units(d.volume)};
    auto [it, added] = by_order_.try_emplace(d.order, index);
    if (!added) {
      positions_[it->second].open = false;  // replaced: it leaves no trace
      it->second = index;
    }
    if (const auto side = side_of(d)) {
      p.queues = &by_symbol_[d.symbol][*side];
      p.queues->all.push(index);
      if (p.left) p.queues->by_volume[*p.left].push(index);
    }
    positions_.push_back(p);
  }

  const Position& at(std::uint32_t index) const { return positions_[index]; }

  // The open position under the order text, if any.
  std::optional<std::uint32_t> by_order(std::string_view order) const {
    auto it = by_order_.find(order);
    if (it == by_order_.end()) return std::nullopt;
    return it->second;
  }

  // The oldest open position that `closing` can close when its own order
  // text holds none: same symbol, opposite direction, exactly its volume
  // left first.
  std::optional<std::uint32_t> oldest_opposite(const Deal& closing) {
    DirectionQueues* q = opposite_queues(closing);
    if (!q) return std::nullopt;
    if (auto volume = lot_units(closing.volume)) {
      auto same_volume = q->by_volume.find(*volume);
      if (same_volume != q->by_volume.end())
        if (auto found = same_volume->second.oldest_open(positions_, *volume)) return found;
    }
    return q->all.oldest_open(positions_);
  }

  // Takes the closing deal's volume from the position at `index` and, while
  // some of it is left over, from the oldest positions it can close next.
  void close(std::uint32_t index, const Deal& closing) {
    std::optional<std::int64_t> volume = lot_units(closing.volume);
    for (;;) {
      Position& p = positions_[index];
      if (!volume || !p.left) {  // not measured: closed whole, nothing carried on
        end(index);
        return;
      }
      const std::int64_t taken = std::min(*volume, *p.left);
      *volume -= taken;
      *p.left -= taken;
      if (*p.left == 0) end(index);
      else if (p.queues) p.queues->by_volume[*p.left].push(index);
      if (*volume == 0) return;
      DirectionQueues* q = opposite_queues(closing);
      if (!q) return;
      auto next = q->all.oldest_open(positions_);
      if (!next) return;
      index = *next;
    }
  }

 private:
  DirectionQueues* opposite_queues(const Deal& closing) {
    const auto side = side_of(closing);
    if (!side) return nullptr;
    auto symbol = by_symbol_.find(closing.symbol);
    if (symbol == by_symbol_.end()) return nullptr;
    return &symbol->second[opposite(*side)];
  }

  void end(std::uint32_t index) {
    Position& p = positions_[index];
    p.open = false;
    auto it = by_order_.find(p.deal->order);
    if (it != by_order_.end() && it->second == index) by_order_.erase(it);
  }

  std::vector<Position> positions_;  // every opening deal, in list order
  std::unordered_map<std::string_view, std::uint32_t> by_order_;  // open positions only
  // Map nodes never move, so positions keep pointers to their queues.
  std::unordered_map<std::string_view, std::array<DirectionQueues, 2>> by_symbol_;
};

}  // namespace

std::vector<MatchedPosition> match_positions(const std::vector<Deal>& deals, PairingTimes times) {
  std::vector<MatchedPosition> out;
  PositionBook book;
  for (const Deal& d : deals) {
    const bool closing = is_closing_deal(d);
    if (!closing && !is_opening_deal(d)) continue;
    std::optional<std::int64_t> at;
    if (times == PairingTimes::kReadable) {
      at = DealAnalyzer::parse_seconds(d.time);
      if (!at) continue;
    }
    if (!closing) {
      book.open(d, at);
      continue;
    }

    const bool has_profit = d.profit != 0.0;
    auto index = book.by_order(d.order);
    if (index && !has_profit) continue;  // its position waits for a later closing of the order
    if (!index) index = book.oldest_opposite(d);
    if (!index) continue;
    // The match is with the first position the deal closes, read before
    // closing it.
    const Deal* opening = book.at(*index).deal;
    const std::optional<std::int64_t> opened_at = book.at(*index).opened_at;
    book.close(*index, d);
    if (!has_profit) continue;
    if (times == PairingTimes::kAny)
      out.push_back({opening, &d, DealAnalyzer::parse_seconds(opening->time), DealAnalyzer::parse_seconds(d.time)});
    else out.push_back({opening, &d, opened_at, at});
  }
  return out;
}

}  // namespace pellonex::analytics
