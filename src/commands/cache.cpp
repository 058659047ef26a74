#include "commands/cache.hpp"

#include <chrono>

#include "core/clock.hpp"

namespace tolvek::commands::cache {

bool _is_cache_stale(const core::Value& config) {
  if (!config.is_object()) return false;
  auto it = config.find("last_sync");
  if (it == config.end() || !it->is_string()) return false;
  auto synced = core::parse_iso(it->get<std::string>());
  if (!synced) return false;
  return core::now() - *synced > std::chrono::hours(24);
}

}  // namespace tolvek::commands::cache
