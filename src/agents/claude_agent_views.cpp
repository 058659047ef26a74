// The two views of a Claude Code session, each from one walk: the uploaded telemetry (token sums,
// tool histogram, context breakdown) and the local session digest.
#include <fnmatch.h>

#include <string>
#include <system_error>

#include "agents/claude_agent.hpp"
#include "agents/claude_agent_internal.hpp"
#include "agents/context_breakdown.hpp"
#include "core/files.hpp"
#include "core/log.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;
namespace sd = session_digest;
using core::Value;

namespace {

// Owner tags for the shared tally. A keyed response keeps the owner that first added it, and later
// rows only replace its counts, so a response found in both places is counted once.
constexpr int kMainTranscript = 0;
constexpr int kSubagentTranscripts = 1;

// The sub-agents' transcripts beside the main one, merged into `histogram`; their sums go to the
// tally under kSubagentTranscripts. A file-system error ends the scan with what was merged.
void claude_merge_subagents(const fs::path& folder, const std::set<std::string>& memory_keys,
                            tool_histogram::ToolHistogram& histogram, ClaudeResponseTally& tally) {
  std::error_code ec;
  // The status is read without following links, so a symlinked folder is passed over just like a
  // missing one, leaving `histogram` and `tally` as they were.
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(status)) return;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (::fnmatch("agent-*.jsonl", name.c_str(), 0) != 0) continue;
    const fs::file_status entry = it->symlink_status(ec);
    if (ec) return;
    if (!fs::is_regular_file(entry)) continue;
    // Each transcript is walked into its own histogram, then merged, while token counts go
    // straight into the shared tally during the walk. A transcript that cannot be walked adds no
    // tool calls and does not stop the scan.
    const auto walk = claude_walk_session(it->path(), memory_keys, &tally, kSubagentTranscripts);
    if (walk) histogram.merge(walk->histogram);
  }
}

}  // namespace

// Walks the main transcript, then the sub-agents', and reads all sums from one tally at the end.
// Returns nothing when no transcript resolves, the main walk fails or it holds no API call, so
// sub-agent work alone never yields telemetry.
std::optional<AgentTelemetry> ClaudeAgentAdapter::extract_session_telemetry(
    const fs::path& repo_root, const std::optional<std::string>& session_id) const {
  const auto transcript = resolve_session_file(repo_root, session_id);
  if (!transcript) return std::nullopt;
  // Taken from the file name because `session_id` may be absent. For abc.jsonl the sub-agents are
  // looked up in abc/subagents beside it.
  const std::string session = transcript->stem().string();
  const std::set<std::string> memory_keys = tool_histogram::governed_memory_keys(repo_root);

  ClaudeResponseTally tally;
  // The main transcript has to be walked first: that makes it the owner of any response a
  // sub-agent file repeats.
  auto main = claude_walk_session(*transcript, memory_keys, &tally, kMainTranscript);
  if (!main || safe_int(core::find(main->totals, "api_calls")) == 0) return std::nullopt;

  // A reference into `main`, so the merge below changes the histogram that result(), skill_calls()
  // and memory_reads() read afterwards.
  tool_histogram::ToolHistogram& histogram = main->histogram;
  claude_merge_subagents(core::safe_join(transcript->parent_path(), session) / "subagents", memory_keys, histogram,
                         tally);

  // Sums are taken after every walk: a sub-agent row may carry the last usage of a response
  // first seen in the main transcript.
  const Value main_totals = tally.totals(kMainTranscript);
  AgentTelemetry telemetry;
  telemetry.tokens = claude_token_totals(main_totals);
  telemetry.api_call_count = safe_int(core::find(main_totals, "api_calls"));
  telemetry.completeness = "complete";
  // Suppose the main walk adds a response with output 5 and a sub-agent row repeats it with output
  // 40. It remains one main call, now with 40, and adds nothing to these sums.
  const Value sub_totals = tally.totals(kSubagentTranscripts);
  if (safe_int(core::find(sub_totals, "api_calls")) > 0) telemetry.subagent_tokens = claude_token_totals(sub_totals);

  auto [breakdown, usage] = histogram.result();
  telemetry.tool_breakdown = std::move(breakdown);
  telemetry.tolvek_tool_usage = std::move(usage);
  telemetry.skill_calls = histogram.skill_calls();
  telemetry.memory_reads = histogram.memory_reads();
  // The stable token count comes from the main transcript alone; sub-agent walks do not affect it.
  telemetry.context_breakdown = context_breakdown::context_breakdown(repo_root, main->first_stable_tokens, NAME);
  // With no skill calls, `skills_used` is left unset rather than set to an empty array.
  if (telemetry.skill_calls.is_object() && !telemetry.skill_calls.empty()) {
    Value skills = Value::array();
    for (const auto& [skill, calls] : telemetry.skill_calls.items()) skills.push_back(skill);
    telemetry.skills_used = std::move(skills);
  }
  return telemetry;
}

// Covers the main transcript only. No tally is passed, so the walk counts into its own and
// `walk->totals` is already final here.
std::optional<sd::SessionDigest> ClaudeAgentAdapter::build_session_digest(
    const fs::path& repo_root, const std::optional<std::string>& session_id) const {
  const auto transcript = resolve_session_file(repo_root, session_id);
  if (!transcript) return std::nullopt;
  auto walk = claude_walk_session(*transcript);
  if (!walk) return std::nullopt;
  // A file with nothing but malformed lines is a failure, while an empty one (both counts 0) still
  // gives a digest.
  if (walk->valid_entries == 0 && walk->invalid_entries > 0) return std::nullopt;

  Value used = nullptr;
  Value segments = nullptr;
  if (walk->latest_usage && walk->latest_usage->is_object()) {
    const std::int64_t input = safe_int(core::find(*walk->latest_usage, "input_tokens"));
    const std::int64_t cache_read = safe_int(core::find(*walk->latest_usage, "cache_read_input_tokens"));
    const std::int64_t cache_creation = safe_int(core::find(*walk->latest_usage, "cache_creation_input_tokens"));
    // The three counters are separate parts of the prompt, so they are added: input 10, cache read
    // 2000 and cache creation 300 give 2310 used. Parts at zero get no segment, and without a
    // usage object both values stay null.
    used = add_tokens(add_tokens(input, cache_read), cache_creation);
    segments = Value::array();
    if (cache_read > 0) {
      segments.push_back(sd::context_segment("stable", "Cached context (system, tools, conversation)", cache_read));
    }
    if (cache_creation > 0)
      segments.push_back(sd::context_segment("cache-write", "Newly cached this turn", cache_creation));
    if (input > 0) segments.push_back(sd::context_segment("conversation", "New input this turn", input));
  }

  Value written = Value::array();
  // `written` is keyed by path, which keeps one record per file; only the records go into the
  // digest.
  for (const auto& [path, file] : walk->written.items()) written.push_back(file);
  const Value commands = walk->command_records();

  Value breakdown = nullptr;
  // An exception here costs the digest only its breakdown, which stays null; the rest is still
  // returned.
  try {
    breakdown = context_breakdown::context_breakdown(repo_root, walk->first_stable_tokens, NAME);
  } catch (const std::exception& e) {
    core::debug("claude_agent", std::string("context_breakdown computation failed: ") + e.what());
  }

  sd::SessionDigest digest;
  digest.session_id = transcript->stem().string();
  const std::optional<std::int64_t> window =
      sd::claude_window_for(walk->latest_model ? std::optional<std::string_view>(*walk->latest_model) : std::nullopt);
  digest.context_window =
      Value{{"used", used}, {"window", window ? Value(*window) : Value(nullptr)}, {"segments", segments}};
  digest.trace = walk->trace_agg.finalize();
  digest.trace_supported = true;
  digest.written_files = std::move(written);
  digest.writes_in_trace = true;
  digest.first_stable_tokens = walk->first_stable_tokens;
  // Reads the trace and the written files back from the digest, so both must be set before this
  // call; `written` has already been moved from.
  digest.steps = sd::derive_activity_steps(digest.trace, digest.written_files, commands);
  if (safe_int(core::find(walk->totals, "api_calls")) > 0) digest.tokens = claude_token_totals(walk->totals);
  digest.tolvek_usage = walk->histogram.result().second;
  digest.context_breakdown = std::move(breakdown);
  return digest;
}

// Repeats the lookup steps in order to find the first that fails. It does not parse the
// transcript: a parse error is what remains when the store and the session are both found.
std::string ClaudeAgentAdapter::session_digest_failure_reason(const fs::path& repo_root,
                                                              const std::optional<std::string>& session_id) const {
  if (claude_candidate_project_dirs(repo_root).empty()) return std::string(REASON_STORE_MISSING);
  if (!resolve_session_file(repo_root, session_id)) return std::string(REASON_SESSION_MISSING);
  return std::string(REASON_PARSE_ERROR);
}

}  // namespace tolvek::agents
