#include "commands/attention/attention.hpp"

#include <filesystem>
#include <memory>
#include <optional>

#include "agents/hook_payload.hpp"
#include "agents/registry.hpp"
#include "commands/common/repo.hpp"
#include "commands/views/text.hpp"
#include "core/hook_budget.hpp"
#include "core/json.hpp"
#include "core/repo_root.hpp"
#include "display/output.hpp"
#include "services/attention_log.hpp"

namespace tolvek::commands::attention {

namespace {

namespace fs = std::filesystem;
namespace attention_log = services::attention_log;
using core::Value;

std::unique_ptr<agents::AgentAdapter> attention_find_adapter(const std::optional<std::string>& agent) {
  if (agent && !agent->empty()) return agents::registry::get_adapter_by_name(*agent);
  return agents::registry::detect_active_agent();
}

std::optional<std::string> attention_item_text(const Value& item, std::string_view key) {
  const Value* v = core::find(item, key);
  if (!v || v->is_null()) return std::nullopt;
  return v->is_string() ? v->get<std::string>() : core::text_form(*v);
}

void attention_print_record(const Value& record) {
  ::tolvek::display::console().print_plain(core::dump_json(record, core::JsonStyle::Default));
}

// Returns false for the hook's quiet endings (nothing to record). `budget` is armed for a hook
// call: the record's write finishes before its end, and the answer is printed after disarming.
bool attention_record_steps(const cli::Args& args, bool from_hook, core::HookBudget* budget) {
  const std::optional<std::string> agent = args.text("agent_");
  // The hook finds the repository from the file system alone: no git child process.
  const fs::path root = from_hook ? core::find_repo_root_fast().value_or(fs::path()) : commands::get_repo_root();
  if (root.empty()) return false;

  std::optional<std::string> session_id;
  std::optional<std::string> kind = args.text("kind");
  std::optional<std::string> text = args.text("text");
  if (from_hook) {
    const Value payload = agents::read_hook_payload();
    if (!payload.is_object() || payload.empty()) return false;
    if (const Value* id = core::find(payload, "session_id"); id && id->is_string()) session_id = id->get<std::string>();
    const auto adapter = attention_find_adapter(agent);
    if (!adapter) return false;
    const Value item = adapter->map_attention_event(payload);
    if (!item.is_object()) return false;
    if (!kind || kind->empty()) kind = attention_item_text(item, "kind");
    text = attention_item_text(item, "text");
  }
  if (!text || text->empty()) {
    if (from_hook) return false;
    throw cli::CommandError("--text is required (non-hook use)");
  }
  if (!session_id) {
    try {
      if (const auto adapter = attention_find_adapter(agent)) session_id = adapter->get_session_id(root);
    } catch (const std::exception&) {
      session_id.reset();
    }
  }
  attention_log::Signal signal;
  signal.kind = kind && !kind->empty() ? *kind : std::string("question");
  signal.text = text;
  signal.agent = agent;
  signal.session_id = session_id;
  Value record;
  {
    core::HookBudgetHold hold;
    record = attention_log::append(root, signal);
  }
  if (budget) budget->disarm();
  if (args.flag("as_json")) attention_print_record(record);
  return true;
}

int attention_record(const cli::Args& args) {
  const bool from_hook = args.flag("from_hook");
  // A hook call has the hooks' time budget, so an open standard input ends with the budget.
  std::optional<core::HookBudget> budget;
  if (from_hook) budget.emplace();
  try {
    attention_record_steps(args, from_hook, budget ? &*budget : nullptr);
  } catch (const cli::CommandError&) {
    if (from_hook) return 0;
    throw;
  } catch (const std::exception& failed) {
    if (from_hook) return 0;
    ::tolvek::display::error("attention record failed: " + ::tolvek::display::escape(failed.what()));
    return 1;
  }
  return 0;
}

int attention_show(const cli::Args& args) {
  const fs::path root = commands::get_repo_root();
  const Value records = attention_log::read(root);
  if (args.flag("as_json")) {
    for (const Value& record : records) attention_print_record(record);
    return 0;
  }
  auto& console = ::tolvek::display::console();
  if (records.empty()) {
    console.print("  [dim](no attention records)[/dim]");
    return 0;
  }
  const auto field = [](const Value& record, std::string_view key, std::string_view missing) {
    const Value* v = core::find(record, key);
    if (!v) return std::string(missing);
    return views::esc(*v);
  };
  for (const Value& record : records) {
    console.print("  [dim]" + std::string(::tolvek::display::GLINT) + "[/dim] " + field(record, "created_at", "?") +
                  "  " + field(record, "kind", "?") + "  " + field(record, "text", ""));
  }
  return 0;
}

}  // namespace

cli::Command attention_command() {
  using cli::make_option;
  using cli::OptKind;

  cli::Command record;
  record.name = "record";
  record.help = "Append an attention record for a human-needed event.";
  record.fail_open = true;
  record.fail_open_flag = "--from-hook";
  record.options.push_back(
      make_option({"--from-hook"}, OptKind::Flag, "Hook invocation: read stdin payload, always exit 0."));
  cli::Option agent = make_option({"--agent"}, OptKind::Text, "Agent identity (hook rows pass this explicitly).");
  agent.dest = "agent_";
  record.options.push_back(agent);
  record.options.push_back(make_option({"--kind"}, OptKind::Text,
                                       "Attention kind (question|permission|review|task); overrides adapter mapping."));
  record.options.push_back(make_option({"--text"}, OptKind::Text, "Attention text (required for non-hook use)."));
  record.options.push_back(cli::json_flag("Print the appended record as JSON."));
  record.handler = attention_record;

  cli::Command show;
  show.name = "show";
  show.help = "Show attention records (forensic view).";
  show.options.push_back(cli::json_flag("Raw JSONL records."));
  show.handler = attention_show;

  cli::Command group;
  group.name = "attention";
  group.help =
      "Record human-needed attention signals.\n\n"
      "\b\nExamples:\n"
      "  tolvek attention record --from-hook --agent claude-code\n"
      "  tolvek attention show";
  group.is_group = true;
  group.subcommands.push_back(std::move(record));
  group.subcommands.push_back(std::move(show));
  return group;
}

}  // namespace tolvek::commands::attention
