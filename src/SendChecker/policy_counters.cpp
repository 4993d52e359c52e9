/*
 * Keeps each sequence of records and the index of its ids in step, so that a position found in the
 * index is valid in the sequence.
 */
#include "SendChecker/policy_counters.h"

#include <utility>

namespace vyn {
namespace {

// The first entry of `id` in `sequence` through `index`, appended (and indexed) when missing.
template <class Sequence>
auto& FindOrAdd(Sequence& sequence, IdIndex& index, std::u16string_view id) {
  size_t at = index.Find(id);
  if (at != IdIndex::npos) {
    return sequence[at];
  }
  typename Sequence::value_type entry;
  entry.id.assign(id.data(), id.size());
  sequence.push_back(std::move(entry));
  // An entry missing from the index would be appended a second time at the next lookup, so a
  // failure to index it takes the append back.
  try {
    index.Add(id, sequence.size() - 1);
  } catch (...) {
    sequence.pop_back();
    throw;
  }
  return sequence.back();
}

}  // namespace

// A later append to the same sequence can move its entries, so use the reference before adding
// another id.
StatisticItemStorage& PolicyCounters::FindOrAddItemCounters(std::u16string_view id) {
  return FindOrAdd(storage_.items, items_, id);
}

const StatisticStreamItemStorage* PolicyCounters::FindStreamState(std::u16string_view id) const {
  size_t at = streams_.Find(id);
  return at == IdIndex::npos ? nullptr : &storage_.streamItems[at];
}

StatisticStreamItemStorage& PolicyCounters::FindOrAddStreamState(std::u16string_view id) {
  return FindOrAdd(storage_.streamItems, streams_, id);
}

void PolicyCounters::Assign(StatisticStorage storage) {
  storage_ = std::move(storage);
  items_ = IdIndex::Of(storage_.items);
  streams_ = IdIndex::Of(storage_.streamItems);
}

}  // namespace vyn
