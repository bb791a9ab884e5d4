// Picking individual deals out of a run: the closed deals that pass a set
// of filters, or whose comment or magic holds a piece of text, newest first.
//
// The results point into the deal list they were taken from.
#pragma once

#include "models/deal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellonex::analytics {

// Filters of list_deals; an unset filter lets every deal pass.
struct DealFilter {
  std::optional<std::string> deal_type;  // contained in the lower-cased type, taken as given
  std::optional<double> min_profit, max_profit;
  // Compared with the time text byte by byte, so they are given in the
  // terminal's dotted form (as_tester_date); an end date of the form
  // YYYY.MM.DD includes that whole day.
  std::optional<std::string> start_date, end_date;
  std::optional<double> min_volume, max_volume;
};

// Closed deals passing every filter. A profit or volume that is not a
// number never fails a bound.
std::vector<const Deal*> filter_deals(const std::vector<Deal>& deals, const DealFilter& filter, std::uint64_t limit);
// Closed deals whose comment contains `query`, both lower-cased (Unicode).
std::vector<const Deal*> search_by_comment(const std::vector<Deal>& deals, const std::string& query,
                                           std::uint64_t limit);
// Closed deals with a magic that contains `magic` (case counts).
std::vector<const Deal*> search_by_magic(const std::vector<Deal>& deals, const std::string& magic,
                                         std::uint64_t limit);

// Sorts by time text, greatest first (newest for "YYYY.MM.DD HH:MM:SS");
// equal times keep list order. Then keeps the first `limit`.
void newest_first(std::vector<const Deal*>& deals, std::uint64_t limit);

}  // namespace pellonex::analytics
