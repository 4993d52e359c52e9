// The storage serializer with the real XML storage: round trips of every record shape, the XML
// it writes, and the failures of content that does not fit the records.
#include "refhost/xml/host_storage_serializer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/host_object.h"
#include "ozo/record.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/files/memory_io.h"
#include "refhost/xml/host_xml_storage.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/common/sample_records.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/test_settings_records.h"
#include "tests/support/refhost/xmllint_check.h"

namespace {

using namespace std::string_literals;
using ozo::types::bytes_t;
using ozo::types::string_t;
using ozo::types::vector_t;
using ozo::types::wstring_t;
using refhost_test::StatisticItem;
using refhost_test::StatisticSettings;

using sample_records::Note;
using sample_records::Sample;

// Names that cannot be tags, and "item", which would read as an element of a vector.
struct Spelling {
  uint64_t size = 0;
  uint32_t item = 0;
  bool operator==(const Spelling&) const = default;
};
OZO_RECORD(Spelling, 0x7E5A0002, "Spelling",
           ozo::Field(&Spelling::size, "File size", ozo::kTypeInt64, ozo::kFlagNone),
           ozo::Field(&Spelling::item, "item", ozo::kTypeInt32, ozo::kFlagNone));

// The round trip below finds the derived HaveFile behind a Subrequest pointer with dynamic_cast,
// so this type has to stay polymorphic; it gets that from its HeldRecord base.
struct Subrequest : ozo::HeldRecord {
  uint32_t source = 0;
  bytes_t object;
  bool operator==(const Subrequest&) const = default;
};
OZO_RECORD(Subrequest, 0x7E5A0003, "Subrequest",
           ozo::Field(&Subrequest::source, "Source", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Subrequest::object, "Object ID value", ozo::kTypeByte, ozo::kFlagVector));

// The defaulted comparison includes the Subrequest part, so comparing two HaveFile records also
// checks source and object.
struct HaveFile : Subrequest {
  uint64_t fileSize = 0;
  bool operator==(const HaveFile&) const = default;
};
// BaseRecord makes the inherited fields travel in a nested base element that names Subrequest,
// apart from the element of fileSize.
OZO_RECORD(HaveFile, 0x7E5A0004, "Have file request", ozo::BaseRecord<Subrequest>(),
           ozo::Field(&HaveFile::fileSize, "File size", ozo::kTypeInt64, ozo::kFlagNone));

// Holds one request; like every container of a held record it refuses copies.
struct Envelope {
  // Declared for Subrequest but able to hold a derived record, so the stored XML has to say which
  // type was in it.
  ozo::RecordHolder<Subrequest> request;
  uint32_t version = 0;
  Envelope() = default;
  // Defined and not deleted, so generic code that asks for a copyable type still compiles. A copy
  // that is really made throws rcUnexpected instead of quietly sharing or losing the request.
  Envelope(const Envelope&) { Refuse(); }
  Envelope& operator=(const Envelope&) {
    Refuse();
    return *this;
  }
  [[noreturn]] static void Refuse() {
    throw ozo::SystemException(ozo::rcUnexpected, __FILE__, __LINE__, u"not copied");
  }
};
OZO_RECORD(Envelope, 0x7E5A0005, "Response container",
           ozo::Field(&Envelope::request, "Request", ozo::kRecordTypeId<Subrequest>,
                      ozo::kFlagHolder),
           ozo::Field(&Envelope::version, "Version", ozo::kTypeInt32, ozo::kFlagNone));

// A record type that contains itself, described by hand: metadata a host may be handed, which
// must not let the serializer recurse without end.
struct Tree {
  vector_t<Tree> children;
};
// Behaves like the ordinary vector helper for counts, elements and sizes, which it forwards to
// Base. Its own part is GetElementMeta, which answers with the metadata of Tree and so closes the
// circle from a tree to its children.
class TreeHelper final : public ozo::SerVectorHelper {
 public:
  ozo::ResultCode Resize(void* v, size_t count) const override { return Base().Resize(v, count); }
  ozo::ResultCode GetCount(void* v, size_t* count) const override {
    return Base().GetCount(v, count);
  }
  ozo::ResultCode GetElement(void* v, size_t i, void** e) const override {
    return Base().GetElement(v, i, e);
  }
  // Defined further down, because it returns kTreeMeta, which needs the field list, which in turn
  // needs a helper object of this class.
  ozo::ResultCode GetElementMeta(const ozo::StructMetaInfo** meta) const override;
  ozo::ResultCode GetElementSize(size_t* size) const override {
    return Base().GetElementSize(size);
  }

 private:
  static const ozo::SerVectorHelper& Base() { return ozo::kVectorHelper<vector_t<Tree>>; }
};
const TreeHelper kTreeHelper;
const ozo::SerObjDescriptorImpl<Tree> kTreeDescriptor;
// The field carries the same type id as Tree itself, 0x7E5A0006, and the empty entry after it ends
// the list.
const ozo::FieldMetaInfo kTreeFields[] = {
    {0x7E5A0006, "children", ozo::kFlagRecordVector, 0, sizeof(vector_t<Tree>), 0, 0,
     static_cast<const ozo::SerVectorHelper*>(&kTreeHelper), 0},
    {}};
const ozo::StructMetaInfo kTreeMeta{0x7E5A0006, "Tree", sizeof(Tree), kTreeFields,
                                    &kTreeDescriptor};
ozo::ResultCode TreeHelper::GetElementMeta(const ozo::StructMetaInfo** meta) const {
  *meta = &kTreeMeta;
  return ozo::rcOk;
}

// A node of another host's storage.
struct ForeignNode : ozo::IStorageNode {
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IStorageNode, ozo::IObject>>;
  // The interface table above lists IStorageNode and no XML access, so the serializer's query for
  // IXmlNodeAccess fails on this node. These methods merely make the class complete.
  ozo::ResultCode GetName(ozo::types::string_t&) override { return ozo::rcOk; }
  ozo::ResultCode Commit() override { return ozo::rcOk; }
};

class StorageSerializerTest : public vyn_test::HostFixture {
 protected:
  // The null registry makes the serializer use its default one, which has to find the record types
  // declared in this test. Allocator and tracer come from the fixture, so tests can check who owns
  // a held record and what was traced.
  StorageSerializerTest()
      : factory_(ozo::MakeHostObject<refhost::HostXmlStorageFactory>()),
        serializer_(ozo::MakeHostObject<refhost::HostStorageSerializer>(
            nullptr, ozo::ref_ptr<ozo::IAllocator>(allocator()),
            ozo::ref_ptr<ozo::ITracer>(tracer()))) {}

  // Writes `record` to the file `name` through a storage created for writing.
  template <class T>
  ozo::ResultCode Save(T& record, const std::string& name) {
    ozo::ref_ptr<ozo::IStorage> storage;
    ozo::ResultCode rc =
        factory_->CreateXmlStorageFromFile(dir_.Path(name).c_str(), 0, storage.put());
    if (ozo::Failed(rc)) {
      return rc;
    }
    ozo::SerObjRef ref = ozo::MakeSerObjRef(record);
    // Serialize commits the node when the write succeeds, so no separate saving step follows. The
    // 0 above creates the storage for writing, where Load passes 1 to read an existing file.
    return serializer_->Serialize(storage.get(), &ref, ozo::RecordMeta<T>());
  }

  // Reads the file `name` into `record`.
  template <class T>
  ozo::ResultCode Load(const std::string& name, T& record) {
    // A new storage is opened for each load, so what comes back was read from the file and not
    // from the nodes that Save filled.
    ozo::ref_ptr<ozo::IStorage> storage;
    ozo::ResultCode rc =
        factory_->CreateXmlStorageFromFile(dir_.Path(name).c_str(), 1, storage.put());
    if (ozo::Failed(rc)) {
      return rc;
    }
    ozo::SerObjRef ref = ozo::MakeSerObjRef(record);
    return serializer_->Deserialize(storage.get(), &ref, ozo::RecordMeta<T>());
  }

  // Reads the XML `text` into `record` through a storage made from a stream.
  template <class T>
  ozo::ResultCode LoadText(const std::string& text, T& record) {
    // The stream takes the text directly, so a case needs no file. A failure to build the storage
    // is returned in the same way as one of Deserialize.
    ozo::ref_ptr<ozo::IIO> stream = ozo::MakeHostObject<refhost::MemoryIO>(text);
    ozo::ref_ptr<ozo::IStorage> storage;
    ozo::ResultCode rc = factory_->CreateXmlStorageFromIO(stream.get(), 1, storage.put());
    if (ozo::Failed(rc)) {
      return rc;
    }
    ozo::SerObjRef ref = ozo::MakeSerObjRef(record);
    return serializer_->Deserialize(storage.get(), &ref, ozo::RecordMeta<T>());
  }

  // Round trip of `record` through a file, checked with xmllint.
  template <class T>
  void RoundTrip(T& record, T& copy) {
    // A failed ASSERT leaves this helper but not the calling test, which goes on to compare a copy
    // that was not read.
    ASSERT_EQ(Save(record, "round.xml"), ozo::rcOk);
    EXPECT_EQ(refhost_test::Xmllint(dir_.NarrowPath("round.xml")), 0) << Text("round.xml");
    ASSERT_EQ(Load("round.xml", copy), ozo::rcOk) << Text("round.xml");
  }

  // The content of the file `name`.
  std::string Text(const std::string& name) const {
    // Binary mode keeps the bytes as they are, which the comparisons of line ends and UTF-8
    // sequences rely on.
    std::ifstream in(dir_.NarrowPath(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostXmlStorageFactory>> factory_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostStorageSerializer>> serializer_;
};

TEST_F(StorageSerializerTest, EveryFieldKindSurvivesARoundTrip) {
  Sample source;
  // This and the next numbers sit at the edges of their sizes: 255 for 8 bits, 4294967295 for 32
  // and all ones for 64. A conversion through a signed or narrower type would change them.
  source.byte = 255;
  source.small = -2;
  source.word = 4294967295u;
  source.big = 0xFFFFFFFFFFFFFFFF;
  source.when = 133000000000000000;
  source.flag = true;
  // Holds the characters that XML uses for markup and quoting, which must be escaped on the way
  // out and restored on the way in.
  source.name = "<a & b> \"quoted\" 'single'";
  source.title = u"title";
  for (uint8_t i = 0; i < 16; ++i) {
    // Steps of 17 give the bytes 0x00, 0x11, 0x22 up to 15 * 17 = 255 = 0xff, which makes the hex
    // text searched for below easy to read.
    source.digest[i] = static_cast<uint8_t>(i * 17);
  }
  source.triple = {80, 0xFFFF, 0};
  source.bits[1] = true;
  source.blob = {0, 1, 0xFE, 0xFF};
  // The lowest 32-bit value is built by subtraction because 2147483648 does not fit an int
  // literal.
  source.numbers = {0, -2147483647 - 1, 7};
  source.sizes = {0, 1ull << 63};
  // An empty text is still an element of its vector; dropping it would change the count and move
  // the tag to the front.
  source.tags = {"", "tag"};
  // Leading, trailing and pure white space has to survive. An XML reader that trims or skips blank
  // text would turn several of these into empty strings.
  source.aliases = {u"  padded  ", u"", u"   ", u"\n", u"tab\tand\nline"};
  // U+1F600 takes two UTF-16 units in memory and the four bytes F0 9F 98 80 in the UTF-8 file,
  // which the search below looks for. The second note is empty in every field, yet must come back
  // as an element.
  source.notes = {Note{u"Grüße, 日本語 and a face \U0001F600", true}, Note{u"", false}};
  source.main = Note{u"main", true};

  Sample copy;
  RoundTrip(source, copy);
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.notes[0].text.get_allocator().host(), nullptr);  // the target's allocator
  std::string text = Text("round.xml");
  // The all-ones value has to appear as an unsigned decimal; written as signed it would read -1.
  EXPECT_NE(text.find("<big>18446744073709551615</big>"), std::string::npos);
  EXPECT_NE(text.find("Grüße, 日本語 and a face \xF0\x9F\x98\x80"), std::string::npos);
  EXPECT_NE(text.find("<digest>00112233445566778899aabbccddeeff</digest>"), std::string::npos);

  // Names that cannot be tags are spelled as named fields.
  Spelling spelling{0xFFFFFFFFFFFFFFFF, 42};
  Spelling spelled;
  RoundTrip(spelling, spelled);
  EXPECT_EQ(spelled, spelling);
  text = Text("round.xml");
  EXPECT_NE(text.find("<field name=\"File size\">18446744073709551615</field>"), std::string::npos);
  EXPECT_NE(text.find("<field name=\"item\">42</field>"), std::string::npos);
}

TEST_F(StorageSerializerTest, TextsThatXmlCannotCarryAreWrittenAsHex) {
  Sample source;
  // The s suffix keeps the final zero byte, which a plain C string would lose. FF FE is not valid
  // UTF-8, XML 1.0 forbids the control characters 0 and 1, and a parser turns \r\n into \n, so
  // this text could not return unchanged as plain XML.
  source.name = "\xFF\xFE not UTF-8, \x01 control, \r\n line end\0"s;
  // One note for each UTF-16 case: a surrogate without its partner, a carriage return that line
  // end handling would replace, a control character and the non-character U+FFFE.
  source.notes = {Note{u"lone \xD800 surrogate", false}, Note{u"carriage\rreturn", false},
                  Note{u"bell \a", false}, Note{u"\xFFFE non-character", false}};
  Sample copy;
  RoundTrip(source, copy);
  EXPECT_EQ(copy, source);
  // The hex text begins with the first two bytes, FF FE, in lower case digits.
  EXPECT_NE(Text("round.xml").find("<name encoding=\"hex\">fffe"), std::string::npos);
}

TEST_F(StorageSerializerTest, BasesAndHeldRecordsTravelWithTheirTypes) {
  HaveFile have;
  have.source = 3;
  have.object = {0xAA, 0xBB};
  have.fileSize = 1 << 20;
  Envelope source;
  source.request.Point(have);
  source.version = 1;

  Envelope copy;
  RoundTrip(source, copy);
  // The holder is declared for Subrequest, so the derived type can only have come from the type
  // attribute in the file. Creating the declared type instead would lose fileSize.
  ASSERT_EQ(copy.request.TypeId(), ozo::kRecordTypeId<HaveFile>);
  // The held record was created in the allocator given to the serializer, unlike the plain fields,
  // which use that of the target.
  EXPECT_EQ(copy.request.Owner(), allocator());
  auto* held = dynamic_cast<HaveFile*>(copy.request.Get());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, have);
  EXPECT_EQ(copy.version, 1u);
  std::string text = Text("round.xml");
  // This record name contains a space and cannot be a tag, so the root becomes a record element
  // with the name as an attribute.
  EXPECT_NE(text.find("<record name=\"Response container\">"), std::string::npos) << text;
  // The element carries the type by name and by id. The failing envelopes further down leave the
  // name out and are judged by the id.
  EXPECT_NE(text.find("<Request record=\"Have file request\" type=\"0x7e5a0004\">"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<base record=\"Subrequest\">"), std::string::npos) << text;

  // An empty holder comes back empty, also over a target that held a record.
  Envelope empty;
  ASSERT_EQ(Save(empty, "empty.xml"), ozo::rcOk);
  // The target still holds the HaveFile of the first round trip, so an empty holder afterwards
  // shows that reading cleared it.
  ASSERT_EQ(Load("empty.xml", copy), ozo::rcOk);
  EXPECT_TRUE(copy.request.Empty());
}

TEST_F(StorageSerializerTest, WritesTheDocumentedSpelling) {
  StatisticSettings settings;
  StatisticItem& item = settings.items.emplace_back();
  item.id = u"0x1b94b70b";
  item.probability = 100;
  item.service = "S";
  settings.streamItems.emplace_back().id = u"crash";
  ASSERT_EQ(Save(settings, "settings.xml"), ozo::rcOk);
  // The whole text is compared, which fixes the order of the fields, the indent of two spaces and
  // the final line end. Fields at their default are written too, such as amount as 0, and empty
  // texts become self-closing elements. A change that breaks this comparison changes the stored
  // format.
  EXPECT_EQ(Text("settings.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<StatisticSettings>\n"
            "  <items>\n"
            "    <item>\n"
            "      <id>0x1b94b70b</id>\n"
            "      <probability>100</probability>\n"
            "      <amount>0</amount>\n"
            "      <time>0</time>\n"
            "      <checkVyn>true</checkVyn>\n"
            "      <service>S</service>\n"
            "      <params />\n"
            "      <usersPercent>0</usersPercent>\n"
            "      <name />\n"
            "      <streamId />\n"
            "    </item>\n"
            "  </items>\n"
            "  <streamItems>\n"
            "    <item>\n"
            "      <id>crash</id>\n"
            "      <sizeLimit>0</sizeLimit>\n"
            "      <overflowPolicy>0</overflowPolicy>\n"
            "      <service />\n"
            "      <checkVyn>false</checkVyn>\n"
            "    </item>\n"
            "  </streamItems>\n"
            "</StatisticSettings>\n");
}

TEST_F(StorageSerializerTest, MissingFieldsKeepTheirValuesAndUnknownElementsAreIgnored) {
  StatisticSettings settings;
  settings.streamItems.emplace_back().id = u"kept";
  // The first item mixes a known field with an unknown element and an unknown named field. The
  // second has blanks around its number and spells false as 0. The comment and the other element
  // stand between items without being items, so the count stays 2.
  ASSERT_EQ(LoadText("<StatisticSettings><items>"
                     "<item><id>only id</id><future>1</future><field name=\"later\"/></item>"
                     "<item><probability> 7 </probability><checkVyn>0</checkVyn></item>"
                     "<!-- a comment --><other/>"
                     "</items><unknown><x/></unknown></StatisticSettings>",
                     settings),
            ozo::rcOk);
  ASSERT_EQ(settings.items.size(), 2u);
  EXPECT_EQ(settings.items[0].id, u"only id");
  EXPECT_EQ(settings.items[0].probability, 0);
  // The item is created with its defaults before it is read, and checkVyn starts as true; a field
  // missing from the document does not reset it to false.
  EXPECT_TRUE(settings.items[0].checkVyn);
  EXPECT_EQ(settings.items[1].probability, 7);
  EXPECT_FALSE(settings.items[1].checkVyn);
  ASSERT_EQ(settings.streamItems.size(), 1u);  // absent from the file: left as it was
  EXPECT_EQ(settings.streamItems[0].id, u"kept");

  // A sequence that is present replaces what the record held, also when it is empty.
  ASSERT_EQ(LoadText("<StatisticSettings><streamItems/></StatisticSettings>", settings), ozo::rcOk);
  EXPECT_TRUE(settings.streamItems.empty());
  // This document has no items element, so the two items of the first load are still there.
  EXPECT_EQ(settings.items.size(), 2u);
}

TEST_F(StorageSerializerTest, ContentThatDoesNotFitTheRecordFailsWithItsCode) {
  struct Case {
    const char* xml;
    ozo::ResultCode code;
  };
  // A 16-bit field takes values from -32768 to 65535, and the cases 65536 and -32769 step just
  // outside with a different code for each side. The 23-digit amount exceeds even 64 bits and must
  // still count as too large, not as a malformed number. The hex text 00410 has five digits, which
  // do not make whole bytes. The last case fails on the name of its root element.
  const Case cases[] = {
      {"<StatisticSettings><items><item><probability>abc</probability></item></items>"
       "</StatisticSettings>",
       ozo::rcInvalidType},
      {"<StatisticSettings><items><item><probability/></item></items></StatisticSettings>",
       ozo::rcInvalidType},
      {"<StatisticSettings><items><item><probability>1.5</probability></item></items>"
       "</StatisticSettings>",
       ozo::rcInvalidType},
      {"<StatisticSettings><items><item><probability>65536</probability></item></items>"
       "</StatisticSettings>",
       ozo::rcMoreThan},
      {"<StatisticSettings><items><item><probability>-32769</probability></item></items>"
       "</StatisticSettings>",
       ozo::rcLessThan},
      {"<StatisticSettings><items><item><amount>99999999999999999999999</amount></item>"
       "</items></StatisticSettings>",
       ozo::rcMoreThan},
      {"<StatisticSettings><items><item><checkVyn>yes</checkVyn></item></items>"
       "</StatisticSettings>",
       ozo::rcInvalidType},
      {"<StatisticSettings><items><item><id encoding=\"base64\">AA==</id></item></items>"
       "</StatisticSettings>",
       ozo::rcInvalidType},
      {"<StatisticSettings><items><item><id encoding=\"hex\">00410</id></item></items>"
       "</StatisticSettings>",
       ozo::rcInvalidType},
      {"<StatisticSettings><items><item><amount><x>1</x></amount></item></items>"
       "</StatisticSettings>",
       ozo::rcInvalidType},
      {"<Settings><items/></Settings>", ozo::rcNotMatched},
  };
  for (const Case& c : cases) {
    // A new record for each case, so nothing that an earlier failing read left behind can
    // influence the next one.
    StatisticSettings settings;
    EXPECT_EQ(LoadText(c.xml, settings), c.code) << c.xml;
  }
  // The trace comes from the first case. Items are counted from 0 in the path, and the code
  // 8000005d at the end is the rcInvalidType which that case expects.
  EXPECT_TRUE(tracer()->Contains(
      "HostStorageSerializer::Deserialize of StatisticSettings: items/item[0]/probability: "
      "'abc' is not a number (result 8000005d)"));

  // Wrong length and wrong digits are told apart: 00112233 gives 4 of the 16 digest bytes and
  // fails by size, while zz is not hex and fails by type. The triple has two of its three
  // elements. The big value is 2^64, one above the largest, and -2147483649 is one below the
  // lowest 32-bit number.
  const Case sample_cases[] = {
      {"<Sample><digest>00112233</digest></Sample>", ozo::rcInvalidSize},
      {"<Sample><digest>zz112233445566778899aabbccddeeff</digest></Sample>", ozo::rcInvalidType},
      {"<Sample><triple><item>1</item><item>2</item></triple></Sample>", ozo::rcInvalidSize},
      {"<Sample><blob>abc</blob></Sample>", ozo::rcInvalidType},
      {"<Sample><big>18446744073709551616</big></Sample>", ozo::rcMoreThan},
      {"<Sample><byte>256</byte></Sample>", ozo::rcMoreThan},
      {"<Sample><numbers><item>1</item><item>-2147483649</item></numbers></Sample>",
       ozo::rcLessThan},
  };
  for (const Case& c : sample_cases) {
    Sample sample;
    EXPECT_EQ(LoadText(c.xml, sample), c.code) << c.xml;
  }
  Spelling spelling;
  // The same limit applies when the field is written in its named form, so both spellings have to
  // go through the same number check.
  EXPECT_EQ(LoadText("<Spelling><field name=\"File size\">18446744073709551616</field></Spelling>",
                     spelling),
            ozo::rcMoreThan);

  // The first id belongs to no known record type and the second is not a number. Finding a type by
  // its id is not enough, as the third case shows: it also has to fit the holder.
  const Case envelope_cases[] = {
      {"<record name=\"Response container\"><Request type=\"0x12345678\"/></record>",
       ozo::rcInvalidType},
      {"<record name=\"Response container\"><Request type=\"zz\"/></record>", ozo::rcInvalidType},
      // A known record type that is not a request.
      {"<record name=\"Response container\"><Request type=\"0x7e57b001\"/></record>",
       ozo::rcInvalidType},
  };
  for (const Case& c : envelope_cases) {
    Envelope envelope;
    EXPECT_EQ(LoadText(c.xml, envelope), c.code) << c.xml;
  }
}

TEST_F(StorageSerializerTest, NumbersTakeTheFullRangeOfTheirSize) {
  StatisticSettings settings;
  // Negative numbers are taken into unsigned fields with their bits kept: -1 in 16 bits becomes
  // 65535, and -2147483648 in 32 bits becomes 0x80000000. The range check therefore spans the
  // signed and the unsigned range of the size together.
  ASSERT_EQ(LoadText("<StatisticSettings><items>"
                     "<item><probability>-1</probability><amount>4294967295</amount>"
                     "<time>-2147483648</time></item></items></StatisticSettings>",
                     settings),
            ozo::rcOk);
  EXPECT_EQ(settings.items[0].probability, 65535);
  EXPECT_EQ(settings.items[0].amount, 4294967295u);
  EXPECT_EQ(settings.items[0].time, 0x80000000u);
}

TEST_F(StorageSerializerTest, SelfContainingMetadataStopsAtTheNestingLimit) {
  // A chain of 40 trees fails in both directions instead of exhausting the stack.
  Tree root;
  Tree* level = &root;
  for (int i = 0; i < 40; ++i) {
    // Each step goes into the newest child. A tree gets one child at most here, so no vector grows
    // a second time and level stays valid.
    level = &level->children.emplace_back();
  }
  ozo::ref_ptr<ozo::IStorage> storage;
  ASSERT_EQ(factory_->CreateXmlStorage(storage.put()), ozo::rcOk);
  // Built by hand, as Tree has no OZO_RECORD declaration to supply its metadata.
  ozo::SerObjRef ref{&root, &kTreeMeta, nullptr};
  EXPECT_EQ(serializer_->Serialize(storage.get(), &ref, &kTreeMeta), ozo::rcMoreThan);
  ozo::types::string_t name;
  // The write failed after part of the chain was in the XML; Serialize removed that part, so no
  // record is found.
  EXPECT_EQ(serializer_->GetRecordName(storage.get(), name), ozo::rcNotFound);  // left empty

  std::string deep = "<Tree>";
  for (int i = 0; i < 40; ++i) {
    // Each pair of elements opens one more level, giving 40 trees below the root, as many as the
    // chain in memory.
    deep += "<children><item>";
  }
  for (int i = 0; i < 40; ++i) {
    deep += "</item></children>";
  }
  deep += "</Tree>";
  ozo::ref_ptr<ozo::IIO> stream = ozo::MakeHostObject<refhost::MemoryIO>(deep);
  ASSERT_EQ(factory_->CreateXmlStorageFromIO(stream.get(), 1, storage.put()), ozo::rcOk);
  Tree copy;
  ozo::SerObjRef target{&copy, &kTreeMeta, nullptr};
  EXPECT_EQ(serializer_->Deserialize(storage.get(), &target, &kTreeMeta), ozo::rcMoreThan);
  // Validate reads through the same code as Deserialize, into a scratch record, and so has to meet
  // the same limit.
  EXPECT_EQ(serializer_->Validate(storage.get(), &kTreeMeta), ozo::rcMoreThan);

  // Within the limit the same metadata works.
  Tree shallow;
  // A root, a child and a grandchild: three trees. Together with the chain above this places the
  // limit between the two depths without fixing its value.
  shallow.children.emplace_back().children.emplace_back();
  ozo::SerObjRef small{&shallow, &kTreeMeta, nullptr};
  // Serialize replaces the deep document that this storage still held, so the Validate after it
  // reads the shallow one.
  EXPECT_EQ(serializer_->Serialize(storage.get(), &small, &kTreeMeta), ozo::rcOk);
  EXPECT_EQ(serializer_->Validate(storage.get(), &kTreeMeta), ozo::rcOk);
}

TEST_F(StorageSerializerTest, ArgumentsAndNodesAreChecked) {
  ozo::ref_ptr<ozo::IStorage> storage;
  ASSERT_EQ(factory_->CreateXmlStorage(storage.put()), ozo::rcOk);
  StatisticSettings settings;
  ozo::SerObjRef ref = ozo::MakeSerObjRef(settings);
  // Points at a settings record but claims to be a Sample. The mismatch is found by comparing
  // metadata addresses, before the record or the XML is touched.
  ozo::SerObjRef wrong{&settings, ozo::RecordMeta<Sample>(), nullptr};
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<StatisticSettings>();
  EXPECT_EQ(serializer_->Serialize(nullptr, &ref, meta), ozo::rcInvalidArgument);
  EXPECT_EQ(serializer_->Serialize(storage.get(), nullptr, meta), ozo::rcInvalidArgument);
  EXPECT_EQ(serializer_->Serialize(storage.get(), &ref, nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(serializer_->Serialize(storage.get(), &wrong, meta), ozo::rcInvalidArgument);
  EXPECT_EQ(serializer_->Deserialize(storage.get(), &wrong, meta), ozo::rcInvalidArgument);
  // An empty storage holds no record.
  EXPECT_EQ(serializer_->Deserialize(storage.get(), &ref, meta), ozo::rcNotFound);
  EXPECT_EQ(serializer_->Validate(storage.get(), meta), ozo::rcNotFound);

  // A reference without its block is taken with the block passed beside it.
  ozo::SerObjRef bare{&settings, nullptr, nullptr};
  // Has to succeed, because the name and validation checks below read the record written here.
  ASSERT_EQ(serializer_->Serialize(storage.get(), &bare, meta), ozo::rcOk);
  ozo::types::string_t name;
  ASSERT_EQ(serializer_->GetRecordName(storage.get(), name), ozo::rcOk);
  EXPECT_EQ(name, "StatisticSettings");
  // The root element names StatisticSettings and not Sample, so validation fails on the record
  // name, as the misnamed root did in the failing documents above.
  EXPECT_EQ(serializer_->Validate(storage.get(), ozo::RecordMeta<Sample>()), ozo::rcNotMatched);

  // A node of another host's storage.
  auto foreign = ozo::MakeHostObject<ForeignNode>();
  // The arguments are valid here, so the call passes the first check and fails when the node is
  // asked for its XML access. That keeps this code distinct from rcInvalidArgument.
  EXPECT_EQ(serializer_->Serialize(foreign.get(), &ref, meta), ozo::rcInterfaceNotSupported);
}

}  // namespace
