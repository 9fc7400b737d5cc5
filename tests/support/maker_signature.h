#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

// Signing as the maker signs, for tests: Ed25519 over the exact bytes,
// base64 on one line with a newline after it.

struct PrivateKeyFree {
  void operator()(EVP_PKEY* key) const;
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PrivateKeyFree>;

// A key pair made now, for a signer the build does not know.
PrivateKey new_signing_key();
// Its public half, as `openssl pkey -pubout` writes it.
std::string public_pem(const PrivateKey& key);
std::string signature_by(const PrivateKey& key, const std::string& text);

// The signature by the test run's private key (VESMAR_TEST_SIGNING_KEY),
// the pair of the one this build carries; empty when the run has none.
std::string maker_signature(const std::string& text);
