#include "transfer/signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

#include "signing_keys.h"

namespace {

constexpr std::size_t signature_size = 64;
// The base64 of 64 bytes, padding included.
constexpr std::size_t signature_text_size = 88;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct VerifyFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::size_t count_blocks(const std::string& pem) {
  std::size_t count = 0;
  for (std::size_t at = pem.find("-----BEGIN"); at != std::string::npos;
       at = pem.find("-----BEGIN", at + 1)) {
    ++count;
  }
  return count;
}

// The 64 bytes the text stands for; empty unless it is their canonical
// base64 on one line, with at most a newline after it.
std::string decoded_signature(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  if (text.size() != signature_text_size) {
    return {};
  }
  unsigned char bytes[signature_text_size / 4 * 3];
  const int length = EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length != static_cast<int>(sizeof bytes)) {
    return {};
  }
  // Encoded again it must give the same text: no stray padding or bits.
  unsigned char again[signature_text_size + 1];
  EVP_EncodeBlock(again, bytes, static_cast<int>(signature_size));
  if (text != reinterpret_cast<const char*>(again)) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(bytes), signature_size);
}

}  // namespace

void SigningKeys::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

SigningKeys::SigningKeys(const std::string& pem) {
  const std::size_t blocks = count_blocks(pem);
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    throw std::invalid_argument("cannot read the signing keys");
  }
  while (keys_.size() < blocks) {
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_is_a(key.get(), "ED25519") != 1) {
      ERR_clear_error();
      throw std::invalid_argument("the signing keys are not all Ed25519 public keys");
    }
    keys_.push_back(std::move(key));
  }
  if (keys_.empty() && pem.find_first_not_of(" \t\r\n") != std::string::npos) {
    throw std::invalid_argument("the signing keys hold no public key");
  }
}

bool SigningKeys::any_signed(const std::string& message, const std::string& signature) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
  const auto* text = reinterpret_cast<const unsigned char*>(message.data());
  for (const auto& key : keys_) {
    std::unique_ptr<EVP_MD_CTX, VerifyFree> context(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself: no digest is named.
    if (context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), bytes, signature.size(), text, message.size()) == 1) {
      return true;
    }
  }
  // A failed verification leaves its reason queued; it is told here instead.
  ERR_clear_error();
  return false;
}

const SigningKeys& built_in_signing_keys() {
  static const SigningKeys keys(signing_public_keys);
  return keys;
}

std::string signature_path(const std::string& manifest_path) { return manifest_path + ".sig"; }

std::string signature_problem(const std::string& manifest, const SignatureText& signature,
                              const SigningKeys& keys) {
  if (signature.text.empty()) {
    return "missing (" + signature.missing_because + ")";
  }
  const std::string bytes = decoded_signature(signature.text);
  if (bytes.empty()) {
    return "malformed (not the base64 of a 64-byte Ed25519 signature on one line)";
  }
  if (!keys.any_signed(manifest, bytes)) {
    return "does not verify (made by none of the built-in keys, or the manifest was changed "
           "after signing)";
  }
  return {};
}
