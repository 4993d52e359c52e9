// IdIndex: the position of the first entry of each id in a sequence, for first-match lookups
// that do not scan the sequence.
#ifndef SENDCHECKER_ID_INDEX_H_
#define SENDCHECKER_ID_INDEX_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vyn {

class IdIndex {
 public:
  // Returned by Find for an id without entry.
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Enters `id` at `position` unless it has an entry already: the first entry wins.
  void Add(std::u16string_view id, size_t position);
  // The position of the first entry of `id` (same UTF-16 code units), or npos.
  size_t Find(std::u16string_view id) const;
  // Forgets every entry.
  void Clear() { positions_.clear(); }
  // Exchanges the entries with `other`.
  void swap(IdIndex& other) noexcept { positions_.swap(other.positions_); }

  // Builds the index of `sequence`, whose elements have an `id`.
  template <class Sequence>
  static IdIndex Of(const Sequence& sequence) {
    IdIndex index;
    index.positions_.reserve(sequence.size());
    for (size_t i = 0; i < sequence.size(); ++i) {
      index.Add(std::u16string_view(sequence[i].id), i);
    }
    return index;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view id) const { return std::hash<std::u16string_view>{}(id); }
  };
  std::unordered_map<std::u16string, size_t, Hash, std::equal_to<>> positions_;
};

}  // namespace vyn

#endif  // SENDCHECKER_ID_INDEX_H_
