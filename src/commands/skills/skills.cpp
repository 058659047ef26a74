#include "commands/skills/skills.hpp"

#include <string>
#include <vector>

#include "commands/views/text.hpp"
#include "config/personal_store.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "protocol/json_envelope.hpp"

namespace tolvek::commands::skills {

namespace {

namespace out = ::tolvek::display;
namespace store = ::tolvek::config::personal_store;
namespace envelope = ::tolvek::protocol::json_envelope;
using core::Value;

std::string text_of(const Value* v) {
  if (!v || v->is_null()) return "";
  return v->is_string() ? v->get<std::string>() : core::text_form(*v);
}

envelope::SkillItem skill_item(const Value& row) {
  envelope::SkillItem item;
  const std::string type = text_of(core::find(row, "contextType"));
  item.slug = type.starts_with("skill:") ? type.substr(6) : type;
  item.content = text_of(core::find(row, "content"));
  item.owning_scope = "personal";
  item.id = "personal:skill:" + item.slug;
  if (const Value* metadata = core::find(row, "metadata"); metadata && metadata->is_object()) item.metadata = *metadata;
  return item;
}

int run_show(const cli::Args& args) {
  const bool as_json = args.flag("as_json");
  const std::optional<std::string> slug = args.text("slug");
  std::vector<envelope::SkillItem> items;
  try {
    for (const Value& row : store::load_personal_skills()) items.push_back(skill_item(row));
  } catch (const std::exception& e) {
    throw cli::CommandError(std::string("Cannot read the skills: ") + e.what());
  }
  if (slug && !slug->empty()) {
    std::erase_if(items, [&](const envelope::SkillItem& item) { return item.slug != *slug; });
    if (items.empty()) {
      out::error("Skill not found: " + out::escape(*slug));
      out::info("Run [bold]tolvek skills show[/bold] to list available skills.");
      return 1;
    }
    if (!as_json) {
      out::console().print_plain(items.front().content);
      return 0;
    }
  }
  if (as_json) {
    envelope::emit(envelope::SkillsData{items});
    return 0;
  }
  if (items.empty()) {
    out::info("No skills yet. Personal skills live in " + out::escape(store::skills_dir().string()) +
              "/<slug>/SKILL.md.");
    return 0;
  }
  std::vector<std::string> lines;
  for (const envelope::SkillItem& item : items) {
    lines.push_back(
        views::listing_line(core::find(item.metadata, "name"), item.slug, core::find(item.metadata, "description")));
  }
  out::section_display("Skills (personal)", core::join(lines, "\n"), false, true);
  return 0;
}

}  // namespace

cli::Command skills_command() {
  cli::Command show;
  show.name = "show";
  show.help = "List your personal skills, or print one skill in full by SLUG.";
  cli::Argument slug;
  slug.name = "slug";
  slug.required = false;
  show.arguments.push_back(slug);
  show.options = {cli::json_flag("Print the skills as the versioned JSON document, for tools.")};
  show.handler = run_show;

  cli::Command group;
  group.name = "skills";
  group.is_group = true;
  group.help = "View your personal skills (~/.tolvek/user/skills/).";
  group.subcommands = {show};
  return group;
}

}  // namespace tolvek::commands::skills
