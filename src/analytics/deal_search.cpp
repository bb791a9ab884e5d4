#include "analytics/deal_search.h"

#include "support/text.h"

#include <algorithm>

namespace pellonex::analytics {
namespace {

template <typename Test>
std::vector<const Deal*> pick(const std::vector<Deal>& deals, std::uint64_t limit, Test test) {
  std::vector<const Deal*> kept;
  for (const Deal& d : deals)
    if (is_closed_deal(d) && test(d)) kept.push_back(&d);
  newest_first(kept, limit);
  return kept;
}

}  // namespace

void newest_first(std::vector<const Deal*>& deals, std::uint64_t limit) {
  std::stable_sort(deals.begin(), deals.end(), [](const Deal* a, const Deal* b) { return a->time > b->time; });
  if (deals.size() >= limit) deals.resize(static_cast<size_t>(limit));
}

std::vector<const Deal*> filter_deals(const std::vector<Deal>& deals, const DealFilter& f, std::uint64_t limit) {
  return pick(deals, limit, [&](const Deal& d) {
    if (f.deal_type && !contains(to_lower(d.deal_type), *f.deal_type)) return false;
    // Written as "fails the bound" so that NaN passes every one.
    if (f.min_profit && d.profit < *f.min_profit) return false;
    if (f.max_profit && d.profit > *f.max_profit) return false;
    if (f.start_date && d.time < *f.start_date) return false;
    if (f.end_date && d.time > *f.end_date) return false;
    if (f.min_volume && d.volume < *f.min_volume) return false;
    if (f.max_volume && d.volume > *f.max_volume) return false;
    return true;
  });
}

std::vector<const Deal*> search_by_comment(const std::vector<Deal>& deals, const std::string& query,
                                           std::uint64_t limit) {
  const std::string needle = to_lower(query);
  return pick(deals, limit, [&](const Deal& d) { return contains(to_lower(d.comment), needle); });
}

std::vector<const Deal*> search_by_magic(const std::vector<Deal>& deals, const std::string& magic,
                                         std::uint64_t limit) {
  return pick(deals, limit, [&](const Deal& d) { return d.magic && contains(*d.magic, magic); });
}

}  // namespace pellonex::analytics
