#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvek::core {

std::string sha256_hex(std::string_view data);
// HMAC-SHA256 of `data` under `key`, lower-case hex.
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// True when `a` and `b` are equal, compared in a time that does not depend on where they differ.
[[nodiscard]] bool equal_in_constant_time(std::string_view a, std::string_view b);
// Over the file read in chunks; nullopt when it cannot be read or is not a regular file.
[[nodiscard]] std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);
// Random UUID version 4, lower-case with hyphens.
std::string uuid4();
// `bytes` random bytes as lower-case hex.
std::string random_hex(std::size_t bytes);

}  // namespace tolvek::core
