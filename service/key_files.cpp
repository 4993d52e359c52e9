/*
 * Builds the paths of a key pair from folder and id, prepares the folder, then leaves generating
 * and writing both files to the cloud key generator.
 */
#include "service/key_files.h"

#include <filesystem>
#include <system_error>

#include "cloud/key_pair.h"

namespace vynd {

KeyFiles KeyFilePaths(const std::string& folder, uint32_t key_id) {
  std::filesystem::path base(folder);
  std::string id = std::to_string(key_id);
  return {(base / ("key_" + id + "_private.pem")).string(),
          (base / ("key_" + id + "_public.pem")).string()};
}

KeyFiles WriteKeyPair(const std::string& folder, int bits, uint32_t key_id) {
  if (folder.empty()) {
    throw std::invalid_argument("the key folder is empty");
  }
  std::error_code error;
  // True only when a folder was created, so one that already existed keeps its permissions.
  if (std::filesystem::create_directories(folder, error)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }
  // Covers both calls above: when creation fails, the permissions call is skipped and `error`
  // still holds the cause.
  if (error) {
    throw std::system_error(error, "cannot create the key folder " + folder);
  }
  KeyFiles files = KeyFilePaths(folder, key_id);
  cloud::GenerateKeyPair(files.private_key, files.public_key, bits);
  return files;
}

}  // namespace vynd
