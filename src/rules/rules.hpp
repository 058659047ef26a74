#pragma once
// The rules engine: how a hook answer is computed. Start here.
//
// Agents' hooks run `tolvek rules context --phase P --event E --agent A`; the command
// (commands/rules/rules.cpp) finds the repository and prints what `hook_reply_for` returns,
// swallowing every failure. `hook_reply_for` (rules.cpp):
//   1. takes the shell command from the hook payload on stdin, for a "PreToolUse" event only;
//   2. returns nothing early when nothing can come of the call (no phase and no command, or a
//      gate phase whose git operation the command does not run);
//   3. reads the rules: the cached document merged with the user's personal rules
//      (`merge_rule_sections`, as `rules show` and `rules check` merge them), not from the two files
//      themselves when it can help it: `read_hook_rules` opens the compact encoded copy kept beside
//      the cached document (rules_index.hpp), or builds it from the files (document.hpp: the one
//      reader, `read_rules_map`; the personal store's `load_personal_rules_from`) and keeps it;
//   4. without a phase: enforcement. The built-in rules merged with the merged rules' "process"
//      rules (`effective_enforcement_rules`) are matched against the command, the first match's
//      "ask"/"block" becomes the agent's pre-tool-use decision (`render_enforcement_decision`),
//      unless the local configuration switches enforcement off;
//   5. with a phase: context. The merged rules' active rules, flattened (`flatten_cached_rules`),
//      are selected for the folded phase (phases.hpp), rendered within a character budget
//      (`render_phase_context`) and shaped for the agent (hook_reply.hpp), with an "allow" only
//      for a command that runs nothing but git's own commit or push (phases.hpp).
// Retired rules are left out everywhere by the one predicate `is_inactive` (document.hpp).
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/agent_table.hpp"
#include "core/value.hpp"
#include "rules/document.hpp"

namespace tolvek::rules {

using core::Value;

// ---- Hook-moment rule context ----

inline constexpr std::size_t PHASE_CONTEXT_MAX_CHARS = 9000;  // code points, header included

inline constexpr std::string_view SESSION_START_CONTEXT_INTRO =
    "tolvek is the shared context layer for your engineering agents. It carries\n"
    "architecture, institutional memory, rules, skills, and change history across\n"
    "tools and sessions\u2014so every agent starts informed, stays aligned, and leaves\n"
    "useful knowledge behind.\n"
    "\n"
    "Use `tolvek state show`, `tolvek rules show`, `tolvek memory show`,\n"
    "`tolvek skills show`, and `tolvek log` for the broader picture.";

inline constexpr std::string_view PHASE_CONTEXT_HEADER = "tolvek \u2014 rules that apply at this point:";
inline constexpr std::string_view SESSION_START_RULES_HEADING = "\n\nRules that apply now:";
inline constexpr std::string_view PHASE_CONTEXT_OMITTED =
    "\n\n\u2026 more rules omitted \u2014 run `tolvek rules show`.";

struct PhaseContextOptions {
  bool session_start = false;
};

namespace detail {
// The cached document's rules, in section order, as maps {"name", "rule_type", "description",
// "applies_at"}: inactive rules left out, a (rule type, slug) pair taken once.
Value flatten_cached_rules(const Value& data);
// The context text for the flattened rules, within the character budget. Throws core::InvalidInput for a
// rule that is not a map.
std::string render_phase_context(const Value& rules_for_phase, PhaseContextOptions options = {});
}  // namespace detail

struct HookCall {
  std::optional<std::string> phase;  // absent or empty: enforcement only
  std::string event = "SessionStart";
  std::string agent{agents::default_hook_agent().name};
};
// What `rules context` prints for one hook call in `repo_root` (nullopt: print nothing).
// `read_payload` is called only for the "PreToolUse" event. Throws on any failure; the command
// swallows it.
[[nodiscard]] std::optional<Value> hook_reply_for(const HookCall& call, const std::filesystem::path& repo_root,
                                                  const std::function<Value()>& read_payload);

// ---- Command enforcement ----

struct EnforcementRuleDefault {
  std::string_view slug;
  std::string_view enforcement;  // "ask" or "block"
  std::string_view command_pattern;
  std::string_view description;
};

// The built-in rules, in evaluation order.
inline constexpr std::array<EnforcementRuleDefault, 2> DEFAULT_ENFORCEMENT_RULES{{
    {"no-verify", "ask", R"(\bgit\b[^;|&]*\s--no-verify\b)",
     "`--no-verify` skips the attestation/rules gate \u2014 confirm this is intentional before bypassing it."},
    {"skip-tests", "ask", R"((?:^|[;&|]\s*|\s)(?:SKIP_TESTS=\S|SKIP=\S+.*\bgit\s+(?:commit|push)\b))",
     "Skipping tests (SKIP_TESTS/SKIP=) bypasses verification \u2014 confirm this is intentional before committing "
     "without a full test run."},
}};

namespace detail {
// The built-in rules merged with the cache's "process" rules (`cache` may be null: no document).
Value effective_enforcement_rules(const Value& cache);

// The pre-tool-use answer for "ask" or "deny"; Codex CLI gets an ask as advisory context.
Value render_enforcement_decision(std::string_view decision, std::string_view reason, std::string_view agent);

// The decision for the command, or nullopt (print nothing). `agent` is already trimmed and
// lower-cased. Throws core::InvalidInput when the configuration's `harness` entry is not a map.
[[nodiscard]] std::optional<Value> enforcement_payload(std::string_view command, const Value& cache,
                                                       const Value& local_config, std::string_view agent);
}  // namespace detail

}  // namespace tolvek::rules
