/*
 * Decides from the file system alone whether a licence text lies beside a file. A stream is first
 * asked for its path, and the path's folder is then probed for each name until one exists.
 */
#include "p2p_sender/licence_file_rule.h"

#include <boost/filesystem.hpp>

#include "host/file_descriptor.h"
#include "ozo/exception.h"
#include "ozo/ref_ptr.h"
#include "ozo/text.h"

namespace vyn {
namespace {

// The names tested, in this order.
constexpr const char* kLicenceNames[] = {"eula.txt", "licence.txt", "license.txt"};

}  // namespace

bool LicenceFileInFolderOf(std::u16string_view path) {
  // A path without a folder gives an empty parent, so the names are then looked up in the current
  // directory.
  const boost::filesystem::path folder = boost::filesystem::path(ozo::ToUtf8(path)).parent_path();
  for (const char* name : kLicenceNames) {
    if (boost::filesystem::exists(folder / name)) {
      return true;
    }
  }
  return false;
}

bool LicenceFileBeside(ozo::IIO* stream) {
  if (stream == nullptr) {
    return false;
  }
  ozo::ref_ptr<ozo::IFileDescriptor> descriptor;
  // A stream without this interface is not a file, which is an answer and not an error; a GetPath
  // that fails raises.
  if (ozo::Failed(stream->QueryInterface(ozo::IFileDescriptor::kId, descriptor.put_void()))) {
    return false;
  }
  ozo::types::wstring_t path;
  ozo::CheckResult(descriptor->GetPath(&path), u"IFileDescriptor::GetPath");
  return LicenceFileInFolderOf(path);
}

}  // namespace vyn
