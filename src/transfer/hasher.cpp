#include "transfer/hasher.h"

#include <openssl/evp.h>

#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr char open_failed[] = "Hash için dosya açılamadı";
constexpr char read_failed[] = "Hash için dosya okunamadı";
constexpr char context_failed[] = "EVP_MD_CTX oluşturulamadı";
constexpr char init_failed[] = "EVP_DigestInit başarısız";
constexpr char update_failed[] = "EVP_DigestUpdate başarısız";
constexpr char final_failed[] = "EVP_DigestFinal başarısız";

constexpr std::size_t block_size = 4096;
// The stream reads ahead this much at a time: a system call per 4096-byte
// block costs more than copying the blocks out of a larger buffer.
constexpr std::size_t read_ahead = 65536;

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestFree>;

std::string to_hex(const unsigned char* bytes, unsigned int length) {
  std::ostringstream hex;
  hex << std::hex << std::setfill('0');
  for (unsigned int i = 0; i < length; ++i) {
    // setw lasts for one insertion, so it is repeated per byte: 10 gives "0a". Without the cast
    // the byte would print as a character.
    hex << std::setw(2) << static_cast<unsigned int>(bytes[i]);
  }
  return hex.str();
}

// Every byte of the file into the digest. A read that fails ends the hash
// with its own cause: a digest of what came before it would pass for a
// mismatch. The stream reports a failed read by its exception alone.
void digest_file(std::ifstream& file, EVP_MD_CTX* context) {
  try {
    char block[block_size];
    while (file) {
      file.read(block, sizeof block);
      const std::streamsize count = file.gcount();
      if (count > 0 && EVP_DigestUpdate(context, block, static_cast<std::size_t>(count)) != 1) {
        throw std::runtime_error(update_failed);
      }
    }
  } catch (const std::ios_base::failure& failure) {
    throw std::runtime_error(std::string(read_failed) + ": " + failure.code().message());
  }
}

}  // namespace

std::string Hasher::sha256_file(const std::filesystem::path& path) {
  std::vector<char> stream_buffer(read_ahead);
  std::ifstream file;
  file.rdbuf()->pubsetbuf(stream_buffer.data(), static_cast<std::streamsize>(stream_buffer.size()));
  file.open(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error(open_failed);
  }
  file.exceptions(std::ios::badbit);
  DigestContext context(EVP_MD_CTX_new());
  if (!context) {
    throw std::runtime_error(context_failed);
  }
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error(init_failed);
  }
  digest_file(file, context.get());

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error(final_failed);
  }
  return to_hex(digest, length);
}
