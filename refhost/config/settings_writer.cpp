/*
 * Serializes a settings record into a newly created XML storage, using two services taken from the
 * locator. Failures of either step are carried in one result code and end in a single exception
 * that names the path.
 */
#include "refhost/config/settings_writer.h"

#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "host/storage_serializer.h"
#include "host/xml_storage_factory.h"
#include "ozo/text.h"

namespace refhost {

void WriteSettingsFile(ozo::IServiceLocator* locator, const std::string& path,
                       const vyn::StatisticSettings& settings) {
  auto factory = ozo::QueryService<ozo::IXmlStorageFactory>(locator);
  auto serializer = ozo::QueryService<ozo::IStorageSerializer>(locator);
  if (!factory || !serializer) {
    throw std::runtime_error("the host has no XML storage to write " + path);
  }
  std::u16string wide_path = ozo::FromUtf8(path);
  ozo::ref_ptr<ozo::IStorage> storage;
  ozo::ResultCode rc =
      factory->CreateXmlStorageFromFile(wide_path.c_str(), ozo::kXmlStorageCreate, storage.put());
  if (ozo::Succeeded(rc)) {
    // The serializer is handed a reference to this local copy, so the caller's const settings are
    // never exposed to it; the copy must outlive the call.
    vyn::StatisticSettings copy = settings;
    ozo::SerObjRef record = ozo::MakeSerObjRef(copy);
    rc = serializer->Serialize(storage.get(), &record, record.meta);
  }
  if (ozo::Failed(rc)) {
    std::ostringstream message;
    // setw affects only the next value, so it stands right before the code: 5 prints as
    // 0x00000005.
    message << "cannot write the settings file " << path << " (result 0x" << std::hex
            << std::setw(8) << std::setfill('0') << static_cast<uint32_t>(rc) << ")";
    throw std::runtime_error(message.str());
  }
}

}  // namespace refhost
