#include "config/attestation_key.hpp"

#include <system_error>

#include "config/settings.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "utils/filelock.hpp"

namespace tolvek::config {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kKeyReadLimit = 4096;

struct KeyRead {
  std::optional<std::string> key;
  bool missing = false;
  // Why a file that may hold the key cannot be read ("cannot be opened: Permission denied"); it is
  // never replaced then, since a new key voids every proof the old one made.
  std::string unreadable;
};

KeyRead read_key() {
  const core::FileRead file = core::read_regular(attestation_key_path(), kKeyReadLimit);
  if (file.missing()) return {std::nullopt, true, {}};
  if (file.fault == core::ReadFault::no_access || file.fault == core::ReadFault::io_error) {
    return {std::nullopt, false, file.reason};
  }
  if (!file.ok()) return {};
  std::string text = core::strip(file.bytes);
  if (text.size() != kKeyBytes * 2 || !core::is_lower_hex(text)) return {};
  return {std::move(text), false, {}};
}

[[noreturn]] void throw_unreadable(const KeyRead& found) {
  throw core::Failure(attestation_key_path().string() + " " + found.unreadable +
                      "; tolvek needs the attestation key in it");
}

}  // namespace

std::filesystem::path attestation_key_path() { return get_config_dir() / "attestation.key"; }

std::string attestation_key() {
  const KeyRead first = read_key();
  if (first.key) return *first.key;
  if (!first.unreadable.empty()) throw_unreadable(first);
  core::ensure_dir(get_config_dir(), 0700);
  core::narrow_folder_to_owner(get_config_dir());
  const std::filesystem::path lock_path = utils::FileLock::lock_path_for(attestation_key_path());
  std::error_code unopened;
  const std::optional<utils::FileLock> lock =
      utils::FileLock::acquire(lock_path, utils::FileLock::DEFAULT_TIMEOUT, true, &unopened);
  if (!lock && unopened) {
    // Retrying never mends this one: the folder itself refuses the key.
    throw core::Failure(get_config_dir().string() + " cannot be written (" + lock_path.filename().string() + ": " +
                        core::errno_text(unopened.value()) + "); tolvek keeps the attestation key there");
  }
  if (!lock) throw core::Failure("another tolvek is making the attestation key; try again");
  // Another first run may have made it while this one waited.
  KeyRead found = read_key();
  if (found.key) return *found.key;
  if (!found.unreadable.empty()) throw_unreadable(found);
  if (!found.missing) {
    throw core::Failure(attestation_key_path().string() + " holds no attestation key; move it away to make a new one");
  }
  std::string key = core::random_hex(kKeyBytes);
  core::AtomicWriteOptions options;
  options.owner_only = true;
  options.through_link = true;
  core::atomic_write(attestation_key_path(), key + "\n", options);
  return key;
}

std::optional<std::string> existing_attestation_key() { return read_key().key; }

}  // namespace tolvek::config
