// Declarations that must not compile. The build test compiles this file once per case with
// OZO_DECLARATION_CASE set and expects the error named in src/CMakeLists.txt; case 0 is a correct
// declaration and must compile.
#include <array>
#include <cstdint>

#include "ozo/record.h"

namespace check {

struct Element {
  int32_t value = 0;
};
OZO_RECORD(Element, 0x7E5706A1, "Element",
           ozo::Field(&Element::value, "value", ozo::kTypeInt32, ozo::kFlagNone));

struct Record {
  int32_t number = 0;
  int64_t wide_number = 0;
  bool flag = false;
  ozo::types::string_t text;
  ozo::types::wstring_t wide_text;
  ozo::types::bytes_t bytes;
  ozo::types::vector_t<bool> bits;
  ozo::types::vector_t<Element> elements;
  uint8_t digest[16] = {};
};

#if OZO_DECLARATION_CASE == 0
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Record::number, "number", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Record::wide_number, "wide_number", ozo::kTypeInt64, ozo::kFlagNone),
           ozo::Field(&Record::text, "text", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&Record::wide_text, "wide_text", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&Record::bytes, "bytes", ozo::kTypeByte, ozo::kFlagVector),
           ozo::Field(&Record::elements, "elements", 0x7E5706A1, ozo::kFlagRecordVector),
           ozo::Field(&Record::digest, "digest", ozo::kTypeByte, ozo::kFlagArray));
#elif OZO_DECLARATION_CASE == 1   // a 64-bit member declared as 32-bit
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Record::wide_number, "wide_number", ozo::kTypeInt32, ozo::kFlagNone));
#elif OZO_DECLARATION_CASE == 2   // a narrow text declared as wide
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Record::text, "text", ozo::kTypeWideString, ozo::kFlagNone));
#elif OZO_DECLARATION_CASE == 3   // a vector declared as a single value
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Record::bytes, "bytes", ozo::kTypeByte, ozo::kFlagNone));
#elif OZO_DECLARATION_CASE == 4   // a vector of records under another record's type id
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Record::elements, "elements", 0x7E5706A3, ozo::kFlagRecordVector));
#elif OZO_DECLARATION_CASE == 5   // a vector of records declared as a vector of values
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Record::elements, "elements", 0x7E5706A1, ozo::kFlagVector));
#elif OZO_DECLARATION_CASE == 6   // a fixed array declared without its flag
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Record::digest, "digest", ozo::kTypeByte, ozo::kFlagNone));
#elif OZO_DECLARATION_CASE == 7   // a vector of booleans has no addressable elements
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Record::bits, "bits", ozo::kTypeBool, ozo::kFlagVector));
#elif OZO_DECLARATION_CASE == 8   // flags outside the vocabulary
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Record::number, "number", ozo::kTypeInt32, 0x1000));
#elif OZO_DECLARATION_CASE == 9   // two fields under one name
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Record::number, "value", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Record::flag, "value", ozo::kTypeBool, ozo::kFlagNone));
#elif OZO_DECLARATION_CASE == 10  // a type id that is a type code
OZO_RECORD(Record, 0x12, "Record",
           ozo::Field(&Record::number, "number", ozo::kTypeInt32, ozo::kFlagNone));
#elif OZO_DECLARATION_CASE == 11  // a member of another record
OZO_RECORD(Record, 0x7E5706A2, "Record",
           ozo::Field(&Element::value, "value", ozo::kTypeInt32, ozo::kFlagNone));
#endif

}  // namespace check
