/*
 * Resolves ids to settings entries and joins each item to its stream once, at construction. The
 * indexes and the item-to-stream table yield positions in the settings vectors, so all five
 * containers must change together, as swap does. Lookups return pointers into those vectors, which
 * the policy owns.
 */
#include "SendChecker/policy_settings.h"

#include <utility>

namespace vyn {

std::u16string_view StreamKey(const StatisticItem& item) {
  return item.streamId.empty() ? std::u16string_view(item.id) : std::u16string_view(item.streamId);
}

// Relies on settings_ being declared before the indexes: members are initialized in declaration
// order, so the indexes are built from the filled settings_, not from the moved-from parameter.
Policy::Policy(StatisticSettings settings)
    : settings_(std::move(settings)),
      items_(IdIndex::Of(settings_.items)),
      streams_(IdIndex::Of(settings_.streamItems)) {
  item_streams_.reserve(settings_.items.size());
  for (const StatisticItem& item : settings_.items) {
    item_streams_.push_back(streams_.Find(StreamKey(item)));
  }
}

const StatisticItem* Policy::FindItem(std::u16string_view id) const {
  size_t at = items_.Find(id);
  return at == IdIndex::npos ? nullptr : &settings_.items[at];
}

const StatisticStreamItem* Policy::FindStreamItem(std::u16string_view id) const {
  size_t at = streams_.Find(id);
  return at == IdIndex::npos ? nullptr : &settings_.streamItems[at];
}

const StatisticStreamItem* Policy::FindStreamOf(const StatisticItem& item) const {
  // Derives the position from the address, so `item` must be an element of this policy's own
  // vector; a copy would give a meaningless offset. The third item gives 2.
  size_t at = item_streams_[static_cast<size_t>(&item - settings_.items.data())];
  return at == IdIndex::npos ? nullptr : &settings_.streamItems[at];
}

void Policy::swap(Policy& other) noexcept {
  settings_.items.swap(other.settings_.items);
  settings_.streamItems.swap(other.settings_.streamItems);
  items_.swap(other.items_);
  streams_.swap(other.streams_);
  item_streams_.swap(other.item_streams_);
}

}  // namespace vyn
