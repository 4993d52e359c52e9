/*
 * Turns a settings file on disk into a StatisticSettings record, using services taken from the
 * host's locator. ReadSettingsFile tries the packed file first; when that gives no storage,
 * whatever the reason, it opens the plain one, and both ways meet in one deserialization step. The
 * XML factory is fetched before either attempt because both need it. Nothing is kept between
 * calls, so services and file names are looked up anew on each read.
 */
#include "SendChecker/settings_file.h"

#include <utility>

#include "host/packed_io_factory.h"
#include "host/storage_serializer.h"
#include "host/xml_storage_factory.h"
#include "ozo/file_io.h"
#include "ozo/record_registry.h"
#include "ozo/ser_obj_ref.h"
#include "ozo/trace.h"

namespace vyn {
namespace {

// The expansion of `variable`, or `fallback` when there is no environment, the expansion fails
// or the variable stays as written.
std::u16string ExpandName(ozo::IEnvironment* environment, std::u16string_view variable,
                          std::u16string_view fallback) {
  // An undefined variable is recognized by coming back unchanged: "%VynHlpFileName%" that expands
  // to itself gives the fallback. A variable that expands to an empty text counts as defined, and
  // the empty name is returned.
  if (environment != nullptr) {
    ozo::types::wstring_t expanded;
    // The view need not end in a null character, which c_str() on a copy guarantees.
    std::u16string text(variable);
    if (ozo::Succeeded(environment->ExpandEnvironmentString(text.c_str(), expanded)) &&
        std::u16string_view(expanded) != variable) {
      return std::u16string(expanded);
    }
  }
  return std::u16string(fallback);
}

// The code's bits, as written in hexadecimal.
uint32_t Bits(ozo::ResultCode code) {
  return static_cast<uint32_t>(code);
}

// A storage over the packed file: opened, unpacked and read as XML; null after a traced failure.
ozo::ref_ptr<ozo::IStorage> OpenPackedStorage(ozo::IServiceLocator* locator,
                                              const ozo::ref_ptr<ozo::ITracer>& tracer,
                                              ozo::IXmlStorageFactory* factory,
                                              const std::u16string& path) {
  auto packed_io = ozo::QueryService<packed_io::IPackedIOFactory>(locator);
  // Not fatal for the read as a whole: null sends the caller on to the plain file, as do the
  // failures below.
  if (!packed_io) {
    VYN_TRACE(tracer, ozo::kTraceError) << "packed_io::IPackedIOFactory interface is not supported";
    return nullptr;
  }
  ozo::ref_ptr<ozo::IIO> packed;
  ozo::ResultCode rc = ozo::CreateIOFromFile(path, packed.put());
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer, ozo::kTraceError)
        << "ozo::CreateIOFromFile failed. Result: " << ozo::hex << Bits(rc);
    return nullptr;
  }
  ozo::ref_ptr<ozo::IIO> unpacked;
  rc = packed_io->CreateUnsqueezedIo(packed.get(), unpacked.put());
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer, ozo::kTraceError)
        << "CreateUnsqueezedIo failed. Result: " << ozo::hex << Bits(rc);
    return nullptr;
  }
  ozo::ref_ptr<ozo::IStorage> storage;
  // Parsing belongs to the packed attempt, so a file that unpacks well but holds no XML still
  // leads to the plain file.
  rc = factory->CreateXmlStorageFromIO(unpacked.get(), ozo::kXmlStorageRead, storage.put());
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer, ozo::kTraceError)
        << "CreateXmlStorageFromIO. Result: " << ozo::hex << Bits(rc);
    return nullptr;
  }
  return storage;
}

}  // namespace

std::u16string SettingsDataFolder(ozo::IServiceLocator* locator) {
  auto environment = ozo::QueryService<ozo::IEnvironment>(locator);
  ozo::types::wstring_t folder;
  // The slash is part of the expanded text, so a file name can be appended to the result directly.
  if (!environment || ozo::Failed(environment->ExpandEnvironmentString(u"%Data%/", folder))) {
    return {};
  }
  return std::u16string(folder);
}

std::u16string PackedSettingsFileName(ozo::IEnvironment* environment) {
  return ExpandName(environment, u"%VynHlpPackedFileName%", kDefaultPackedSettingsName);
}

std::u16string PlainSettingsFileName(ozo::IEnvironment* environment) {
  return ExpandName(environment, u"%VynHlpFileName%", kDefaultPlainSettingsName);
}

bool ReadSettingsFile(ozo::IServiceLocator* locator, const ozo::ref_ptr<ozo::ITracer>& tracer,
                      std::u16string_view folder, StatisticSettings& settings) {
  VYN_TRACE(tracer, ozo::kTraceDetail) << "SendChecker::Deserialize use path: " << folder;
  auto factory = ozo::QueryService<ozo::IXmlStorageFactory>(locator);
  if (!factory) {
    VYN_TRACE(tracer, ozo::kTraceError) << "ozo::IXmlStorageFactory interface is not available";
    return false;
  }
  auto environment = ozo::QueryService<ozo::IEnvironment>(locator);
  // Traced without a return: the name functions accept the null pointer and give the default
  // names.
  if (!environment) {
    VYN_TRACE(tracer, ozo::kTraceError) << "ozo::IEnvironment interface is not available";
  }

  std::u16string packed_name = PackedSettingsFileName(environment.get());
  VYN_TRACE(tracer, ozo::kTraceDetail) << "Try to read settings from: " << packed_name;
  // Joined without adding a separator. With an empty folder the path is relative to the working
  // directory of the process.
  std::u16string path = std::u16string(folder) + packed_name;
  ozo::ref_ptr<ozo::IStorage> storage = OpenPackedStorage(locator, tracer, factory.get(), path);
  if (!storage) {
    std::u16string plain_name = PlainSettingsFileName(environment.get());
    VYN_TRACE(tracer, ozo::kTraceDetail) << "Try to read settings from: " << plain_name;
    path = std::u16string(folder) + plain_name;
    ozo::ResultCode rc =
        factory->CreateXmlStorageFromFile(path.c_str(), ozo::kXmlStorageRead, storage.put());
    if (ozo::Failed(rc)) {
      VYN_TRACE(tracer, ozo::kTraceError)
          << "CreateXmlStorageFromFile. Result: " << ozo::hex << Bits(rc);
      return false;
    }
  }

  auto serializer = ozo::QueryService<ozo::IStorageSerializer>(locator);
  if (!serializer) {
    VYN_TRACE(tracer, ozo::kTraceError) << "ozo::IStorageSerializer interface is not available";
    return false;
  }
  const ozo::StructMetaInfo* meta = ozo::FindRecordMeta(ozo::kRecordTypeId<StatisticSettings>);
  // The record is filled through its descriptor, so a registered block without one is refused just
  // like an unknown type id.
  if (meta == nullptr || meta->descriptor == nullptr) {
    VYN_TRACE(tracer, ozo::kTraceError) << "No SerObjDescriptor for StatisticSettings";
    return false;
  }
  StatisticSettings fresh;
  ozo::SerObjRef target{&fresh, meta, nullptr};
  // From here on there is no fallback: a packed file that is valid XML but does not fit the record
  // ends the read, even if a good plain file lies beside it.
  ozo::ResultCode rc = serializer->Deserialize(storage.get(), &target, meta);
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer, ozo::kTraceError)
        << "ozo::IStorageSerializer::Deserialize failed. Result: " << ozo::hex << Bits(rc);
    return false;
  }
  // Reached only after full success. Deserializing straight into `settings` could leave a
  // half-filled record in a policy that is meant to keep its old one.
  settings = std::move(fresh);
  return true;
}

}  // namespace vyn
