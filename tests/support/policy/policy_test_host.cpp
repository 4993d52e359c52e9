/*
 * Prepares a reference host for send policy tests and gives access to what the policy left behind.
 * Text built by Item and Settings is written to the data folder, plain or packed, and Create then
 * makes the policy from the host's locator. Messages and Traced search the recorded trace lines,
 * while SavedCounters reads the stored counters from disk. Time comes from a single process-wide
 * value that FixedClock installs as the file time source.
 */
#include "tests/support/policy/policy_test_host.h"

#include <atomic>
#include <cstdio>
#include <fstream>

#include "SendChecker/send_checker.h"
#include "host/packed_io_factory.h"
#include "ozo/file_io.h"
#include "ozo/ser_obj_ref.h"
#include "platform/file_time.h"
#include "refhost/xml/host_storage_serializer.h"

namespace vyn_test {
namespace {

// FixedClock objects hold no state of their own and share this value, because the time source is a
// plain function with no context argument. Keep one clock alive at a time: destroying any of them
// uninstalls the source.
std::atomic<uint64_t> g_now{0};

uint64_t FixedNow() {
  return g_now.load();
}

// Quotes stay as they are, since the result is used only as element content, not in attributes.
// For example, "a<b&c" becomes "a&lt;b&amp;c".
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

FixedClock::FixedClock(uint64_t now) {
  // Stored before the source is installed, so that no reader gets the previous clock's time.
  g_now = now;
  platform::SetFileTimeSource(&FixedNow);
}

FixedClock::~FixedClock() {
  platform::SetFileTimeSource(nullptr);
}

void FixedClock::Set(uint64_t now) {
  g_now = now;
}

void FixedClock::Advance(uint64_t delta) {
  g_now += delta;
}

uint64_t FixedClock::Now() const {
  return g_now.load();
}

std::string Item(const XmlFields& fields) {
  std::string out = "<item>";
  for (const auto& [tag, text] : fields) {
    // Only the text is escaped; the tag must already be a valid element name. The field {"id",
    // "S"} gives <id>S</id>.
    out += "<" + tag + ">" + Escaped(text) + "</" + tag + ">";
  }
  return out + "</item>";
}

std::string Settings(const std::vector<std::string>& items,
                     const std::vector<std::string>& streams) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<StatisticSettings><items>";
  for (const std::string& item : items) {
    // Inserted verbatim, because Item has already escaped the texts and a second pass would
    // destroy the tags.
    out += item;
  }
  out += "</items><streamItems>";
  for (const std::string& stream : streams) {
    out += stream;
  }
  return out + "</streamItems></StatisticSettings>\n";
}

PolicyHostFixture::PolicyHostFixture()
    : checks_(ozo::MakeHostObject<CountingChecks>()),
      storage_(host_.persistent_storage()),
      updates_(host_.updates()) {
  // One object serves both interfaces, so a test finds both kinds of calls counted in checks_.
  locator()->Add<vyn::IVynMembershipCheck>(checks_.get());
  locator()->Add<vyn::IVynPermissionProvider>(checks_.get());
}

void PolicyHostFixture::TearDown() {
  // The fixture's own references go first, before the base class takes down the host they came
  // from.
  storage_.reset();
  updates_.reset();
  checks_.reset();
  ReferenceHostFixture::TearDown();
}

void PolicyHostFixture::WriteDataFile(std::string_view name, std::string_view bytes) {
  // Binary mode keeps line ends and packed bytes unchanged; an earlier file of the same name is
  // replaced.
  std::ofstream file(data_.NarrowPath(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << name;
}

void PolicyHostFixture::WritePlainSettings(std::string_view text, std::string_view name) {
  WriteDataFile(name, text);
}

void PolicyHostFixture::WritePackedSettings(std::string_view text, std::string_view name) {
  auto packer = ozo::QueryService<packed_io::IPackedIOFactory>(host_.locator());
  ozo::ref_ptr<ozo::IIO> file;
  ASSERT_EQ(
      ozo::CreateIOFromFile(data_.Path(name), ozo::kCreateAlways, ozo::kAccessWrite, file.put()),
      ozo::rcOk);
  // Declared after `file`, so it is released first, while the file beneath it is still held here.
  ozo::ref_ptr<ozo::IIO> packed;
  ASSERT_EQ(packer->CreateSqueezedIo(file.get(), packed.put()), ozo::rcOk);
  uint32_t written = 0;
  ASSERT_EQ(packed->Write(text.data(), static_cast<uint32_t>(text.size()), &written), ozo::rcOk);
  ASSERT_EQ(packed->Flush(), ozo::rcOk);
}

void PolicyHostFixture::RemoveDataFile(std::string_view name) {
  // The result is ignored, so removing a file that does not exist is no failure.
  std::remove(data_.NarrowPath(name).c_str());
}

ozo::ResultCode PolicyHostFixture::Create(ozo::ref_ptr<vyn::IVynCheckerEx>& out) {
  return vyn::SendCheckerFactory()->CreateInstance(locator(), vyn::IVynCheckerEx::kId,
                                                   out.put_void());
}

ozo::ref_ptr<vyn::IVynCheckerEx> PolicyHostFixture::Create() {
  ozo::ref_ptr<vyn::IVynCheckerEx> policy;
  // EXPECT is used because ASSERT cannot return from a function with a result; after a failure the
  // test goes on with whatever Create left in `policy`.
  EXPECT_EQ(Create(policy), ozo::rcOk);
  return policy;
}

void PolicyHostFixture::ReopenPersistentStorage() {
  storage_ =
      ozo::MakeHostObject<refhost::HostPersistentStorage>(ozo::FromUtf8(PersistentStoragePath()));
  // A failed Open leaves the method here, so the locator is not given a storage that did not open.
  ASSERT_EQ(storage_->Open(), ozo::rcOk);
  locator()->Add<ozo::IPersistentStorage>(storage_.get());
}

std::vector<std::string> PolicyHostFixture::Messages(std::string_view file) const {
  std::vector<std::string> messages;
  // The colon closes the file name, so asking for "a.cpp" does not also match lines of "a.cpp2". A
  // level 2 line "vynhlp\t[a.cpp:10] done" comes out as "2 done".
  const std::string prefix = "vynhlp\t[" + std::string(file) + ":";
  for (const RecordingTracer::Line& line : tracer()->Lines()) {
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    if (line.text.rfind(prefix, 0) != 0) {
      continue;
    }
    size_t end = line.text.find("] ", prefix.size());
    if (end != std::string::npos) {
      messages.push_back(std::to_string(line.level) + " " + line.text.substr(end + 2));
    }
  }
  return messages;
}

bool PolicyHostFixture::Traced(int32_t level, std::string_view text) const {
  for (const RecordingTracer::Line& line : tracer()->Lines()) {
    std::string_view message = line.text;
    size_t end = message.find("] ");
    // Only a line with the module's prefix is shortened; other lines are compared whole. The match
    // is exact, not a substring search.
    if (message.rfind("vynhlp\t[", 0) == 0 && end != std::string_view::npos) {
      message.remove_prefix(end + 2);
    }
    if (line.level == level && message == text) {
      return true;
    }
  }
  return false;
}

vyn::StatisticStorage PolicyHostFixture::SavedCounters(bool* found) {
  // A second storage object reads the document afresh, so the result shows what has reached the
  // disk and not what storage_ holds in memory.
  auto disk =
      ozo::MakeHostObject<refhost::HostPersistentStorage>(ozo::FromUtf8(PersistentStoragePath()));
  EXPECT_EQ(disk->Open(), ozo::rcOk);
  vyn::StatisticStorage counters;
  ozo::ref_ptr<ozo::IStorageNode> node;
  // A missing node is a valid outcome: it is reported through `found`, and the default-constructed
  // counters are returned.
  bool present = ozo::Succeeded(disk->GetNode("send_checker_root", node.put()));
  if (found != nullptr) {
    *found = present;
  }
  if (present) {
    auto serializer =
        ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr);
    // The target refers to `counters`, so Deserialize fills the record that is returned.
    ozo::SerObjRef target = ozo::MakeSerObjRef(counters);
    EXPECT_EQ(serializer->Deserialize(node.get(), &target, target.meta), ozo::rcOk);
  }
  return counters;
}

}  // namespace vyn_test
