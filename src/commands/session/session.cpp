#include "commands/session/session.hpp"

#include <filesystem>

#include "agents/registry.hpp"
#include "commands/common/repo.hpp"
#include "core/json.hpp"
#include "display/output.hpp"
#include "protocol/json_envelope.hpp"
#include "services/ledger_service.hpp"

namespace tolvek::commands::session {

namespace {

namespace fs = std::filesystem;
namespace ledger = services::ledger_service;
namespace envelope = protocol::json_envelope;
using core::Value;

std::optional<std::string> session_text_entry(const Value& record, std::string_view key) {
  const Value* v = core::find(record, key);
  if (!v || v->is_null()) return std::nullopt;
  return v->is_string() ? v->get<std::string>() : core::text_form(*v);
}

void session_echo(const std::string& line) { ::tolvek::display::console().print_plain(line); }

int session_list(const cli::Args& args) {
  const fs::path root = commands::get_repo_root();
  envelope::SessionListData data;
  for (const std::string& slug : ledger::in_flight_slugs(root)) {
    const Value records = ledger::read(root, slug);
    envelope::Session row;
    row.slug = slug;
    row.chain_verified = ledger::verify_chain(records).ok;
    if (records.is_array() && !records.empty()) {
      const Value& newest = records.back();
      row.agent = session_text_entry(newest, "agent");
      row.session_id = session_text_entry(newest, "session_id");
      row.head = session_text_entry(newest, "hash");
      row.updated_at = session_text_entry(newest, "ts");
    }
    data.sessions.push_back(std::move(row));
  }
  if (args.flag("as_json")) {
    envelope::emit(data);
    return 0;
  }
  if (data.sessions.empty()) {
    session_echo("No in-flight sessions.");
    return 0;
  }
  for (const envelope::Session& row : data.sessions) {
    const std::string agent = row.agent && !row.agent->empty() ? *row.agent : "?";
    session_echo("  " + std::string(row.chain_verified ? "\u2713" : "\u2717") + " " + row.slug + "  " + agent + "  " +
                 row.updated_at.value_or(""));
  }
  return 0;
}

// Never fails: whatever goes wrong becomes the report's status and reason.
int session_context(const cli::Args& args) {
  std::string status = "failed";
  Value reason = "parse-error";
  Value facts = nullptr;
  std::unique_ptr<agents::AgentAdapter> adapter;
  try {
    const std::string cwd_option = args.text_or("cwd", "");
    const fs::path workspace = cwd_option.empty() ? fs::current_path() : fs::path(cwd_option);
    adapter =
        agents::registry::get_adapter_by_name(agents::registry::normalize_agent_name(args.text_or("agent_name", "")));
    if (!adapter) {
      status = "unavailable";
      reason = "unsupported";
    } else {
      agents::SessionDigestResult result = adapter->get_session_digest_result(workspace, args.text("session_id"));
      if (!result.facts) {
        reason = result.reason ? Value(*result.reason) : Value(nullptr);
        status = result.reason == std::string("parse-error") ? "failed" : "unavailable";
      } else {
        bool all_true = true;
        const Value capabilities = adapter->session_context_capabilities();
        for (const auto& [name, on] : capabilities.items()) {
          if (!on.is_boolean() || !on.get<bool>()) all_true = false;
        }
        facts = result.facts->to_dict();
        status = all_true ? "ready" : "partial";
        reason = nullptr;
      }
    }
  } catch (const std::exception&) {
    status = "failed";
    reason = "parse-error";
    facts = nullptr;
  }
  Value report = Value::object();
  report["version"] = 2;
  report["status"] = status;
  report["capabilities"] =
      adapter ? adapter->session_context_capabilities() : agents::AgentAdapter::base_session_context_capabilities();
  report["facts"] = std::move(facts);
  report["reason"] = std::move(reason);
  session_echo(core::dump_json(report));
  return 0;
}

// Never fails: an error anywhere gives both lists empty, never a partial list.
int session_ids(const cli::Args& args) {
  Value ids = Value::array();
  Value sessions = Value::array();
  try {
    const auto adapter =
        agents::registry::get_adapter_by_name(agents::registry::normalize_agent_name(args.text_or("agent_name", "")));
    if (adapter) {
      sessions = adapter->list_sessions(fs::path(args.text_or("cwd", "")));
      if (!sessions.is_array()) throw std::runtime_error("sessions are not a list");
      for (const Value& entry : sessions) {
        const Value* id = core::find(entry, "id");
        if (!id) throw std::runtime_error("a session without an id");
        ids.push_back(*id);
      }
    }
  } catch (const std::exception&) {
    ids = Value::array();
    sessions = Value::array();
  }
  Value report = Value::object();
  report["version"] = 1;
  report["session_ids"] = std::move(ids);
  report["sessions"] = std::move(sessions);
  session_echo(core::dump_json(report));
  return 0;
}

}  // namespace

cli::Command session_command() {
  using cli::make_option;
  using cli::OptKind;

  cli::Command list_cmd;
  list_cmd.name = "list";
  list_cmd.help = "List in-flight (non-sealed) sessions.";
  list_cmd.options.push_back(cli::json_flag("Emit the versioned session-list contract."));
  list_cmd.handler = session_list;

  cli::Command context_cmd;
  context_cmd.name = "context";
  context_cmd.help =
      "Emit one session's typed, local-only context result as JSON.\n\n"
      "Fail-safe contract: this command is polled by the desktop app and must\n"
      "NEVER raise or exit non-zero without valid JSON on stdout. Any failure\n"
      "(unknown agent, missing/unparseable session, adapter exception) prints a\n"
      "well-formed v2 result envelope and exits 0.";
  cli::Option agent = make_option({"--agent"}, OptKind::Text, "Coding agent name (claude-code, codex-cli, ...).");
  agent.dest = "agent_name";
  agent.required = true;
  context_cmd.options.push_back(agent);
  cli::Option session = make_option({"--session"}, OptKind::Text, "Native session id.");
  session.dest = "session_id";
  session.required = true;
  context_cmd.options.push_back(session);
  context_cmd.options.push_back(make_option({"--cwd"}, OptKind::Text, "Workspace directory (default: current dir)."));
  cli::Option context_json = cli::json_flag("Emit JSON (default; this command is JSON-only).");
  context_json.default_value = true;
  context_cmd.options.push_back(context_json);
  context_cmd.handler = session_context;

  cli::Command ids_cmd;
  ids_cmd.name = "ids";
  ids_cmd.help = "Emit native session ids scoped to one workspace for spawn capture.";
  cli::Option ids_agent =
      make_option({"--agent"}, OptKind::Text, "The agent whose sessions to list (claude-code, codex-cli).");
  ids_agent.dest = "agent_name";
  ids_agent.required = true;
  ids_cmd.options.push_back(ids_agent);
  cli::Option ids_cwd = make_option({"--cwd"}, OptKind::Text, "The workspace folder the sessions ran in.");
  ids_cwd.required = true;
  ids_cmd.options.push_back(ids_cwd);
  ids_cmd.handler = session_ids;

  cli::Command group;
  group.name = "session";
  group.help = "Inspect in-flight agent sessions.";
  group.is_group = true;
  group.subcommands.push_back(std::move(list_cmd));
  group.subcommands.push_back(std::move(context_cmd));
  group.subcommands.push_back(std::move(ids_cmd));
  group.subcommands.push_back(status_subcommand());
  return group;
}

}  // namespace tolvek::commands::session
