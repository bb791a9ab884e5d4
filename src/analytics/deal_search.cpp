#include "analytics/deal_search.h"

#include "support/text.h"

#include <algorithm>
#include <string_view>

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

// "YYYY.MM.DD": a day without a time.
bool is_day_only(std::string_view text) {
  if (text.size() != 10 || text[4] != '.' || text[7] != '.') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

void newest_first(std::vector<const Deal*>& deals, std::uint64_t limit) {
  std::stable_sort(deals.begin(), deals.end(), [](const Deal* a, const Deal* b) { return a->time > b->time; });
  if (deals.size() >= limit) deals.resize(static_cast<size_t>(limit));
}

std::vector<const Deal*> filter_deals(const std::vector<Deal>& deals, const DealFilter& f, std::uint64_t limit) {
  // An end date naming a day alone takes in every time of that day, so only
  // as many bytes of the time as the date has are compared.
  const size_t end_length = f.end_date && is_day_only(*f.end_date) ? f.end_date->size() : std::string::npos;
  return pick(deals, limit, [&](const Deal& d) {
    if (f.deal_type && !contains(to_lower(d.deal_type), *f.deal_type)) return false;
    // Written as "fails the bound" so that NaN passes every one.
    if (f.min_profit && d.profit < *f.min_profit) return false;
    if (f.max_profit && d.profit > *f.max_profit) return false;
    if (f.start_date && d.time < *f.start_date) return false;
    if (f.end_date && std::string_view(d.time).substr(0, end_length) > *f.end_date) return false;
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
