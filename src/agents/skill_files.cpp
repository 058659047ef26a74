/*
 * Turns skill records into slugs, skill file text and the bullets of the skills section.
 * extract_slug picks a candidate and passes it to validate_slug, which throws on anything outside
 * the slug pattern. build_skill_file reads the content and metadata, splits off front matter with
 * parse_frontmatter and writes a new header in the wanted format. generate_skills_section uses the
 * same slug and metadata helpers, but skips a record with a bad slug where the other functions let
 * the exception through.
 */
#include "agents/skill_files.hpp"

#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/front_matter.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"

namespace tolvek::agents::skill_files {

namespace {

bool skill_text_starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The result refers into `skill` or to the shared empty map, so the record must outlive it.
const Value& skill_metadata_of(const Value& skill) {
  static const Value empty = Value::object();
  const Value* meta = core::find(skill, "metadata");
  return meta && meta->is_object() ? *meta : empty;
}

std::string skill_content_of(const Value& skill) {
  const Value* v = core::find(skill, "content");
  if (!v || v->is_null()) return "";
  return v->is_string() ? v->get<std::string>() : core::text_form(*v);
}

void require_skill_map(const Value& skill) {
  if (!skill.is_object()) throw core::InvalidInput("skill record is not a map: " + core::quoted_form(skill));
}

// One line of markdown that cannot open or close a comment (and so never the managed block).
std::string skill_bullet_text(std::string_view text) {
  std::string out = core::replace_all(core::normalize_newlines(text), "\n", " ");
  return core::replace_all(out, "<!--", "&lt;!--");
}

// One "key: value" front-matter entry; nested values go through the YAML writer.
std::string skill_yaml_entry(std::string_view key, const Value& value) {
  if (value.is_string()) return core::yaml_scalar(key) + ": " + core::yaml_scalar(value.get<std::string>());
  Value one = Value::object();
  one[std::string(key)] = value;
  // Trailing whitespace goes so that the caller can join the entries with one newline each.
  return core::rstrip(core::dump_yaml(one));
}

}  // namespace

std::string text_or(const Value& map, std::string_view key, const std::string& fallback) {
  const Value* v = core::find(map, key);
  if (!v || !core::truthy(*v)) return fallback;
  return core::text_form(*v);
}

std::string detail::validate_slug(const Value& slug, std::string_view source) {
  if (!slug.is_string()) {
    throw core::UnsafePathError(std::string(source) + " slug is not a string: " + core::quoted_form(slug));
  }
  static const core::Regex safe(SAFE_SLUG_RE);
  const std::string text = slug.get<std::string>();
  // The match must cover the whole text: "abc\n" fails, where a search with `$` could accept the
  // final newline. The pattern allows 1 + 63 = 64 characters.
  if (!safe.full_match(text)) {
    throw core::UnsafePathError(std::string(source) + " slug " + core::quoted_form(std::string_view(text)) +
                                " fails safe-slug pattern; rejected to prevent path traversal in sync write paths");
  }
  return text;
}

std::string extract_slug(const Value& skill) {
  require_skill_map(skill);
  const std::string context_type = core::get_string(skill, "contextType");
  // The part after "skill:" is final: "skill:Abc" and "skill:" throw instead of being lowercased
  // or falling back to the other members.
  if (skill_text_starts_with(context_type, "skill:")) return detail::validate_slug(Value(context_type.substr(6)));

  // A record with neither slug nor name ends up as "unknown", so two such records share a slug.
  Value candidate = "unknown";
  if (const Value* slug = core::find(skill, "slug"); slug && core::truthy(*slug)) {
    candidate = *slug;
  } else if (const Value* name = core::find(skill_metadata_of(skill), "name"); name && core::truthy(*name)) {
    candidate = *name;
  }
  // Text is lowercased and its spaces become hyphens, so "My Skill" gives "my-skill". Other types
  // go on as they are and make validate_slug throw.
  if (candidate.is_string()) {
    candidate = core::replace_all(core::lower(candidate.get<std::string>()), " ", "-");
  }
  return detail::validate_slug(candidate);
}

Frontmatter parse_frontmatter(std::string_view content) {
  Frontmatter unchanged{Value::object(), std::string(content)};
  core::FrontMatterSplit split = core::split_front_matter(content);
  if (!split.found || !split.block) return unchanged;
  // An empty block, as in "---\n---\nbody", counts as an empty map, so the body is still cut out.
  // A block that is a list or a single value is no front matter and leaves the content whole.
  if (split.block->is_null()) split.block = Value::object();
  if (!split.block->is_object()) return unchanged;
  return Frontmatter{std::move(*split.block), core::strip(split.rest)};
}

std::string detail::skill_content_hash(std::string_view content) { return core::sha256_hex(content).substr(0, 12); }

std::string build_skill_file(const Value& skill, std::string_view fmt) {
  return build_skill_file(skill, agents::skill_format_named(fmt));
}

std::string build_skill_file(const Value& skill, agents::SkillFormat format) {
  require_skill_map(skill);
  const std::string content = skill_content_of(skill);
  const Value& meta = skill_metadata_of(skill);

  if (format == agents::SkillFormat::SkillMd) {
    std::string scope = core::get_string(skill, "source");
    if (scope.empty()) scope = core::get_string(skill, "scope");
    // The hash covers the record's content as received, before trimming and without the new
    // header, so a changed scope in the record alone does not change it.
    const std::string hash = detail::skill_content_hash(content);

    if (skill_text_starts_with(content, "---")) {
      // The content's own keys are kept, but scope and content_hash replace keys of the same name,
      // so a hash carried in the content does not survive. If the front matter cannot be parsed,
      // the map starts empty and the whole content becomes the body under a new header. No slug is
      // read on this path.
      Frontmatter fm = parse_frontmatter(content);
      if (!scope.empty()) fm.meta["scope"] = scope;
      fm.meta["content_hash"] = hash;
      std::vector<std::string> entries;
      for (const auto& [key, value] : fm.meta.items()) entries.push_back(skill_yaml_entry(key, value));
      return "---\n" + core::strip(core::join(entries, "\n")) + "\n---\n\n" + core::strip(fm.body) + "\n";
    }

    const std::string slug = extract_slug(skill);
    std::vector<std::string> lines = {
        "---",
        "name: " + core::yaml_scalar(text_or(meta, "name", slug)),
        "description: " + core::yaml_double_quoted(text_or(meta, "description", "")),
        "source: tolvek",
    };
    if (!scope.empty()) lines.push_back("scope: " + core::yaml_scalar(scope));
    lines.push_back("content_hash: " + hash);
    lines.push_back("---");
    lines.push_back("");
    lines.push_back(core::strip(content));
    return core::join(lines, "\n") + "\n";
  }

  const Frontmatter fm = parse_frontmatter(content);
  const std::string slug = extract_slug(skill);
  // The front matter wins over the record's metadata, and the slug stands in when both lack a
  // name. Other front-matter keys are dropped in these formats.
  const std::string name = text_or(fm.meta, "name", text_or(meta, "name", slug));
  const std::string description = text_or(fm.meta, "description", text_or(meta, "description", ""));
  // The Cursor and Windsurf headers below carry no name key, so the name is placed in the
  // description.
  const std::string summary_line =
      "description: " + core::yaml_double_quoted("tolvek skill — " + name + ". " + description);
  std::vector<std::string> header;
  switch (format) {
    case agents::SkillFormat::CursorMdc:
      header = {"---", summary_line, "alwaysApply: false", "---"};
      break;
    case agents::SkillFormat::WindsurfRule:
      header = {"---", "trigger: model_decision", summary_line, "---"};
      break;
    // SkillMd has already returned above; its label only completes the switch.
    case agents::SkillFormat::SkillMd:
    case agents::SkillFormat::PlainHeader:
      header = {"---", "name: " + core::yaml_scalar(name), "description: " + core::yaml_double_quoted(description),
                "---"};
      break;
  }
  return core::join(header, "\n") + "\n\n" + core::strip(fm.body) + "\n";
}

std::string generate_skills_section(const Value& skills) {
  if (!skills.is_array() || skills.empty()) return "";
  std::vector<std::string> lines = {"### Available Skills",
                                    "Run `tolvek skills show <slug>` for the full body of a skill."};
  for (const Value& skill : skills) {
    std::string slug;
    // Only the slug error is caught. A record that is not a map throws InvalidInput, which reaches
    // the caller.
    try {
      slug = extract_slug(skill);
    } catch (const core::UnsafePathError& e) {
      core::debug(LOG_MODULE, std::string("Skipping skill with unsafe slug in skills section: ") + e.what());
      continue;
    }
    const Value& meta = skill_metadata_of(skill);
    lines.push_back("- **" + skill_bullet_text(text_or(meta, "name", slug)) + "** (`" + slug +
                    "`): " + skill_bullet_text(text_or(meta, "description", "")));
  }
  // Just the two heading lines means that no record was usable, and a heading without bullets is
  // dropped.
  if (lines.size() == 2) return "";
  return core::join(lines, "\n");
}

}  // namespace tolvek::agents::skill_files
