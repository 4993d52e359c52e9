// The framework's containers: texts, sequences and borrowed byte ranges.
#ifndef OZO_TYPES_CONTAINERS_H_
#define OZO_TYPES_CONTAINERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ozo/types/allocator.h"

namespace ozo::types {

// Text of narrow (char) or wide UTF-16 (char16_t) characters; short texts are kept inline.
template <class C>
using basic_string_t = std::basic_string<C, std::char_traits<C>, Allocator<C>>;
using string_t = basic_string_t<char>;
using wstring_t = basic_string_t<char16_t>;

// Sequence of T with its allocator.
template <class T>
using vector_t = std::vector<T, Allocator<T>>;
using bytes_t = vector_t<uint8_t>;

// Begin and end of elements owned by someone else.
template <class It>
struct range_t {
  It begin_ = It();
  It end_ = It();

  It begin() const { return begin_; }
  It end() const { return end_; }
  // Number of elements.
  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  bool empty() const { return begin_ == end_; }
};
using byte_range_t = range_t<const unsigned char*>;

// A range over `bytes`.
template <class Container>
byte_range_t ByteRange(const Container& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return {data, data + bytes.size() * sizeof(*bytes.data())};
}

}  // namespace ozo::types

#endif  // OZO_TYPES_CONTAINERS_H_
