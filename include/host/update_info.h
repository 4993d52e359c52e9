// The updater's records: what an update notification (updater::IUpdateEvents::OnUpdate) says.
#ifndef HOST_UPDATE_INFO_H_
#define HOST_UPDATE_INFO_H_

#include <cstdint>

#include "ozo/record.h"
#include "ozo/types/containers.h"

namespace updater {

// One file an update placed or changed.
struct FileInfo {
  // The file's name, without its folder.
  ozo::types::wstring_t filename;
  // The file's full path.
  ozo::types::wstring_t path;
  // The updater's state of the file.
  uint32_t status = 0;
  // What the host must do for the change to apply.
  ozo::types::wstring_t apply_reaction;
  // When the change applies (100 ns since 1601-01-01 UTC), 0 for at once.
  uint64_t apply_period = 0;
  // The updater's kind of file.
  uint32_t file_type = 0;
  // The name of the fix the file belongs to.
  ozo::types::wstring_t fix_name;

  bool operator==(const FileInfo&) const = default;
};
OZO_RECORD(FileInfo, 0x224BC44F, "FileInfo",
           ozo::Field(&FileInfo::filename, "filename", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&FileInfo::path, "path", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&FileInfo::status, "status", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&FileInfo::apply_reaction, "apply_reaction", ozo::kTypeWideString,
                      ozo::kFlagNone),
           ozo::Field(&FileInfo::apply_period, "apply_period", ozo::kTypeDateTime, ozo::kFlagNone),
           ozo::Field(&FileInfo::file_type, "file_type", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&FileInfo::fix_name, "fix_name", ozo::kTypeWideString, ozo::kFlagNone));

// One update of one component.
struct UpdateInfo {
  // The files the update placed or changed.
  ozo::types::vector_t<FileInfo> files;
  // The updated component, for example "VYN".
  ozo::types::wstring_t component;
  // When the update was released (100 ns since 1601-01-01 UTC).
  uint64_t release_date = 0;

  bool operator==(const UpdateInfo&) const = default;
};
OZO_RECORD(UpdateInfo, 0x996CD465, "UpdateInfo",
           ozo::Field(&UpdateInfo::files, "files", ozo::kRecordTypeId<FileInfo>,
                      ozo::kFlagRecordVector),
           ozo::Field(&UpdateInfo::component, "component", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&UpdateInfo::release_date, "release_date", ozo::kTypeDateTime,
                      ozo::kFlagNone));

}  // namespace updater

#endif  // HOST_UPDATE_INFO_H_
