/*
 * Looks ids up by view through the transparent hash, so a string is built only when a new id is
 * stored.
 */
#include "SendChecker/id_index.h"

namespace vyn {

void IdIndex::Add(std::u16string_view id, size_t position) {
  if (positions_.find(id) == positions_.end()) {
    positions_.emplace(std::u16string(id), position);
  }
}

size_t IdIndex::Find(std::u16string_view id) const {
  auto found = positions_.find(id);
  return found == positions_.end() ? npos : found->second;
}

}  // namespace vyn
