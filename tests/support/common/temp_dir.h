// A fresh temporary directory for one test, removed with its contents when the test ends.
//
//   vyn_test::TempDir dir;
//   platform::OpenFile(dir.Path("a.bin"), ...);
#ifndef TESTS_SUPPORT_TEMP_DIR_H_
#define TESTS_SUPPORT_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ozo/text.h"

namespace vyn_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyn_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed for " << pattern;
      return;
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's narrow (UTF-8) path.
  const std::string& path() const { return path_; }
  // The UTF-8 path of `name` inside the directory.
  std::string NarrowPath(std::string_view name) const { return path_ + "/" + std::string(name); }
  // The UTF-16 path of `name` (UTF-8) inside the directory.
  std::u16string Path(std::string_view name) const { return ozo::FromUtf8(NarrowPath(name)); }

 private:
  std::string path_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_TEMP_DIR_H_
