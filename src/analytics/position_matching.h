// Which opening deal each closing deal ended: the one pairing of deals into
// positions that every analytic needing hold times or position pairs uses.
//
// A closing deal first looks for the opening deal stored under its own
// order text (reports that give both deals one order ticket). The tester's
// own reports give every deal its own order ticket, so a closing deal that
// finds nothing there ends the oldest position still open on its symbol in
// the opposite direction (a sell closes a buy and the other way round),
// preferring one of the same volume.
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
// - an opening deal (entry "in", not "out") opens a position under its
//   order text, replacing a position opened earlier under the same text;
// - a closing deal (entry containing "out") ends the open position of its
//   order text. With none there, it ends the oldest open position of the
//   same symbol and the opposite deal type ("buy"/"sell", any letter case),
//   the oldest of equal volume when there is one;
// - a closing deal without a profit leaves a position under its own order
//   text open (a later closing of that order ends it); a position it ends
//   otherwise is ended without a match;
// - any other deal is passed over.
// The matches come in the order of their closing deals.
std::vector<MatchedPosition> match_positions(const std::vector<Deal>& deals, PairingTimes times);

}  // namespace pellonex::analytics
