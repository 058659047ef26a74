// Skill files: safe slugs, front matter, the agents' file formats and the skills section.
#include <cstdio>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "hooks/agent_briefing.hpp"
#include "hooks/agent_briefing_internal.hpp"

namespace tolvek::hooks::agent_briefing {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

const Value& metadata_of(const Value& skill) {
  static const Value empty = Value::object();
  const Value* meta = core::find(skill, "metadata");
  return meta && meta->is_object() ? *meta : empty;
}

std::string content_of(const Value& skill) {
  const Value* v = core::find(skill, "content");
  if (!v || v->is_null()) return "";
  return v->is_string() ? v->get<std::string>() : core::text_form(*v);
}

void require_map(const Value& skill) {
  if (!skill.is_object()) throw ValueError("skill record is not a map: " + core::quoted_form(skill));
}

// One line of markdown that cannot open or close a comment (and so never the managed block).
std::string bullet_text(std::string_view text) {
  std::string out = core::replace_all(core::normalize_newlines(text), "\n", " ");
  return core::replace_all(out, "<!--", "&lt;!--");
}

// A character that YAML treats as a line break or that is not printable.
bool needs_escape(char32_t cp) {
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff;
}

}  // namespace

namespace internal {

std::string text_or(const Value& map, std::string_view key, const std::string& fallback) {
  const Value* v = core::find(map, key);
  if (!v || !core::truthy(*v)) return fallback;
  return core::text_form(*v);
}

std::string yaml_double_quoted(std::string_view value) {
  std::string out = "\"";
  int dashes = 0;
  for (char32_t cp : core::decode_utf8(value)) {
    if (cp == '-') {
      // A third "-" in a row would end the front matter for readers that split at "---".
      if (++dashes == 3) {
        out.append("\\x2d");
        dashes = 0;
      } else {
        out.push_back('-');
      }
      continue;
    }
    dashes = 0;
    switch (cp) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case 0: out.append("\\0"); continue;
      default: break;
    }
    if (needs_escape(cp)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
      out.append(buf);
      continue;
    }
    core::append_utf8(out, cp);
  }
  out.push_back('"');
  return out;
}

std::string yaml_scalar(std::string_view value) {
  bool plain = !value.empty() && value.find("---") == std::string_view::npos && core::strip(value) == value;
  if (plain) {
    for (char32_t cp : core::decode_utf8(value)) {
      if (needs_escape(cp)) {
        plain = false;
        break;
      }
    }
  }
  if (plain) {
    // Plain only when a reader gets back exactly this text: no comment, indicator, tag or
    // value of another type.
    const auto loaded = core::try_load_yaml("k: " + std::string(value));
    plain = loaded && loaded->is_object() && loaded->size() == 1 && loaded->contains("k") &&
            (*loaded)["k"].is_string() && (*loaded)["k"].get<std::string>() == value;
  }
  return plain ? std::string(value) : yaml_double_quoted(value);
}

std::string yaml_entry(std::string_view key, const Value& value) {
  if (value.is_string()) return yaml_scalar(key) + ": " + yaml_scalar(value.get<std::string>());
  Value one = Value::object();
  one[std::string(key)] = value;
  return core::rstrip(core::dump_yaml(one));
}

}  // namespace internal

std::string _validate_slug(const Value& slug, std::string_view source) {
  if (!slug.is_string()) {
    throw UnsafeSlugError(std::string(source) + " slug is not a string: " + core::quoted_form(slug));
  }
  static const core::Regex safe(SAFE_SLUG_RE);
  const std::string text = slug.get<std::string>();
  if (!safe.full_match(text)) {
    throw UnsafeSlugError(std::string(source) + " slug " + core::quoted_form(std::string_view(text)) +
                          " fails safe-slug pattern; rejected to prevent path traversal in sync write paths");
  }
  return text;
}

std::string _extract_slug(const Value& skill) {
  require_map(skill);
  const std::string context_type = core::get_string(skill, "contextType");
  if (starts_with(context_type, "skill:")) return _validate_slug(Value(context_type.substr(6)));

  Value candidate = "unknown";
  if (const Value* slug = core::find(skill, "slug"); slug && core::truthy(*slug)) {
    candidate = *slug;
  } else if (const Value* name = core::find(metadata_of(skill), "name"); name && core::truthy(*name)) {
    candidate = *name;
  }
  if (candidate.is_string()) {
    candidate = core::replace_all(core::lower(candidate.get<std::string>()), " ", "-");
  }
  return _validate_slug(candidate);
}

Frontmatter _parse_frontmatter(std::string_view content) {
  Frontmatter unchanged{Value::object(), std::string(content)};
  if (!starts_with(content, "---")) return unchanged;
  const std::vector<std::string> parts = core::split(content, "---", 2);
  if (parts.size() < 3) return unchanged;
  auto loaded = core::try_load_yaml(parts[1]);
  if (!loaded) return unchanged;
  if (loaded->is_null()) loaded = Value::object();
  if (!loaded->is_object()) return unchanged;
  return Frontmatter{std::move(*loaded), core::strip(parts[2])};
}

std::string _skill_content_hash(std::string_view content) { return core::sha256_hex(content).substr(0, 12); }

std::string _build_skill_file(const Value& skill, std::string_view fmt) {
  require_map(skill);
  const std::string content = content_of(skill);
  const Value& meta = metadata_of(skill);

  if (fmt == "skill_md") {
    std::string scope = core::get_string(skill, "source");
    if (scope.empty()) scope = core::get_string(skill, "scope");
    const std::string hash = _skill_content_hash(content);

    if (starts_with(content, "---")) {
      Frontmatter fm = _parse_frontmatter(content);
      if (!scope.empty()) fm.meta["scope"] = scope;
      fm.meta["content_hash"] = hash;
      std::vector<std::string> entries;
      for (const auto& [key, value] : fm.meta.items()) entries.push_back(internal::yaml_entry(key, value));
      return "---\n" + core::strip(core::join(entries, "\n")) + "\n---\n\n" + core::strip(fm.body) + "\n";
    }

    const std::string slug = _extract_slug(skill);
    std::vector<std::string> lines = {
        "---",
        "name: " + internal::yaml_scalar(internal::text_or(meta, "name", slug)),
        "description: " + internal::yaml_double_quoted(internal::text_or(meta, "description", "")),
        "source: tolvek",
    };
    if (!scope.empty()) lines.push_back("scope: " + internal::yaml_scalar(scope));
    lines.push_back("content_hash: " + hash);
    lines.push_back("---");
    lines.push_back("");
    lines.push_back(core::strip(content));
    return core::join(lines, "\n") + "\n";
  }

  const Frontmatter fm = _parse_frontmatter(content);
  const std::string slug = _extract_slug(skill);
  const std::string name = internal::text_or(fm.meta, "name", internal::text_or(meta, "name", slug));
  const std::string description = internal::text_or(fm.meta, "description", internal::text_or(meta, "description", ""));
  const std::string summary_line =
      "description: " + internal::yaml_double_quoted("tolvek skill — " + name + ". " + description);
  std::vector<std::string> header;
  if (fmt == "cursor_mdc") {
    header = {"---", summary_line, "alwaysApply: false", "---"};
  } else if (fmt == "windsurf") {
    header = {"---", "trigger: model_decision", summary_line, "---"};
  } else {
    header = {"---", "name: " + internal::yaml_scalar(name),
              "description: " + internal::yaml_double_quoted(description), "---"};
  }
  return core::join(header, "\n") + "\n\n" + core::strip(fm.body) + "\n";
}

std::string generate_skills_section(const Value& skills) {
  if (!skills.is_array() || skills.empty()) return "";
  std::vector<std::string> lines = {"### Available Skills", "Run `tolvek skills show <slug>` for the full body of a skill."};
  for (const Value& skill : skills) {
    std::string slug;
    try {
      slug = _extract_slug(skill);
    } catch (const UnsafeSlugError& e) {
      core::debug(internal::LOG_MODULE, std::string("Skipping skill with unsafe slug in skills section: ") + e.what());
      continue;
    }
    const Value& meta = metadata_of(skill);
    lines.push_back("- **" + bullet_text(internal::text_or(meta, "name", slug)) + "** (`" + slug +
                    "`): " + bullet_text(internal::text_or(meta, "description", "")));
  }
  if (lines.size() == 2) return "";
  return core::join(lines, "\n");
}

}  // namespace tolvek::hooks::agent_briefing
