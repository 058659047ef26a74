#pragma once
#include "core/value.hpp"

namespace tolvek::commands::cache {

// True when the synced documents should be refreshed, judged from the local configuration's
// "last_sync" timestamp (absent or older than a day: stale). `config` may be null.
bool _is_cache_stale(const core::Value& config);

}  // namespace tolvek::commands::cache
