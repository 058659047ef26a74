/*
 * Turns Codex CLI rollout files into telemetry and a local session digest, and answers the
 * adapter's questions about detection, hooks and skills. Both session readers first resolve a
 * rollout, then walk it once with walk_session and build their result from that walk, sharing
 * codex_token_totals for the sums. The digest also draws its context window and context sources
 * from the walk. Folders, patterns and hook rows come from one agent table row, kCodexRow. When no
 * digest can be built, session_digest_failure_reason retraces the lookup to say why.
 */
#include "agents/codex_agent.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include "agents/agent_table.hpp"
#include "agents/codex_agent_internal.hpp"
#include "agents/npx_skills.hpp"
#include "agents/skill_folder.hpp"
#include "core/files.hpp"
#include "core/glob.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;
using core::Value;

namespace {

constexpr const AgentRow& kCodexRow = adapter_agent(Adapter::CodexCli);

// Looks through the whole tree but stops at the first entry whose file name matches the table's
// pattern. A missing folder, a pattern that does not compile or a file-system error all count as
// no rollout found.
bool has_rollout(const fs::path& sessions) {
  std::error_code ec;
  if (!fs::is_directory(sessions, ec)) return false;
  const std::optional<core::Glob> rollout = core::Glob::try_compile(kCodexRow.session_logs.pattern);
  if (!rollout) return false;
  // Unreadable subfolders are skipped rather than ending the scan; any other error sets `ec` and
  // stops the loop.
  for (fs::recursive_directory_iterator it(sessions, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (rollout->matches(it->path().filename().string())) return true;
  }
  return false;
}

}  // namespace

namespace codex_agent {

// The input count already includes the cached part, so it is passed on whole and the uncached part
// is derived: input 1000 with 800 cached gives 200 uncached. The fixed 0 is the cache creation
// count.
Value codex_token_totals(const Value& usage) {
  const std::int64_t input = safe_int(core::find(usage, "input_tokens"));
  const std::int64_t cache_read = safe_int(core::find(usage, "cached_input_tokens"));
  // Clamped so that a cached count above the input gives 0 uncached tokens, not a negative number.
  return session_digest::token_totals(input, safe_int(core::find(usage, "output_tokens")), cache_read, 0,
                                      std::max<std::int64_t>(subtract_tokens(input, cache_read), 0));
}

Value codex_context_window(const CodexSessionWalk& walk) {
  Value window = Value::object();
  // Without a last turn usage the three keys are still present, each null, so a reader can tell
  // unknown from zero.
  if (walk.last_turn_usage.is_null()) {
    window["used"] = nullptr;
    window["window"] = nullptr;
    window["segments"] = nullptr;
    return window;
  }
  // Only the last turn's input counts as window use; its output tokens are not added.
  const std::int64_t used = safe_int(core::find(walk.last_turn_usage, "input_tokens"));
  window["used"] = used;
  window["window"] = walk.last_context_window;
  Value segments = Value::array();
  const Value* cached = core::find(walk.last_turn_usage, "cached_input_tokens");
  // Codex counts the cached part inside the input.
  if (cached && cached->is_number_integer() && safe_int(*cached) >= 0 && safe_int(*cached) <= used) {
    const std::int64_t hit = safe_int(*cached);
    segments.push_back(session_digest::context_segment("cache-read", "Cache read", hit));
    segments.push_back(session_digest::context_segment("uncached", "New input", used - hit));
  } else {
    segments.push_back(session_digest::context_segment("total", "Current window usage", used));
  }
  window["segments"] = std::move(segments);
  return window;
}

Value codex_context_sources(const CodexSessionWalk& walk) {
  Value rows = Value::array();
  const auto row = [&](std::string_view kind, std::string_view label, const std::optional<std::int64_t>& tokens) {
    // A source that was not measured and one measured at zero are both left out.
    if (!tokens || *tokens == 0) return;
    rows.push_back(Value{{"kind", kind}, {"label", label}, {"tokens", *tokens}, {"confidence", "approx"}});
  };
  row("instructions", "Instructions", walk.context_instruction_tokens);
  row("skills", "Skills instructions & menu", walk.context_skill_tokens);
  // Null, not an object with an empty list, stands for no known source.
  if (rows.empty()) return nullptr;
  return Value{{"rows", std::move(rows)}};
}

}  // namespace codex_agent

std::string_view CodexAgentAdapter::provider() const { return kCodexRow.provider; }

// Fixed for the adapter, whatever the session holds; whether one session has a trace is told by
// its digest's `trace_supported`.
core::Value CodexAgentAdapter::session_context_capabilities() const {
  return core::Value{{"tokens", true}, {"trace", true}, {"writes", true}, {"steps", true}, {"makeup", false}};
}

bool CodexAgentAdapter::npx_covers_skills(const fs::path& repo_root) const {
  return !agents::npx_skills::installed_platform_slugs(repo_root).empty();
}

Value CodexAgentAdapter::get_hook_configs() const {
  Value rows = Value::array();
  for (const HookRow& r : kCodexRow.hook_rows) {
    rows.push_back(hook_config_entry(kCodexRow.hook_row_type, r.event, r.matcher, std::nullopt, r.command, r.phase));
  }
  return rows;
}

// Checks the store, then the session. The rollout is not walked again, so a parse error is
// concluded from both being found.
std::string CodexAgentAdapter::session_digest_failure_reason(const fs::path& repo_root,
                                                             const std::optional<std::string>& session_id) const {
  std::error_code ec;
  if (!fs::is_directory(codex_agent::sessions_dir(), ec)) return std::string(REASON_STORE_MISSING);
  if (!codex_agent::resolve_session_file(repo_root, session_id)) return std::string(REASON_SESSION_MISSING);
  return std::string(REASON_PARSE_ERROR);
}

AgentAdapter::FailureTexts CodexAgentAdapter::failure_texts() const {
  return {"codex_agent", "Failed to resolve Codex CLI session ID", "Codex CLI telemetry extraction failed",
          "Codex CLI session digest extraction failed", "Skill distribution to Codex CLI failed (best-effort)"};
}

// The home artifact file is required. After it any one signal is enough: the environment, a
// matching folder in the current directory, or a rollout under the home folder. The recursive scan
// comes last, so it runs only when the cheaper checks have not settled the matter.
bool CodexAgentAdapter::detect_impl() const {
  // Always the home folder's .codex, whatever CODEX_HOME says.
  const fs::path codex_dir = core::home_dir() / kCodexRow.session_logs.folder;
  std::error_code ec;
  if (!fs::is_regular_file(core::home_dir() / kCodexRow.home_artifacts[0], ec)) return false;
  if (env_signals_agent(kCodexRow)) return true;
  if (fs::is_directory(fs::current_path() / kCodexRow.session_logs.folder, ec)) return true;
  return has_rollout(codex_dir / kCodexRow.session_logs.dir);
}

// The newest rollout found for this repository decides the session, and the id is read from that
// file.
std::optional<std::string> CodexAgentAdapter::session_id_impl(const fs::path& repo_root) const {
  const std::optional<fs::path> rollout = codex_agent::find_most_recent_session_file(repo_root.string());
  if (!rollout) return std::nullopt;
  return codex_agent::extract_session_id_from_file(*rollout);
}

std::optional<AgentTelemetry> CodexAgentAdapter::extract_session_telemetry(
    const fs::path& repo_root, const std::optional<std::string>& session_id) const {
  const std::optional<fs::path> rollout = codex_agent::resolve_session_file(repo_root, session_id);
  if (!rollout) return std::nullopt;
  const std::optional<codex_agent::CodexSessionWalk> walk = codex_agent::walk_session(*rollout);
  if (!walk) return std::nullopt;
  auto [breakdown, usage] = walk->histogram.result();
  AgentTelemetry telemetry;
  telemetry.tool_breakdown = std::move(breakdown);
  telemetry.tolvek_tool_usage = std::move(usage);
  // Without token usage the tool breakdown alone still makes a partial result; with neither there
  // is nothing to report. `tokens` and `api_call_count` stay unset in the partial case.
  if (walk->last_total_token_usage.is_null()) {
    if (telemetry.tool_breakdown.is_null()) return std::nullopt;
    telemetry.completeness = "partial";
    return telemetry;
  }
  // The walk's last total is converted as it stands; nothing is summed over turns here.
  telemetry.tokens = codex_agent::codex_token_totals(walk->last_total_token_usage);
  telemetry.api_call_count = walk->token_count_entries;
  telemetry.completeness = "complete";
  return telemetry;
}

std::optional<session_digest::SessionDigest> CodexAgentAdapter::build_session_digest(
    const fs::path& repo_root, const std::optional<std::string>& session_id) const {
  const std::optional<fs::path> rollout = codex_agent::resolve_session_file(repo_root, session_id);
  if (!rollout) return std::nullopt;
  // An id given by the caller is kept as it is; the rollout is asked for one only when none was
  // given.
  std::optional<std::string> digest_id = session_id;
  if (!digest_id) digest_id = codex_agent::extract_session_id_from_file(*rollout);
  const std::optional<codex_agent::CodexSessionWalk> walk = codex_agent::walk_session(*rollout);
  if (!walk) return std::nullopt;

  session_digest::SessionDigest digest;
  digest.session_id = digest_id;
  digest.context_window = codex_agent::codex_context_window(*walk);
  digest.trace = walk->trace_agg.finalize();
  // Depends on the session: a rollout in which the walk saw no tool event is marked as having no
  // trace.
  digest.trace_supported = walk->saw_tool_event;
  digest.written_files = Value::array();
  for (const auto& [path, change] : walk->written.items()) digest.written_files.push_back(change);
  digest.writes_in_trace = false;
  digest.first_stable_tokens = std::nullopt;
  // Needs the trace and written files set above. No command records are passed; the walk's
  // milestone summary goes in as a separate argument.
  digest.steps =
      session_digest::derive_activity_steps(digest.trace, digest.written_files, nullptr, walk->milestone_summary);
  if (!walk->last_total_token_usage.is_null())
    digest.tokens = codex_agent::codex_token_totals(walk->last_total_token_usage);
  digest.tolvek_usage = walk->histogram.result().second;
  digest.context_sources = codex_agent::codex_context_sources(*walk);
  return digest;
}

void CodexAgentAdapter::write_skills_impl(const fs::path& repo_root, const core::Value& skills) const {
  agents::skill_folder::write_agent_skill_files(repo_root, kCodexRow, skills);
}

}  // namespace tolvek::agents
