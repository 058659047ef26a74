/*
 * Turns a scope and its options into a context target. Misuse is refused before any decision input
 * is gathered, and a refusal by the decision itself leaves as a usage error too.
 */
#include "commands/common/context_target.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "cli/cli.hpp"
#include "core/errors.hpp"

namespace tolvek::commands {

namespace realm = ::tolvek::services::context_realm;

realm::ContextTarget resolve_context_target(std::string_view scope, const ContextTargetOptions& options) {
  if (std::find(realm::CONTEXT_REALMS.begin(), realm::CONTEXT_REALMS.end(), scope) == realm::CONTEXT_REALMS.end()) {
    throw cli::UsageError("unknown context scope: " + std::string(scope));
  }
  if (options.local && scope != "auto" && scope != "personal") {
    throw cli::UsageError("--local cannot be combined with a hosted --scope");
  }
  // With --local, "auto" becomes "personal".
  const std::string requested = options.local ? std::string("personal") : std::string(scope);
  const realm::Decision inputs = realm::gather_decision_inputs(requested, options.team_id, options.system_id);
  try {
    return realm::decide_context_target(requested, inputs);
  } catch (const core::InvalidInput& refusal) {
    // Has to run inside the handler, since it attaches the exception being handled as the cause.
    std::throw_with_nested(cli::UsageError(refusal.what()));
  }
}

}  // namespace tolvek::commands
