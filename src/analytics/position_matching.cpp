#include "analytics/position_matching.h"

#include "analytics/analyze.h"
#include "support/text.h"

#include <array>
#include <bit>
#include <cmath>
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

// Equal volumes share a key (0.0 and -0.0 too); a volume that is not a
// number equals none.
std::optional<std::uint64_t> volume_key(double volume) {
  if (std::isnan(volume)) return std::nullopt;
  return std::bit_cast<std::uint64_t>(volume == 0.0 ? 0.0 : volume);
}

struct Position {
  const Deal* deal = nullptr;
  std::optional<std::int64_t> opened_at;
  bool open = true;
};

// Positions in the order they were opened. Ended ones are dropped when they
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

// The positions opened on one symbol in one direction.
struct DirectionQueues {
  OpeningQueue all;
  std::unordered_map<std::uint64_t, OpeningQueue> by_volume;
};

class PositionBook {
 public:
  void open(const Deal& d, std::optional<std::int64_t> at) {
    const auto index = static_cast<std::uint32_t>(positions_.size());
    positions_.push_back({&d, at, true});
    auto [it, added] = by_order_.try_emplace(d.order, index);
    if (!added) {
      positions_[it->second].open = false;  // replaced: it leaves no trace
      it->second = index;
    }
    const auto side = side_of(d);
    if (!side) return;
    DirectionQueues& q = by_symbol_[d.symbol][*side];
    q.all.push(index);
    if (auto key = volume_key(d.volume)) q.by_volume[*key].push(index);
  }

  // The open position under the order text, if any.
  std::optional<std::uint32_t> by_order(std::string_view order) const {
    auto it = by_order_.find(order);
    if (it == by_order_.end()) return std::nullopt;
    return it->second;
  }

  // The oldest open position that `closing` can end when its own order
  // text holds none: same symbol, opposite direction, equal volume first.
  std::optional<std::uint32_t> oldest_opposite(const Deal& closing) {
    const auto side = side_of(closing);
    if (!side) return std::nullopt;
    auto symbol = by_symbol_.find(closing.symbol);
    if (symbol == by_symbol_.end()) return std::nullopt;
    DirectionQueues& q = symbol->second[opposite(*side)];
    if (auto key = volume_key(closing.volume)) {
      auto same_volume = q.by_volume.find(*key);
      if (same_volume != q.by_volume.end())
        if (auto found = same_volume->second.oldest_open(positions_)) return found;
    }
    return q.all.oldest_open(positions_);
  }

  const Position& end(std::uint32_t index) {
    Position& p = positions_[index];
    p.open = false;
    auto it = by_order_.find(p.deal->order);
    if (it != by_order_.end() && it->second == index) by_order_.erase(it);
    return p;
  }

 private:
  std::vector<Position> positions_;  // every opening deal, in list order
  std::unordered_map<std::string_view, std::uint32_t> by_order_;  // open positions only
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
    const Position& p = book.end(*index);
    if (!has_profit) continue;
    if (times == PairingTimes::kAny)
      out.push_back({p.deal, &d, DealAnalyzer::parse_seconds(p.deal->time), DealAnalyzer::parse_seconds(d.time)});
    else out.push_back({p.deal, &d, p.opened_at, at});
  }
  return out;
}

}  // namespace pellonex::analytics
