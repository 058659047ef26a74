#pragma once
// tolvek context — view portal-managed agent instructions: `show` prints the cached agent
// guidance, `status` the context mode with the personal counts, and `import-personal` uploads the
// personal store into the signed-in user's personal team once.
#include <string>

#include "cli/cli.hpp"
#include "core/value.hpp"

namespace tolvek::commands::context {

cli::Command context_command();

namespace detail {
// The identities by which an item already in the personal team is recognised.
std::string team_rule_identity(const core::Value& rule);
std::string local_rule_identity(const core::Value& row);
std::string team_skill_identity(const core::Value& skill);
std::string local_skill_identity(const core::Value& row);

// The upload bodies built from the personal store's rows.
core::Value rule_body(const core::Value& row);
core::Value memory_payload(const core::Value& row);
core::Value skill_body(const core::Value& row);
}  // namespace detail

}  // namespace tolvek::commands::context
