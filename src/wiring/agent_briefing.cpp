#include "wiring/agent_briefing.hpp"

#include <set>
#include <string>
#include <system_error>

#include "agents/registry.hpp"
#include "agents/skill_files.hpp"
#include "core/files.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "wiring/agent_briefing_internal.hpp"
#include "wiring/setup_record.hpp"

namespace tolvek::wiring::agent_briefing {

namespace {

bool ends_with_newline(std::string_view text) { return !text.empty() && text.back() == '\n'; }

// Cursor's rules file: written whole, behind its front matter, never merged into.
bool writes_rules_file(std::string_view agent) {
  const agents::AgentRow* row = agents::find_briefing_agent(agent);
  return row && row->instruction_form == agents::InstructionForm::RulesFile;
}

// The untagged section of older versions: from its heading, at the start of a line (a mention of
// it in a sentence is the user's text), up to the next second-level heading that is not the
// product's own, or to the end.
const core::Regex& legacy_pattern() {
  static const core::Regex re(R"((?<![^\n])## [Tt]olvek System-level Version Control.*?(?=\r?\n## (?![Tt]olvek)|\z))",
                              {.dotall = true});
  return re;
}

std::string splice(std::string_view text, std::size_t start, std::size_t end, std::string_view replacement) {
  std::string out(text.substr(0, start));
  out.append(replacement);
  out.append(text.substr(end));
  return out;
}

// The connected block placed into an existing instruction file; nullopt when the file's tags or
// legacy heading are there but no block or section can be matched (the caller appends).
std::optional<std::string> replace_connected(std::string_view text, std::string_view block, std::string_view eol) {
  const std::string lowered = core::lower(text);
  if (find_tag_line(lowered, TAG_START) && find_tag_line(lowered, TAG_END)) {
    if (const auto blocks = find_tagged_blocks(text, TagSpelling::Loose); !blocks.empty()) {
      // The whole block, its end tag's line break included.
      std::string out = splice(text, blocks.front().start_tag.start, blocks.front().end_tag.next, block);
      if (!ends_with_newline(out)) out.append(eol);
      return out;
    }
  }
  if (lowered.find(core::lower(LEGACY_SECTION_MARKER)) != std::string::npos) {
    if (auto m = legacy_pattern().search_match(text)) {
      std::string out = splice(text, m->start, m->end, core::rstrip(block));
      if (!ends_with_newline(out)) out.append(eol);
      return out;
    }
  }
  return std::nullopt;
}

// Every tagged block replaced by `block`, the line break after each end tag kept; nullopt when
// there is no block.
std::optional<std::string> replace_tagged(std::string_view text, std::string_view block) {
  const auto blocks = find_tagged_blocks(text);
  if (blocks.empty()) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (const auto& [start_tag, end_tag] : blocks) {
    out.append(text.substr(copied, start_tag.start - copied));
    out.append(block);
    copied = end_tag.end;
  }
  out.append(text.substr(copied));
  return out;
}

// The word inside a tag's comment: "tolvek-start" of "<!-- tolvek-start -->".
std::string_view tag_word(std::string_view tag) {
  tag.remove_prefix(std::string_view("<!--").size());
  tag.remove_suffix(std::string_view("-->").size());
  return core::strip_view(tag);
}

std::string_view without_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_tag(std::string_view line, std::string_view tag, TagSpelling spelling) {
  if (spelling == TagSpelling::Exact) return line == tag;
  if (line.size() < 7 || !line.starts_with("<!--") || !line.ends_with("-->")) return false;
  const std::string_view word = without_blanks(line.substr(4, line.size() - 7));
  return core::lower(word) == tag_word(tag);
}

}  // namespace

std::optional<TagLine> find_tag_line(std::string_view text, std::string_view tag, std::size_t from,
                                     TagSpelling spelling) {
  while (from < text.size()) {
    const std::size_t lf = text.find('\n', from);
    TagLine line{from, lf == std::string_view::npos ? text.size() : lf,
                 lf == std::string_view::npos ? text.size() : lf + 1};
    if (line.end > line.start && lf != std::string_view::npos && text[line.end - 1] == '\r') --line.end;
    if (is_tag(without_blanks(text.substr(line.start, line.end - line.start)), tag, spelling)) return line;
    from = line.next;
  }
  return std::nullopt;
}

std::vector<TaggedBlock> find_tagged_blocks(std::string_view text, TagSpelling spelling) {
  std::vector<TaggedBlock> blocks;
  std::size_t from = 0;
  while (const auto start_tag = find_tag_line(text, TAG_START, from, spelling)) {
    const auto end_tag = find_tag_line(text, TAG_END, start_tag->next, spelling);
    if (!end_tag) break;
    blocks.push_back({*start_tag, *end_tag});
    from = end_tag->next;
  }
  return blocks;
}

std::optional<std::string_view> agent_file(std::string_view agent) {
  for (const auto& entry : AGENT_FILE_MAP) {
    if (entry.agent == agent) return entry.file;
  }
  return std::nullopt;
}

std::optional<std::string> resolve_file_map_agent(std::string_view raw) {
  if (agent_file(raw)) return std::string(raw);
  const agents::AgentRow* row = agents::find_agent(agents::registry::normalize_agent_name(raw));
  if (row && !row->briefing_key.empty()) return std::string(row->briefing_key);
  return std::nullopt;
}

std::string_view process_recording_text(std::string_view agent) {
  const agents::AgentRow* row = agents::find_briefing_agent(agent);
  const bool automatic = row && row->process_recording == agents::ProcessRecording::Automatic;
  return automatic ? PROCESS_RECORDING_AUTOMATIC : PROCESS_RECORDING_MANUAL;
}

std::string detail::sanitize_project_id(std::string_view project_id) {
  std::string out;
  for (char c : project_id) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (keep) out.push_back(c);
  }
  return out;
}

std::string detail::wrap_in_tags(std::string_view content) {
  std::string out(TAG_START);
  out.append("\n").append(core::rstrip(content)).append("\n").append(TAG_END).append("\n");
  return out;
}

std::string generate_agent_briefing(std::string_view agent, std::string_view project_id,
                                    const std::optional<fs::path>&) {
  const std::string text = core::replace_all(CORE_TEMPLATE, "$PROJECT_ID", detail::sanitize_project_id(project_id));
  if (writes_rules_file(agent)) return std::string(CURSOR_FRONTMATTER) + detail::wrap_in_tags(text);
  return detail::wrap_in_tags(text);
}

fs::path write_agent_briefing(const fs::path& root, std::string_view agent, std::string_view project_id) {
  const auto file = agent_file(agent);
  if (!file) {
    std::vector<std::string> keys;
    for (const auto& entry : AGENT_FILE_MAP) keys.emplace_back(entry.agent);
    throw core::InvalidInput("Unknown agent " + core::quoted_form(agent) + ". Valid: " + core::join(keys, ", "));
  }
  const fs::path target = root / fs::path(std::string(*file));
  const std::string content = generate_agent_briefing(agent, project_id);
  const fs::path real = internal::prepare_target(root, fs::path(std::string(*file)));

  const auto existing = writes_rules_file(agent) ? std::nullopt : internal::read_existing_text(real);
  if (!existing) {
    internal::write_text(root, real, content);
    return target;
  }
  const std::string_view eol = internal::line_ending_of(*existing);
  const std::string block = internal::with_line_endings(content, eol);
  if (auto replaced = replace_connected(*existing, block, eol)) {
    if (*replaced != *existing) internal::write_text(root, real, *replaced);
    return target;
  }
  std::string out = *existing;
  out.append(ends_with_newline(out) ? std::string(eol) : std::string(eol) + std::string(eol));
  out.append(block);
  internal::write_text(root, real, out);
  return target;
}

std::string generate_agent_briefing_from_portal(std::string_view agent, const Value& project_id,
                                                std::string_view portal_context, const fs::path&, const Value&,
                                                const Value& skills) {
  const std::string id = core::text_form(project_id);
  const std::string_view recording = process_recording_text(agent);
  std::string guidance;
  if (!portal_context.empty()) {
    guidance = core::replace_all(core::strip(portal_context), "$PROJECT_ID", id);
  } else {
    guidance = core::strip(core::replace_all(CORE_TEMPLATE, "$PROJECT_ID", id));
  }
  guidance = core::replace_all(guidance, "$PROCESS_RECORDING", recording);

  const agents::AgentRow* row = agents::find_briefing_agent(agent);
  if (skills.is_array() && !skills.empty() && (!row || row->lists_skills_in_instructions)) {
    const std::string section = agents::skill_files::generate_skills_section(skills);
    if (!section.empty()) guidance.append("\n\n").append(section);
  }
  return guidance;
}

std::optional<fs::path> write_agent_briefing_from_portal(const fs::path& root, std::string_view agent,
                                                         const Value& project_id, std::string_view portal_context,
                                                         const Value&, const Value& skills) {
  const auto file = agent_file(agent);
  if (!file) return std::nullopt;
  const std::string content =
      generate_agent_briefing_from_portal(agent, project_id, portal_context, root, nullptr, skills);
  const fs::path relative{std::string(*file)};
  const fs::path target = root / relative;
  // Root-level files need no folder; a missing root stays an error.
  const bool make_parents = relative.has_parent_path();
  const fs::path real =
      make_parents ? internal::prepare_target(root, relative) : core::resolve_in_workspace(root, relative);

  if (writes_rules_file(agent)) {
    internal::write_text(root, real, std::string(CURSOR_PORTAL_FRONTMATTER) + content);
    return target;
  }

  std::string block(TAG_START);
  block.append("\n").append(content).append("\n").append(TAG_END);

  const auto existing = internal::read_existing_text(real);
  if (!existing) {
    internal::write_text(root, real, block + "\n");
    return target;
  }
  const std::string_view eol = internal::line_ending_of(*existing);
  const std::string local_block = internal::with_line_endings(block, eol);
  if (const auto replaced = replace_tagged(*existing, local_block)) {
    if (*replaced != *existing) internal::write_text(root, real, *replaced);
  } else {
    std::string out = core::rstrip(*existing);
    out.append(eol).append(eol).append(local_block).append(eol);
    internal::write_text(root, real, out);
  }
  return target;
}

bool has_session_start_injection(std::string_view agent, const fs::path& folder) {
  const agents::AgentRow* row = agents::find_briefing_agent(agent);
  if (!row || !row->session_start_hook_checked || row->hook_settings_file.empty()) return false;
  const auto text = core::read_text(folder / fs::path(std::string(row->hook_settings_file)), core::CONFIG_READ_LIMIT);
  return text && text->find(SESSION_START_HOOK_SIGN) != std::string::npos;
}

namespace {

// `text` without the tool's tagged blocks; each takes its own line break along, and one of the two
// line breaks before it, which the writers add to set it apart.
std::string without_tagged_blocks(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (const auto& [start_tag, end_tag] : find_tagged_blocks(text)) {
    out.append(text.substr(copied, start_tag.start - copied));
    for (std::string_view eol : {"\r\n", "\n"}) {
      if (out.ends_with(std::string(eol) + std::string(eol))) {
        out.resize(out.size() - eol.size());
        break;
      }
    }
    copied = end_tag.next;
  }
  out.append(text.substr(copied));
  return out;
}

bool is_tools_rules_file(std::string_view text) {
  return text.starts_with(CURSOR_FRONTMATTER) || text.starts_with(CURSOR_PORTAL_FRONTMATTER);
}

}  // namespace

namespace {

// True when `text` holds the tool's guidance for `agent`'s file.
bool holds_guidance(std::string_view agent, std::string_view text) {
  return writes_rules_file(agent) ? is_tools_rules_file(text) : !find_tagged_blocks(text).empty();
}

// One instruction file without the tool's guidance; true when it changed. A file still as setup
// left it gets back the very bytes setup found (or goes, when setup created it); otherwise only
// the guidance goes, and the file only when nothing is left of a file setup created.
bool remove_briefing_file(const fs::path& root, std::string_view agent, const std::string& relative) {
  const fs::path real = core::resolve_in_workspace(root, fs::path(relative));
  const auto existing = internal::read_existing_text(real);
  if (!existing) return false;
  if (const auto was = setup_record::restorable(root, real, *existing);
      was && !(*was && holds_guidance(agent, **was))) {
    if (*was == *existing) return false;
    setup_record::give_back(root, real, *was);
    return true;
  }
  std::string rest;
  if (writes_rules_file(agent)) {
    if (!is_tools_rules_file(*existing)) return false;
  } else {
    rest = without_tagged_blocks(*existing);
    if (rest == *existing) return false;
  }
  const auto was = setup_record::original(root, real);
  if (core::strip(rest).empty() && (writes_rules_file(agent) || !(was && *was))) {
    std::error_code ec;
    if (!fs::remove(real, ec) && ec) throw core::Failure("cannot remove " + relative + ": " + ec.message());
    core::remove_emptied_folders(real, root);
  } else {
    internal::write_text(root, real, rest);
  }
  return true;
}

}  // namespace

std::vector<std::string> remove_agent_briefings(const fs::path& root) {
  std::vector<std::string> changed;
  std::vector<std::string> failures;
  std::set<std::string> seen;
  for (const auto& entry : AGENT_FILE_MAP) {
    const std::string relative(entry.file);
    if (!seen.insert(relative).second) continue;
    try {
      if (remove_briefing_file(root, entry.agent, relative)) changed.push_back(relative);
    } catch (const std::exception& e) {
      failures.push_back(relative + ": " + e.what());
    }
  }
  if (!failures.empty()) {
    std::string message = core::join(failures, "; ");
    if (!changed.empty()) message += " (removed from " + core::join(changed, ", ") + ")";
    throw core::Failure(message);
  }
  return changed;
}

std::string generate_memories_section(const Value& memories) {
  if (!memories.is_array() || memories.empty()) return "";
  const auto member = [](const Value& map, std::string_view key, const std::string& fallback) {
    const Value* v = core::find(map, key);
    return v ? core::text_form(*v) : fallback;
  };
  std::vector<std::string> lines = {"## Project Memories (from tolvek)", ""};
  bool first = true;
  for (const Value& memory : memories) {
    if (!first) lines.emplace_back("");
    first = false;
    const Value* meta_ptr = core::find(memory, "metadata");
    const Value meta = meta_ptr && meta_ptr->is_object() ? *meta_ptr : Value::object();
    const std::string name = member(meta, "name", member(memory, "key", "untitled"));
    lines.push_back("### " + name + " — category: " + member(meta, "category", "unknown") +
                    " · source: " + member(meta, "source_agent", "unknown"));
    const std::string content = core::strip(member(memory, "content", ""));
    if (!content.empty()) lines.push_back(content);
  }
  return core::join(lines, "\n");
}

}  // namespace tolvek::wiring::agent_briefing
