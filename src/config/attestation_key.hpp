#pragma once
// The key that proves an attestation kept in a repository's git folder was made by this user's
// `tolvek attest` in that repository (services::attestation_store binds each proof to it): 32
// random bytes, made once and kept owner-only in the user's tool folder
// (~/.tolvek/attestation.key). A repository, its git folder included when it came as an archive,
// holds nothing that passes the proof.
#include <filesystem>
#include <optional>
#include <string>

namespace tolvek::config {

std::filesystem::path attestation_key_path();  // ~/.tolvek/attestation.key

// The key, made when there is none yet: under a lock, so that two first runs keep the same one,
// and written atomically (mode 0600, the tool folder 0700). Throws core::Failure when the file
// cannot be read or holds something else than a key (it is never replaced), when the tool folder
// cannot be written or another run holds the lock, std::system_error when the write fails.
[[nodiscard]] std::string attestation_key();
// The key when one was made; nullopt when none was (or the file holds no key): nothing is proven.
[[nodiscard]] std::optional<std::string> existing_attestation_key();

}  // namespace tolvek::config
