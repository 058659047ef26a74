#include "hooks/personal_context.hpp"

namespace tolvek::hooks::personal_context {

// Placeholder until the personal store is wired in: no personal skills or memories.
core::Value load_personal_skills() { return core::Value::array(); }

core::Value load_personal_memories() { return core::Value::array(); }

}  // namespace tolvek::hooks::personal_context
