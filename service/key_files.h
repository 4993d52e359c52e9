// The service's key pair on disk: "key_<id>_private.pem" (mode 0600) and "key_<id>_public.pem"
// in one folder, written by `vynd keygen`. The public key and its id go into the cloud client's
// settings, the private key and the id into `vynd serve`.
#ifndef SERVICE_KEY_FILES_H_
#define SERVICE_KEY_FILES_H_

#include <cstdint>
#include <string>

namespace vynd {

struct KeyFiles {
  std::string private_key;
  std::string public_key;
};

// The two file paths of key `key_id` in `folder`.
KeyFiles KeyFilePaths(const std::string& folder, uint32_t key_id);

// Generates an RSA key pair of `bits` bits with the cloud client's key generator and writes it
// to KeyFilePaths(folder, key_id); creates `folder` (mode 0700) when missing. Existing files are
// never replaced. Raises std::invalid_argument for a bad size, std::system_error for a file
// that exists or cannot be written (nothing is left behind), cloud::PayloadCryptoError when
// no key can be made.
KeyFiles WriteKeyPair(const std::string& folder, int bits, uint32_t key_id);

}  // namespace vynd

#endif  // SERVICE_KEY_FILES_H_
