#include "SendChecker/policy_settings.h"

#include <utility>

namespace vyn {

std::u16string_view StreamKey(const StatisticItem& item) {
  return item.streamId.empty() ? std::u16string_view(item.id) : std::u16string_view(item.streamId);
}

Policy::Policy(StatisticSettings settings)
    : settings_(std::move(settings)),
      items_(IdIndex::Of(settings_.items)),
      streams_(IdIndex::Of(settings_.streamItems)) {}

const StatisticItem* Policy::FindItem(std::u16string_view id) const {
  size_t at = items_.Find(id);
  return at == IdIndex::npos ? nullptr : &settings_.items[at];
}

const StatisticStreamItem* Policy::FindStreamItem(std::u16string_view id) const {
  size_t at = streams_.Find(id);
  return at == IdIndex::npos ? nullptr : &settings_.streamItems[at];
}

void Policy::swap(Policy& other) noexcept {
  settings_.items.swap(other.settings_.items);
  settings_.streamItems.swap(other.settings_.streamItems);
  items_.swap(other.items_);
  streams_.swap(other.streams_);
}

}  // namespace vyn
