#pragma once
#include "core/value.hpp"

namespace tolvek::commands::cache {

// True when the synced documents should be refreshed: the local configuration's "last_sync"
// timestamp lies more than 24 hours back. A null or non-map configuration, or no readable
// timestamp, gives false (nothing to judge).
bool _is_cache_stale(const core::Value& config);

}  // namespace tolvek::commands::cache
