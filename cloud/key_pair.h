// Generates the service's RSA key pair as two PEM files.
#ifndef CLOUD_KEY_PAIR_H_
#define CLOUD_KEY_PAIR_H_

#include <string>

namespace cloud {

// Default modulus size of a generated key, in bits.
inline constexpr int kDefaultRsaBits = 3072;

// Writes a new RSA key of `bits` bits (2048, 3072 or 4096): the unencrypted private key
// (PKCS#8 PEM, file mode 0600) to `private_path` and its public key (SubjectPublicKeyInfo PEM,
// mode 0644) to `public_path`. Each file appears complete or not at all; existing files are
// never replaced. Raises std::invalid_argument for a bad size, PayloadCryptoError when the key
// cannot be made, std::system_error when a file exists already or cannot be written (then
// neither file is left behind).
void GenerateKeyPair(const std::string& private_path, const std::string& public_path,
                     int bits = kDefaultRsaBits);

}  // namespace cloud

#endif  // CLOUD_KEY_PAIR_H_
