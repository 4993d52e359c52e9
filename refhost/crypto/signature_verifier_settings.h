// The settings of the reference host's signature verifier (HostSignatureVerifier), apart from
// the host's other settings so that the host configuration can carry them as one member.
#ifndef REFHOST_CRYPTO_SIGNATURE_VERIFIER_SETTINGS_H_
#define REFHOST_CRYPTO_SIGNATURE_VERIFIER_SETTINGS_H_

#include <string>

namespace refhost {

struct SignatureVerifierSettings {
  // Setting `trusted_keys_folder`: the folder of the trusted public keys ("*.pem"), default
  // `<data_root>/trusted_keys`. A missing folder trusts no key.
  std::string trusted_keys_folder;
  // Setting `catalog_folder`: the folder of the catalog files ("NAME.cat" with "NAME.cat.sig"),
  // default `<data_root>/catalogs`. A missing folder holds no catalog.
  std::string catalog_folder;
};

}  // namespace refhost

#endif  // REFHOST_CRYPTO_SIGNATURE_VERIFIER_SETTINGS_H_
