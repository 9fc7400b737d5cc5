/*
 * Makes Ed25519 keys and signatures for tests through OpenSSL, holding each OpenSSL object in a
 * unique_ptr whose deleter calls the matching free function. maker_signature takes a key path from
 * the environment, reads the PEM key and hands it to signature_by, which also accepts a key
 * straight from new_signing_key. A key that cannot be read, made or used raises
 * std::runtime_error, while an unset or empty path gives an empty string.
 */
#include "maker_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

PrivateKey read_private_key(const char* path) {
  std::unique_ptr<FILE, FileClose> file(std::fopen(path, "r"));
  if (!file) {
    throw std::runtime_error(std::string("cannot read the test signing key ") + path);
  }
  PrivateKey key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key) {
    throw std::runtime_error(std::string("no private key in ") + path);
  }
  return key;
}

}  // namespace

void PrivateKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

PrivateKey new_signing_key() {
  PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) {
    throw std::runtime_error("cannot make an Ed25519 key");
  }
  return key;
}

std::string public_pem(const PrivateKey& key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string signature_by(const PrivateKey& key, const std::string& text) {
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  unsigned char raw[64];
  std::size_t length = sizeof raw;
  // Ed25519 takes the whole message in one call and hashes it itself, so the digest argument is
  // null and no update step comes in between.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), raw, &length,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    throw std::runtime_error("cannot sign");
  }
  // Base64 turns every 3 bytes, or what is left of them, into 4 characters: 64 bytes give 4 * 22 =
  // 88, and one more place holds the NUL that EVP_EncodeBlock writes.
  unsigned char encoded[4 * ((sizeof raw + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, raw, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(encoded)) + "\n";
}

std::string maker_signature(const std::string& text) {
  const char* path = std::getenv("VESMAR_TEST_SIGNING_KEY");
  if (path == nullptr || *path == '\0') {
    return {};
  }
  return signature_by(read_private_key(path), text);
}
