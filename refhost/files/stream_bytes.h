// Whole streams and files as bytes: read with a size bound, written from the start.
#ifndef REFHOST_FILES_STREAM_BYTES_H_
#define REFHOST_FILES_STREAM_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "ozo/io.h"
#include "ozo/result.h"

namespace refhost {

// Reads `stream` from its position to its end into `bytes`: the stream's code on a failing
// read, rcInvalidSize when there are more than `limit` bytes.
ozo::ResultCode ReadStream(ozo::IIO* stream, uint64_t limit, std::string& bytes);

// Reads the existing file at `path` into `bytes` (opened as ozo::CreateIOFromFile does): the
// open's code, or the failures of ReadStream.
ozo::ResultCode ReadFile(std::u16string_view path, uint64_t limit, std::string& bytes);

// Writes `text` into `stream` from its start, cuts the stream after it and flushes it.
ozo::ResultCode WriteStream(ozo::IIO* stream, std::string_view text);

}  // namespace refhost

#endif  // REFHOST_FILES_STREAM_BYTES_H_
