// Loading the send policy's settings file with 1,000 statistics through the reference host's
// XML storage and storage serializer: plain (vyn_helper.xml) and packed (vyn_helper.xms), and
// writing it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "host/host_object.h"
#include "ozo/file_io.h"
#include "ozo/text.h"
#include "refhost/files/host_packed_io.h"
#include "refhost/xml/host_storage_serializer.h"
#include "refhost/xml/host_xml_storage.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/test_settings_records.h"

namespace {

using refhost_test::StatisticSettings;

// Both MakeSettings and the count test in Read use this, so the records written and the records
// expected back stay in step when it changes.
constexpr int kItems = 1000;

// A policy of 1,000 statistics with every field set, and 20 streams.
StatisticSettings MakeSettings() {
  StatisticSettings settings;
  for (int i = 0; i < kItems; ++i) {
    // The reference holds only until the next emplace_back, which may move the vector's elements,
    // so each pass takes a new one.
    refhost_test::StatisticItem& item = settings.items.emplace_back();
    std::u16string id = ozo::WidenAscii("Statistic" + std::to_string(i));
    item.id.assign(id.begin(), id.end());
    // Cycles through 0 to 100: item 100 gets 100 and item 101 starts again at 0.
    item.probability = static_cast<uint16_t>(i % 101);
    item.amount = static_cast<uint32_t>(i % 50);
    item.time = 24;
    item.checkVyn = i % 2 == 0;
    item.service = "S";
    item.params = "40 8";
    // Spreads the values in steps of 97. The last item gives 999 * 97 = 96903, so the remainder
    // starts to wrap only with more than 1,030 items.
    item.usersPercent = static_cast<uint32_t>(i * 97 % 100001);
    std::string name = "Readable name of statistic " + std::to_string(i);
    item.name.assign(name.data(), name.size());
    // Must produce the same ids as the stream loop below: item 23 refers to "stream3", and each of
    // the 20 streams is named by 50 items.
    std::u16string stream = ozo::WidenAscii("stream" + std::to_string(i % 20));
    item.streamId.assign(stream.begin(), stream.end());
  }
  for (int i = 0; i < 20; ++i) {
    std::u16string id = ozo::WidenAscii("stream" + std::to_string(i));
    settings.streamItems.emplace_back().id.assign(id.begin(), id.end());
  }
  return settings;
}

// The settings files in a temporary folder, and the services that read them.
class SettingsFiles {
 public:
  // The order matters: the packed file is made by squeezing the plain one, so the XML has to be
  // written first. The member initializers, folder_ included, have all run before this body uses
  // them.
  SettingsFiles() {
    settings_ = MakeSettings();
    ozo::ref_ptr<ozo::IStorage> storage;
    storages_->CreateXmlStorageFromFile(Path("vyn_helper.xml").c_str(), 0, storage.put());
    ozo::SerObjRef ref = ozo::MakeSerObjRef(settings_);
    serializer_->Serialize(storage.get(), &ref, ozo::RecordMeta<StatisticSettings>());
    ozo::ref_ptr<ozo::IIO> plain;
    ozo::ref_ptr<ozo::IIO> packed;
    ozo::CreateIOFromFile(Path("vyn_helper.xml"), plain.put());
    ozo::CreateIOFromFile(Path("vyn_helper.xms"), ozo::kCreateAlways,
                          ozo::kAccessRead | ozo::kAccessWrite, packed.put());
    packing_->Squeeze(plain.get(), packed.get());
  }

  // The path of file `name` in the folder, and its size.
  std::u16string Path(const std::string& name) const { return folder_.Path(name); }
  // Throws when the file does not exist, as this overload of file_size takes no error code.
  uint64_t Size(const std::string& name) const {
    return std::filesystem::file_size(folder_.NarrowPath(name));
  }

  // Reads the storage into a fresh record; false on any failure.
  bool Read(ozo::IStorage* storage) {
    // Starting from an empty record means that the item count tested below can come only from this
    // call, so a load that reports rcOk but yields fewer items still fails.
    StatisticSettings settings;
    ozo::SerObjRef ref = ozo::MakeSerObjRef(settings);
    return serializer_->Deserialize(storage, &ref, ozo::RecordMeta<StatisticSettings>()) ==
               ozo::rcOk &&
           settings.items.size() == kItems;
  }

  ozo::ref_ptr<ozo::HostObject<refhost::HostXmlStorageFactory>> storages_ =
      ozo::MakeHostObject<refhost::HostXmlStorageFactory>();
  ozo::ref_ptr<ozo::HostObject<refhost::HostStorageSerializer>> serializer_ =
      ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr);
  ozo::ref_ptr<ozo::HostObject<refhost::HostPackedIOFactory>> packing_ =
      ozo::MakeHostObject<refhost::HostPackedIOFactory>();
  StatisticSettings settings_;

 private:
  vyn_test::TempDir folder_;
};

void BM_LoadPlainSettings(benchmark::State& state) {
  // Built before the loop, so writing and packing the files is not timed. An iteration covers
  // opening the file, filling a record and releasing both.
  SettingsFiles files;
  std::u16string path = files.Path("vyn_helper.xml");
  for (auto _ : state) {
    ozo::ref_ptr<ozo::IStorage> storage;
    if (files.storages_->CreateXmlStorageFromFile(path.c_str(), 1, storage.put()) != ozo::rcOk ||
        !files.Read(storage.get())) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("reading the settings failed");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(files.Size("vyn_helper.xml"));
}
BENCHMARK(BM_LoadPlainSettings)->Unit(benchmark::kMillisecond);

void BM_LoadPackedSettings(benchmark::State& state) {
  SettingsFiles files;
  std::u16string path = files.Path("vyn_helper.xms");
  for (auto _ : state) {
    // Declared in the order they are built on each other, so they are released in reverse: the
    // storage first, the packed file last.
    ozo::ref_ptr<ozo::IIO> packed;
    ozo::ref_ptr<ozo::IIO> unpacked;
    ozo::ref_ptr<ozo::IStorage> storage;
    // Each step takes the result of the one before it, and the || chain stops at the first
    // failure, so no later step runs on a pointer that was not filled.
    if (ozo::CreateIOFromFile(path, packed.put()) != ozo::rcOk ||
        files.packing_->CreateUnsqueezedIo(packed.get(), unpacked.put()) != ozo::rcOk ||
        files.storages_->CreateXmlStorageFromIO(unpacked.get(), 1, storage.put()) != ozo::rcOk ||
        !files.Read(storage.get())) {
      state.SkipWithError("reading the packed settings failed");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(files.Size("vyn_helper.xms"));
}
BENCHMARK(BM_LoadPackedSettings)->Unit(benchmark::kMillisecond);

void BM_WriteSettings(benchmark::State& state) {
  SettingsFiles files;
  std::u16string path = files.Path("written.xml");
  // Refers to the record inside `files` and is reused by every iteration, so `files` must outlive
  // it.
  ozo::SerObjRef ref = ozo::MakeSerObjRef(files.settings_);
  for (auto _ : state) {
    // Released at the end of each iteration, within the timed part. Every pass writes to the same
    // path, so only the first one finds no file there.
    ozo::ref_ptr<ozo::IStorage> storage;
    if (files.storages_->CreateXmlStorageFromFile(path.c_str(), 0, storage.put()) != ozo::rcOk ||
        files.serializer_->Serialize(storage.get(), &ref, ozo::RecordMeta<StatisticSettings>()) !=
            ozo::rcOk) {
      state.SkipWithError("writing the settings failed");
      break;
    }
  }
}
BENCHMARK(BM_WriteSettings)->Unit(benchmark::kMillisecond);

}  // namespace
