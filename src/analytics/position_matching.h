// Which opening deal each closing deal ended: the one pairing of deals into
// positions that every analytic needing hold times or position pairs uses.
//
// A closing deal first looks for the opening deal stored under its own
// order text (reports that give both deals one order ticket). The tester's
// own reports give every deal its own order ticket, so a closing deal that
// finds nothing there closes the oldest position still open on its symbol in
// the opposite direction (a sell closes a buy and the other way round),
// preferring one with exactly its volume left.
//
// Positions are closed by volume: a position stays open until closing deals
// have taken its whole volume, so each partial close of it is a match of its
// own, with the position's opening deal.
#pragma once

#include "models/deal.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace pellonex::analytics {

// Which deals take part in the pairing.
enum class PairingTimes {
  kAny,       // every deal; times are read only for the deals matched
  kReadable,  // only deals whose time parses; the others are passed over entirely
};

// A closing deal with a profit and the opening deal of its position.
struct MatchedPosition {
  const Deal* opening = nullptr;
  const Deal* closing = nullptr;
  // Seconds since the epoch; none when the time does not parse (never
  // none with PairingTimes::kReadable).
  std::optional<std::int64_t> opened_at;
  std::optional<std::int64_t> closed_at;
};

// One pass over the deals in list order, with hash maps only:
// - an opening deal (entry "in", not "out") opens a position of its volume
//   under its order text, replacing a position opened earlier under the
//   same text;
// - a closing deal (entry containing "out") closes the open position of its
//   order text. With none there, it closes the oldest open position of the
//   same symbol and the opposite deal type ("buy"/"sell", any letter case),
//   the oldest with exactly the closing deal's volume left when there is one;
// - the closing deal takes its volume from that position; the position stays
//   open while volume is left in it. When the closing deal is larger than
//   what is left, it closes the position and takes the rest from the next
//   oldest open positions of the same symbol and opposite type, in age
//   order, until its volume is used up (what no open position holds goes
//   nowhere);
// - such a closing deal is still one match, with the first position it
//   closed: its time, volume and profit are one deal's, as in a netting
//   account, where the position's open time is that of its oldest deal;
// - a volume that is not a positive number (or an absurdly large one) is not
//   measured: a closing deal or a position of such a volume closes or is
//   closed whole, and nothing is carried to the next position;
// - a closing deal without a profit leaves a position under its own order
//   text open (a later closing of that order closes it); a position it
//   closes otherwise gives up that volume without a match;
// - any other deal is passed over.
// The matches come in the order of their closing deals.
std::vector<MatchedPosition> match_positions(const std::vector<Deal>& deals, PairingTimes times);

}  // namespace pellonex::analytics
