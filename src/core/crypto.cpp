/*
 * Hashes data and files with OpenSSL and draws random bytes from the kernel, giving the results as
 * lower-case hex through to_hex(). Hashing memory and drawing random bytes throw core::Failure
 * when the work cannot be done, while sha256_file_hex() returns nullopt, so its caller handles an
 * unreadable file as an ordinary outcome. uuid4() and random_hex() both draw on random_bytes() and
 * differ in how they shape the result.
 */
#include "core/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/errors.hpp"
#include "core/files.hpp"

namespace tolvek::core {

namespace {

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first and always two characters a byte, so 0x0b becomes "0b" and the length is
    // twice the input's.
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

// The kernel's generator: OpenSSL's would read and parse its configuration file first, which
// costs a hook path (an attention record, a temporary file's name) several milliseconds.
std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t filled = 0;
  // getrandom may fill less than asked or be interrupted by a signal, so the loop goes on from
  // what is filled. A count of 0 asks for nothing and gives an empty vector.
  while (filled < count) {
    const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw core::Failure("the system's random source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw core::Failure("SHA-256 failed");
  }
  return to_hex(digest, size);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), digest, &size)) {
    throw core::Failure("HMAC-SHA256 failed");
  }
  return to_hex(digest, size);
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same count from both sides, so the sizes must be found equal first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
  // Streamed: the file may be large, and only a regular one is read (a FIFO would block).
  const UniqueFd fd = open_regular_file(path);
  if (!fd) return std::nullopt;
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // End of file; an empty file arrives here at once and gets the digest of empty input.
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return std::nullopt;
  return to_hex(digest, size);
}

std::string uuid4() {
  auto b = random_bytes(16);
  // Version 4 goes in the high half of byte 6 and the variant bits 10 at the top of byte 8: 0xff
  // and 0xff become 0x4f and 0xbf. In hex these bytes start the third and fourth groups.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string hex = to_hex(b.data(), b.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string random_hex(std::size_t bytes) {
  auto b = random_bytes(bytes);
  return to_hex(b.data(), b.size());
}

}  // namespace tolvek::core
