#include "transfer/signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include "maker_signature.h"

namespace {

const std::string manifest =
    "{\n  \"version\": \"1.0.0\",\n  \"hash256\": \"" + std::string(64, 'a') + "\"\n}\n";

struct Signers {
  PrivateKey maker = new_signing_key();
  PrivateKey next_maker = new_signing_key();
  PrivateKey stranger = new_signing_key();
};

Signers& signers() {
  static Signers keys;
  return keys;
}

// The first character carries six bits of the signature's first byte.
std::string first_character_changed(std::string text) {
  text[0] = text[0] == 'A' ? 'B' : 'A';
  return text;
}

struct SignatureCase {
  const char* name;
  // What the manifest is, and what was served as its signature.
  std::string checked_manifest;
  SignatureText signature;
  // Empty when it must verify; else the words the problem starts with.
  std::string problem;
};

std::vector<SignatureCase> cases() {
  const std::string good = signature_by(signers().maker, manifest);
  const std::string bare = good.substr(0, good.size() - 1);
  std::string changed = manifest;
  changed[changed.find("1.0.0")] = '2';
  const std::string does_not_verify = "does not verify";
  const std::string malformed = "malformed";
  return {
      {"SignedByTheMaker", manifest, {good, ""}, ""},
      {"WithoutTheTrailingNewline", manifest, {bare, ""}, ""},
      {"SignedByTheSecondBuiltInKey",
       manifest,
       {signature_by(signers().next_maker, manifest), ""},
       ""},
      {"SignedByAnotherKey",
       manifest,
       {signature_by(signers().stranger, manifest), ""},
       does_not_verify},
      {"ManifestChangedByOneByteAfterSigning", changed, {good, ""}, does_not_verify},
      {"SignatureOfAnotherManifest",
       manifest,
       {signature_by(signers().maker, changed), ""},
       does_not_verify},
      {"ABitOfTheSignatureChanged", manifest, {first_character_changed(good), ""}, does_not_verify},
      {"Missing", manifest, {"", "HTTP 404"}, "missing (HTTP 404)"},
      {"AnErrorPageInstead", manifest, {"<html><body>Not Found</body></html>\n", ""}, malformed},
      {"CutShort", manifest, {good.substr(0, 60), ""}, malformed},
      {"TwoNewlinesAfterIt", manifest, {good + "\n", ""}, malformed},
      {"CarriageReturnAfterIt", manifest, {bare + "\r\n", ""}, malformed},
      {"SpaceBeforeIt", manifest, {" " + good, ""}, malformed},
      {"NotBase64", manifest, {std::string(86, '*') + "==", ""}, malformed},
      {"HexInsteadOfBase64", manifest, {std::string(128, 'f'), ""}, malformed},
      {"RawBytesInsteadOfBase64", manifest, {std::string(64, '\x01'), ""}, malformed},
  };
}

class SignatureProblem : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureProblem, IsFoundOnlyWhereTheMakersSignatureDoesNotVerifyTheManifest) {
  const SigningKeys built_in(public_pem(signers().maker) + public_pem(signers().next_maker));
  const SignatureCase& row = GetParam();
  const std::string problem = signature_problem(row.checked_manifest, row.signature, built_in);
  if (row.problem.empty()) {
    EXPECT_EQ(problem, "");
  } else {
    EXPECT_EQ(problem.rfind(row.problem, 0), 0u) << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SignatureProblem, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SigningKeys, OnlyTheKeysGivenVerify) {
  const SigningKeys maker_only(public_pem(signers().maker));
  const std::string by_next = signature_by(signers().next_maker, manifest);
  EXPECT_NE(signature_problem(manifest, {by_next, ""}, maker_only), "");
}

TEST(SigningKeys, AnEmptyTextHoldsNoKeysAndVerifiesNothing) {
  const SigningKeys none("");
  EXPECT_TRUE(none.empty());
  const std::string good = signature_by(signers().maker, manifest);
  EXPECT_NE(signature_problem(manifest, {good, ""}, none), "");
}

TEST(SigningKeys, ATextOfAnythingButEd25519PublicKeysIsRefused) {
  PrivateKey rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
  PrivateKey x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  ASSERT_TRUE(rsa && x25519);
  const std::string good = public_pem(signers().maker);
  for (const std::string& text : {public_pem(rsa), public_pem(x25519), good + public_pem(x25519),
                                  std::string("junk\n"), good.substr(0, good.size() / 2)}) {
    EXPECT_THROW(SigningKeys{text}, std::invalid_argument) << text;
  }
}

TEST(SignaturePath, IsTheManifestsWithSigAdded) {
  EXPECT_EQ(signature_path("update/Linux/Vesmar/linux.json"), "update/Linux/Vesmar/linux.json.sig");
}

}  // namespace
