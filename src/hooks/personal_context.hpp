#pragma once
// The personal store's skills and memories as the local seeding reads them.
#include "core/value.hpp"

namespace tolvek::hooks::personal_context {

// The personal skills as a list of skill records ("contextType" "skill:<slug>", "content",
// "source" "personal", "metadata"); an empty list when there are none.
core::Value load_personal_skills();
// The active personal memories as a list of memory records.
core::Value load_personal_memories();

}  // namespace tolvek::hooks::personal_context
