#pragma once
// The shared advisory lock as a best-effort scope: wait up to a time-out for the lock on a file,
// then let the caller go ahead without it. Writers that must never stall on a stuck holder
// (hook commands, the attention log) use this instead of holding out for FileLock.
#include <chrono>
#include <filesystem>
#include <optional>

#include "utils/filelock.hpp"

namespace tolvek::utils {

inline constexpr std::chrono::milliseconds LOCK_TIMEOUT{5000};

// The lock file that guards `target`: the same path with ".lock" added.
std::filesystem::path lock_path_for(const std::filesystem::path& target);

// The held lock for `target`, or nullopt when it could not be had within `timeout` (the caller
// then goes ahead unserialised). Never throws for a held or unopenable lock.
std::optional<FileLock> locked(const std::filesystem::path& target,
                               std::chrono::milliseconds timeout = LOCK_TIMEOUT);

}  // namespace tolvek::utils
