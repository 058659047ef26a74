#pragma once
// The command line's half of the context target decision: options checked, the configuration
// read, and the decision's refusals turned into usage errors.
#include <optional>
#include <string_view>

#include "services/context_realm.hpp"

namespace tolvek::commands {

struct ContextTargetOptions {
  bool local = false;  // --local
  std::optional<long long> team_id{};
  std::optional<long long> system_id{};
};

// Throws cli::UsageError (the decision's core::InvalidInput nested inside it as the cause).
[[nodiscard]] services::context_realm::ContextTarget resolve_context_target(std::string_view scope,
                                                                            const ContextTargetOptions& options = {});

}  // namespace tolvek::commands
