#include "commands/memory/memory.hpp"

#include <string>
#include <vector>

#include "commands/common/context_target.hpp"
#include "commands/views/text.hpp"
#include "config/api_context.hpp"
#include "config/memory_service.hpp"
#include "config/personal_store.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "protocol/json_envelope.hpp"
#include "services/context_memories.hpp"

namespace tolvek::commands::memory {

namespace {

namespace out = ::tolvek::display;
namespace realm = ::tolvek::services::context_realm;
namespace memories = ::tolvek::services::context_memories;
namespace store = ::tolvek::config::personal_store;
namespace envelope = ::tolvek::protocol::json_envelope;
using core::Value;

std::string text_of(const Value* v) {
  if (!v || v->is_null()) return "";
  return v->is_string() ? v->get<std::string>() : core::text_form(*v);
}

// A linked repository whose key is missing or withheld works on the personal store: say so, on
// standard error so that JSON stays clean.
void note_local_fallback(const realm::ContextTarget& target, std::string_view doing) {
  if (!target.fell_back_to_local()) return;
  const std::string withheld = config::resolve_api_context(target.repo_root()).withheld;
  const std::string line =
      withheld.empty() ? "No API key found — " + std::string(doing) + " your personal (local) context only."
                       : std::string(doing) + " your personal (local) context only: your API key is not sent because " +
                             withheld + ".";
  out::err_console().print_plain(line);
}

envelope::MemoryItem memory_item(const Value& row, const realm::ContextTarget& target) {
  envelope::MemoryItem item;
  item.key = config::memory_service::memory_key(row);
  item.content = text_of(core::find(row, "content"));
  item.owning_scope = target.scope();
  item.scope_id = target.scope_id();
  const Value* id = core::find(row, "id");
  item.id = id && !id->is_null() ? core::text_form(*id) : target.scope() + ":memory:" + item.key;
  item.status = text_of(core::find(row, "status"));
  if (item.status.empty()) item.status = "active";
  if (const Value* metadata = core::find(row, "metadata"); metadata && metadata->is_object()) item.metadata = *metadata;
  return item;
}

int run_show(const cli::Args& args) {
  const bool as_json = args.flag("as_json");
  const realm::ContextTarget target = resolve_context_target("auto");
  note_local_fallback(target, "showing");
  Value rows;
  try {
    rows = memories::list_memories(target);
  } catch (const std::exception& e) {
    throw cli::CommandError(std::string("Cannot read the memories: ") + e.what());
  }
  std::vector<envelope::MemoryItem> items;
  for (const Value& row : rows) items.push_back(memory_item(row, target));
  if (as_json) {
    envelope::emit(envelope::MemoriesData{items, Value::object()});
    return 0;
  }
  if (items.empty()) {
    out::info("No memories yet. Save one with [bold]tolvek memory add \"<the fact>\" -n \"<short name>\"[/bold].");
    return 0;
  }
  std::vector<std::string> lines;
  for (const envelope::MemoryItem& item : items) {
    lines.push_back(
        views::listing_line(core::find(item.metadata, "name"), item.key, core::find(item.metadata, "description")));
    for (const std::string& content_line : core::splitlines(item.content)) {
      lines.push_back("    " + views::esc(content_line));
    }
  }
  out::section_display(target.hosted() ? "Memories (" + target.scope() + ")" : "Memories (personal)",
                       core::join(lines, "\n"), false, true);
  return 0;
}

int run_add(const cli::Args& args) {
  const bool as_json = args.flag("as_json");
  store::MemoryArgs memory;
  memory.content = args.text_or("content", "");
  memory.name = args.text_or("name", "");
  memory.category = args.text_or("category", "project");
  memory.description = args.text("description");
  memory.source_tool = "cli";
  if (core::strip(memory.content).empty()) throw cli::UsageError("the memory's text is empty");
  if (core::strip(memory.name).empty()) throw cli::UsageError("--name is empty");

  const realm::ContextTarget target = resolve_context_target("auto");
  std::optional<Value> before;
  std::string key;
  try {
    const std::string candidate = config::memory_service::slugify_memory_key(memory.name);
    if (!target.hosted()) before = store::load_personal_memory(candidate);
    key = memories::save_memory(target, memory);
  } catch (const std::exception& e) {
    throw cli::CommandError(std::string("Memory not saved: ") + e.what());
  }
  note_local_fallback(target, "saved to");
  if (as_json) {
    Value row = {{"content", memory.content}, {"metadata", {{"name", memory.name}, {"category", memory.category}}}};
    row["contextType"] = "memory:" + key;
    envelope::ContextMutationData data;
    data.primitive = "memory";
    data.operation = before ? "updated" : "created";
    data.item = memory_item(row, target).to_value();
    envelope::emit(data);
    return 0;
  }
  out::success("Memory saved: " + out::escape(memory.name) + " [dim](" + out::escape(key) + ")[/dim]");
  out::console().print(target.hosted() ? "  [dim]saved to the " + out::escape(target.scope()) + " context[/dim]"
                                       : "  [dim]saved to your personal (local) context — " +
                                             out::escape(store::memory_dir().string()) + "[/dim]");
  return 0;
}

}  // namespace

cli::Command memory_command() {
  cli::Command show;
  show.name = "show";
  show.help = "List the memories: the linked project's when signed in, else your personal (local) ones.";
  show.options = {cli::json_flag("Print the memories as the versioned JSON document, for tools.")};
  show.handler = run_show;

  cli::Command add;
  add.name = "add";
  add.help =
      "Save a durable, non-obvious fact as a memory.\n\n"
      "Signed into a project → saved on the platform. Otherwise it's written to your personal (local) context and "
      "picked up by every agent in any workspace.";
  cli::Argument content;
  content.name = "content";
  add.arguments.push_back(content);
  cli::Option name =
      cli::make_option({"--name", "-n"}, cli::OptKind::Text, "Short name (the memory's key comes from it)");
  name.required = true;
  std::vector<std::string> categories(config::memory_service::VALID_MEMORY_CATEGORIES.begin(),
                                      config::memory_service::VALID_MEMORY_CATEGORIES.end());
  cli::Option category =
      cli::make_choice({"--category", "-c"}, categories, "What kind of fact it is.  [default: project]");
  category.default_value = "project";
  add.options = {name, category, cli::make_option({"--description", "-d"}, cli::OptKind::Text, "One-line description"),
                 cli::json_flag("Print the saved memory as the versioned JSON document, for tools.")};
  add.handler = run_add;

  cli::Command group;
  group.name = "memory";
  group.is_group = true;
  group.help = "Durable facts every agent should know: list and save memories.";
  group.subcommands = {show, add};
  return group;
}

}  // namespace tolvek::commands::memory
