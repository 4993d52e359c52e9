#include "platform/replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "platform/utf8.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

// The folder part of a UTF-8 path: everything before its last '/', "." when there is none.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Win32Error ReplaceFile(std::u16string_view from, std::u16string_view to) {
  // A NUL would end the path early and name another file.
  if (from.find(u'\0') != from.npos || to.find(u'\0') != to.npos) {
    return kErrorInvalidName;
  }
  std::string source = Utf16ToUtf8(from);
  std::string target = Utf16ToUtf8(to);
  if (::rename(source.c_str(), target.c_str()) != 0) {
    return LastWin32Error();
  }
  int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    return LastWin32Error(ErrnoContext::kDirectory);
  }
  Win32Error error = ::fsync(folder) == 0 ? kErrorSuccess : LastWin32Error();
  ::close(folder);
  return error;
}

}  // namespace platform
