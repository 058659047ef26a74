/*
 * Runs a caller's edit of the global configuration as one locked load, change and save.
 */
#include "config/global_update.hpp"

#include <stdexcept>

#include "config/settings.hpp"
#include "utils/filelock.hpp"

namespace tolvek::config {

core::Value update_global_config(const std::function<void(core::Value&)>& change) {
  const auto target = global_config_path();
  auto lock = utils::FileLock::acquire(utils::FileLock::lock_path_for(target), utils::FileLock::DEFAULT_TIMEOUT,
                                       /*owner_only=*/true);
  if (!lock) throw std::runtime_error("cannot lock " + target.string() + "; another tolvek command holds it");
  // Loaded only once the lock is held, so the edit starts from the last saved state; if `change`
  // throws, nothing is saved.
  core::Value config = load_config();
  change(config);
  save_config(config);
  return config;
}

}  // namespace tolvek::config
