#pragma once
// Changing a few keys of the global configuration without losing what another process wrote
// in the meantime: load, change and save happen together under the configuration's lock.
#include <functional>

#include "core/value.hpp"

namespace tolvek::config {

// Loads the global configuration, lets `change` edit it and saves it (atomically, owner-only),
// all while holding the lock of the configuration file. Returns the saved map. Throws
// std::runtime_error when the lock cannot be had in time, std::system_error when the save fails.
core::Value update_global_config(const std::function<void(core::Value&)>& change);

}  // namespace tolvek::config
