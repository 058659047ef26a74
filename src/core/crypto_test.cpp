/*
 * Compares digests with known values and the file digest with the one taken from memory, and
 * checks the shape of random results, whose content cannot be foretold.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

TEST(CryptoSha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// RFC 4231, test cases 1 and 2.
TEST(CryptoHmacSha256, KnownDigests) {
  EXPECT_EQ(hmac_sha256_hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abcd"));
}

TEST(CryptoSha256, FileMatchesDataAcrossChunks) {
  tolvek::testing::TempDir dir;
  // With the tail this makes 200004 bytes, more than three reads of 65536, so the digest is built
  // from several updates and a last part that does not fill the buffer.
  std::string big(200000, 'q');
  big += "tail";
  auto file = dir.write("big.bin", big);
  EXPECT_EQ(sha256_file_hex(file), sha256_hex(big));
  EXPECT_EQ(sha256_file_hex(dir.path() / "missing"), std::nullopt);
  // Neither waits for a writer nor reads for ever.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(sha256_file_hex(dir.path() / "pipe"), std::nullopt);
  EXPECT_EQ(sha256_file_hex("/dev/zero"), std::nullopt);
}

// Accepts only the layout uuid4() writes: groups of 8-4-4-4-12 digits, 36 characters with the four
// hyphens, and no upper case.
bool is_uuid4(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen != (s[i] == '-')) return false;
    if (!hyphen && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  // The version digit is the first after the second hyphen. The digit at 19 has its top two bits
  // at 10, which leaves 8, 9, a and b.
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

TEST(CryptoRandom, Uuid4AndHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto u = uuid4();
    EXPECT_TRUE(is_uuid4(u)) << u;
    seen.insert(u);
  }
  // The set drops duplicates, so a repeated value would show as a smaller size.
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(random_hex(0), "");
  auto h = random_hex(16);
  EXPECT_EQ(h.size(), 32u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::core
