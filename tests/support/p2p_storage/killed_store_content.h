// The contents that storage_child stores and the kill test recomputes: one distinct file per
// seed and index, 512 to 4607 bytes long.
#ifndef TESTS_SUPPORT_P2P_STORAGE_KILLED_STORE_CONTENT_H_
#define TESTS_SUPPORT_P2P_STORAGE_KILLED_STORE_CONTENT_H_

#include <random>
#include <string>

namespace vyn_test {

// The file that the child stores as number `index` of the run with `seed`.
inline std::string KilledStoreContent(unsigned seed, int index) {
  std::seed_seq sequence{seed, static_cast<unsigned>(index)};
  std::mt19937 random(sequence);
  std::string content = "seed " + std::to_string(seed) + " file " + std::to_string(index) + "\n";
  const size_t size = 512 + random() % 4096;
  while (content.size() < size) {
    content += static_cast<char>(random() & 0xff);
  }
  return content;
}

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_STORAGE_KILLED_STORE_CONTENT_H_
