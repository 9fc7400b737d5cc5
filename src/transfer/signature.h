#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

// A manifest is trusted only when the maker signed its exact bytes: its
// digest alone proves no more than that the file came as some host served
// it. The signature is Ed25519, base64 on one line, served beside the
// manifest under its name with ".sig" added.

// The maker's public keys; a signature by any of them verifies, so that a
// maker can rotate keys with both built in for a release.
class SigningKeys {
 public:
  // Raises std::invalid_argument unless pem holds Ed25519 public keys in
  // PEM and nothing else; an empty text gives no keys.
  explicit SigningKeys(const std::string& pem);

  bool empty() const { return keys_.empty(); }
  // Whether one of the keys made signature (64 bytes) over message.
  bool any_signed(const std::string& message, const std::string& signature) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  std::vector<std::unique_ptr<EVP_PKEY, KeyFree>> keys_;
};

// The keys this build carries; none when it was built without, and then
// nothing is verified by signature.
const SigningKeys& built_in_signing_keys();

// The remote path, or bundle file name, of a manifest's signature.
std::string signature_path(const std::string& manifest_path);

// A manifest's signature as a source has it: the text, or why there is none
// ("HTTP 404", "no response", "not in the bundle").
struct SignatureText {
  std::string text;
  std::string missing_because;
};

// Why the signature does not verify the manifest with keys, in a few words
// for a cause line ("missing (HTTP 404)", "malformed (...)", "made by none
// of the built-in keys ..."); empty when it verifies.
std::string signature_problem(const std::string& manifest, const SignatureText& signature,
                              const SigningKeys& keys);
