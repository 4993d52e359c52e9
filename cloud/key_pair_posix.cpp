#include "cloud/key_pair.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cloud/rsa_key.h"

namespace cloud {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// PEM text in memory that is wiped when it goes out of scope.
struct Pem {
  std::string text;
  ~Pem() { OPENSSL_cleanse(text.data(), text.size()); }
};

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The PEM text that `write` puts into a memory BIO.
template <class Write>
void ToPem(Write write, Pem& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));
  if (!bio || write(bio.get()) != 1) {
    ThrowCryptoError("cannot write the key as PEM");
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  pem.text.assign(data, static_cast<size_t>(size));
}

// Writes `pem` to a temporary file beside `path` with `mode`, syncs it and links it to `path`
// (failing with EEXIST when `path` exists).
void WriteNewFile(const std::string& path, const Pem& pem, mode_t mode) {
  std::string temp = path + ".tmp.XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    ThrowErrno("cannot create a file beside " + path);
  }
  auto fail = [&](const std::string& what) {
    int saved = errno;
    close(fd);
    unlink(temp.c_str());
    errno = saved;
    ThrowErrno(what);
  };
  if (fchmod(fd, mode) != 0) {
    fail("cannot set the mode of " + temp);
  }
  for (size_t done = 0; done < pem.text.size();) {
    ssize_t written = write(fd, pem.text.data() + done, pem.text.size() - done);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("cannot write " + temp);
    }
    done += static_cast<size_t>(written);
  }
  if (fsync(fd) != 0) {
    fail("cannot sync " + temp);
  }
  if (close(fd) != 0) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    ThrowErrno("cannot close " + temp);
  }
  if (link(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    ThrowErrno("cannot create " + path);
  }
  unlink(temp.c_str());
}

}  // namespace

void GenerateKeyPair(const std::string& private_path, const std::string& public_path, int bits) {
  if (bits != 2048 && bits != 3072 && bits != 4096) {
    throw std::invalid_argument("RSA key size must be 2048, 3072 or 4096 bits");
  }
  if (private_path.empty() || public_path.empty() || private_path == public_path) {
    throw std::invalid_argument("the private and the public key need two different paths");
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  if (!key) {
    ThrowCryptoError("cannot generate an RSA key");
  }
  Pem private_pem;
  Pem public_pem;
  ToPem(
      [&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      },
      private_pem);
  ToPem([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); }, public_pem);

  WriteNewFile(private_path, private_pem, 0600);
  try {
    WriteNewFile(public_path, public_pem, 0644);
  } catch (...) {
    unlink(private_path.c_str());
    throw;
  }
}

}  // namespace cloud
