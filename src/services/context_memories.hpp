#pragma once
// Memories where the context target decision points: the platform's scope for a hosted target,
// the personal store otherwise. The MCP server's memory tools and the `memory` commands both go
// through here, so the two surfaces read and write the same memories.
#include <optional>
#include <string>

#include "config/personal_store.hpp"
#include "core/value.hpp"
#include "services/context_realm.hpp"

namespace tolvek::services::context_memories {

using core::Value;

// Every active memory row of the target. Throws protocol::PlatformError when the platform fails,
// std::runtime_error (naming the file) when a personal memory file is not UTF-8.
Value list_memories(const context_realm::ContextTarget& target);

// The row of one key, or nullopt. In the personal store only that key's file is read. Throws
// protocol::PlatformError, or core::InvalidInput naming a file that is
// there but cannot be read.
[[nodiscard]] std::optional<Value> find_memory(const context_realm::ContextTarget& target, const std::string& key);

// Saves one memory where the target points (replacing one of the same key) and returns its key.
// The key is derived from the name when `memory.key` is empty. Throws protocol::PlatformError or
// core::InvalidInput (invalid category or key, archived memory).
std::string save_memory(const context_realm::ContextTarget& target, const config::personal_store::MemoryArgs& memory);

}  // namespace tolvek::services::context_memories
