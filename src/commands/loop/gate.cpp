#include <chrono>
#include <system_error>

#include "agents/agent_table.hpp"
#include "agents/hook_payload.hpp"
#include "commands/loop/loop_internal.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/hook_budget.hpp"
#include "core/json.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"
#include "services/attestation_store.hpp"
#include "services/attestation_text.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"

namespace tolvek::commands::loop {

namespace {

namespace gate_loop = services::loop_tracker;
namespace gate_ledger = services::ledger_service;

constexpr std::size_t kReleaseMarkerLimit = 64 * 1024;

struct GateReleaseMarker {
  std::string slug;
  std::string released_by;
};

GateReleaseMarker parse_gate_release_marker(std::string_view text) {
  const std::string whole = core::strip(text);
  GateReleaseMarker marker;
  std::size_t cut = 0;
  while (cut < whole.size() && !std::isspace(static_cast<unsigned char>(whole[cut]))) ++cut;
  marker.slug = whole.substr(0, cut);
  std::size_t rest = cut;
  while (rest < whole.size() && std::isspace(static_cast<unsigned char>(whole[rest]))) ++rest;
  marker.released_by = rest < whole.size() ? whole.substr(rest) : "unknown";
  return marker;
}

bool gate_marker_is_stale(const fs::path& marker) {
  std::error_code ec;
  const auto written = fs::last_write_time(marker, ec);
  if (ec) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - written);
  return age.count() > gate_loop::POINTER_TTL_SECONDS;
}

void remove_gate_marker(const fs::path& marker) {
  std::error_code ec;
  fs::remove(marker, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw std::system_error(ec, "cannot remove the release marker");
}

// True when the marker released this change (the check then allows the stop).
bool consume_gate_release(const fs::path& repo_root, std::string_view slug, const std::optional<std::string>& agent,
                          const std::optional<std::string>& session_id) {
  const fs::path marker = paths::loop_override(repo_root);
  // A marker reached through a link lies outside the repository's own files: not this gate's.
  if (core::crosses_symlink(repo_root, marker)) return false;
  const core::FileRead read = core::read_regular(marker, kReleaseMarkerLimit);
  if (read.missing()) return false;
  if (!read.ok()) throw core::Failure("cannot read the release marker: " + read.reason);
  const GateReleaseMarker parsed = parse_gate_release_marker(read.bytes);
  if (parsed.slug == slug) {
    gate_ledger::Milestone released;
    released.evidence = Value{{"released_by", parsed.released_by}};
    released.agent = agent;
    released.session_id = session_id;
    gate_ledger::mark_milestone(repo_root, slug, "released", released);
    remove_gate_marker(marker);
    gate_loop::clear_gate_counter(repo_root, slug);
    return true;
  }
  if (gate_marker_is_stale(marker)) remove_gate_marker(marker);
  return false;
}

std::vector<std::string> gate_texts(const Value& list) {
  std::vector<std::string> texts;
  if (!list.is_array()) return texts;
  for (const Value& item : list) texts.push_back(item.is_string() ? item.get<std::string>() : core::text_form(item));
  return texts;
}

std::optional<std::string> gate_payload_text(const Value& payload, std::string_view key) {
  const Value* value = core::find(payload, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

int run_gate(const cli::Args& args) {
  // Fail-open: an agent's stop hook must never break its turn, so every failure, the time and
  // memory ceiling included, ends in silence and status 0.
  core::HookBudget budget;
  try {
    const auto root = core::find_repo_root_fast();
    if (!root) return 0;
    const auto line = gate_check(*root, args.text("agent"), checked_slug(args), Value());
    if (!line) return 0;
    budget.disarm();
    display::console().print_plain(*line);
  } catch (...) {
  }
  return 0;
}

[[nodiscard]] std::optional<Value> render_stop_block(std::string_view agent, std::string_view reason) {
  const std::string name = core::lower(core::strip(agent));
  const agents::AgentRow* row = agents::find_agent(name);
  if (!row) row = agents::find_briefing_agent(name);
  const agents::StopReply shape = row ? row->stop_reply : agents::StopReply::None;
  Value block = Value::object();
  // The reason names the loop's phase and criteria as the repository's files hold them.
  const std::string clean = display::strip_control(reason);
  if (shape == agents::StopReply::Decision) {
    block["decision"] = "block";
    block["reason"] = clean;
    return block;
  }
  if (shape == agents::StopReply::FollowupMessage) {
    block["followup_message"] = clean;
    return block;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> pending_provenance_type(const fs::path& repo_root, std::string_view slug) {
  if (slug.starts_with("adhoc-")) return "ad-hoc";
  try {
    // Only what this machine's `attest` wrote speaks for the change: a pending file a clone ships
    // (tracked, in a submodule, behind a link) has no copy in the git folder.
    const std::optional<fs::path> git_dir = core::read_git_dir(repo_root);
    const std::optional<std::string> text =
        git_dir ? services::attestation_store::own_pending(repo_root, *git_dir) : std::nullopt;
    if (!text) return std::nullopt;
    Value attestation = core::load_yaml(services::attestation_text::strip_yaml_delimiters(*text));
    if (!attestation.is_object()) attestation = Value::object();
    std::vector<std::string> named = services::attestation_text::extract_change_spec_slugs(attestation);
    const Value* own = core::find(attestation, "slug");
    if (own && own->is_string()) named.push_back(own->get<std::string>());
    if (std::find(named.begin(), named.end(), slug) == named.end()) return std::nullopt;
    const Value* provenance = core::find(attestation, "provenance");
    if (!provenance || !provenance->is_object()) return std::nullopt;
    const Value* type = core::find(*provenance, "type");
    if (type && type->is_string()) return type->get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

namespace {

void record_gate_yield(const fs::path& repo_root, std::string_view slug, std::string_view loop_name,
                       const std::optional<std::string>& session_id, const std::optional<std::string>& agent,
                       const std::vector<std::string>& unmet, const std::string& reason) {
  // Under the change's state lock, so two racing gates record one yield per stage.
  auto guard = gate_loop::lock_state(repo_root, slug);
  std::optional<Value> state = gate_loop::load(repo_root, slug);
  const Value stored = state ? core::get(*state, "gate") : Value();
  const Value stage = std::string(loop_name);
  if (stored.is_object() && core::get(stored, "loop") == stage && core::get(stored, "yielded") == Value(true)) return;

  Value event = Value::object();
  event["kind"] = "gate-yield";
  event["loop"] = stage;
  if (!unmet.empty()) {
    Value list = Value::array();
    for (const std::string& text : unmet) list.push_back(text);
    event["unmet"] = std::move(list);
  }
  if (!reason.empty()) event["reason"] = reason;
  gate_ledger::append(repo_root, slug, "tool_event", event, {agent, session_id});
  if (!state) return;

  Value gate = stored.is_object() && core::get(stored, "loop") == stage ? stored : Value{{"loop", stage}, {"fired", 0}};
  gate["yielded"] = true;
  (*state)["gate"] = std::move(gate);
  gate_loop::save(repo_root, slug, *state);
}

}  // namespace

std::optional<std::string> gate_check(const fs::path& repo_root, const std::optional<std::string>& agent,
                                      const std::optional<std::string>& explicit_slug, const Value& given_payload) {
  const Value config = config::load_local_config(repo_root);
  const Value harness = core::get(config, "harness", Value::object());
  if (core::get(harness, "loops") == Value(false)) return std::nullopt;

  Value payload = given_payload.is_null() ? agents::read_hook_input() : given_payload;
  // An empty payload carries no session; one that is something else than an object is no hook's.
  if (!core::truthy(payload)) payload = Value::object();
  if (!payload.is_object()) return std::nullopt;
  const std::optional<std::string> session_id = gate_payload_text(payload, "session_id");
  const bool continuing = core::truthy(core::get(payload, "stop_hook_active"));

  const auto slug = gate_loop::resolve_session_slug(repo_root, {explicit_slug, session_id, agent, false});
  if (!slug || !gate_ledger::is_valid_slug(*slug)) return std::nullopt;
  if (consume_gate_release(repo_root, *slug, agent, session_id)) return std::nullopt;

  const Value verdict = gate_loop::evaluate_gate(repo_root, *slug, pending_provenance_type(repo_root, *slug));
  const std::string stage = core::get_string(verdict, "loop");
  const std::vector<std::string> unmet = gate_texts(core::get(verdict, "unmet"));
  if (unmet.empty()) {
    if (core::truthy(core::get(verdict, "capped"))) {
      record_gate_yield(repo_root, *slug, stage, session_id, agent, {},
                        "review-round cap (" + std::to_string(gate_loop::REVIEW_ROUND_CAP) + ") reached without clean");
    } else {
      gate_loop::clear_gate_counter(repo_root, *slug);
    }
    return std::nullopt;
  }

  const Value counter = gate_loop::gate_counter(repo_root, *slug);
  const long long fired = gate_loop::gate_fired(counter);
  const bool same_stage = core::get(counter, "loop") == Value(stage);
  if ((continuing && same_stage && fired > 0) || fired >= gate_loop::GATE_BLOCK_CAP) {
    record_gate_yield(repo_root, *slug, stage, session_id, agent, unmet, "");
    return std::nullopt;
  }

  std::string reason = "[tolvek loop gate] change '" + *slug + "' is in the " + stage +
                       " loop with unmet exit criteria:\n- " + core::join(unmet, "\n- ") +
                       "\nAddress these (or, if the human released you, run `tolvek loop release --slug " + *slug +
                       " --by <who>`), then finish your turn.";
  const auto block = render_stop_block(agent.value_or(""), reason);
  if (!block) return std::nullopt;
  gate_loop::record_gate_block(repo_root, *slug, stage);
  return core::dump_json(*block, core::JsonStyle::Default);
}

cli::Command gate_command() {
  cli::Command command;
  command.name = "gate";
  command.help =
      "Stop-gate: block an agent's turn end while loop exit criteria are unmet.\n"
      "\n"
      "Runs as each agent's Stop hook. Exit 0 with no output allows the stop;\n"
      "a block is emitted in the agent's native protocol. Bounded and fail-open\n"
      "by construction: the kill switch, the override marker, the review-round cap,\n"
      "the per-stage block cap and any internal error all resolve to \"allow\".";
  command.options.push_back(cli::make_option({"--agent"}, cli::OptKind::Text,
                                             "Agent whose stop protocol to emit (claude-code, codex-cli, cursor)."));
  command.options.push_back(slug_option());
  command.fail_open = true;
  command.handler = run_gate;
  return command;
}

}  // namespace tolvek::commands::loop
