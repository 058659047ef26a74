#pragma once
// The user's own rules, memories, skills and docs under the user's tool folder (~/.tolvek/user/),
// editable by hand and used by every agent in local mode. Every path hangs off user_dir(), which
// is resolved anew on every call (and may move a legacy tree into place first). Files are
// written atomically and owner-only. Nothing here prints.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::config::personal_store {

namespace fs = std::filesystem;
using core::Value;

// Rule type to its section in rules.yaml; this order is the order the valid types are listed in.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> RULE_TYPE_TO_SECTION = {{
    {"principle", "principles"},
    {"process", "process"},
    {"adr", "adrs"},
    {"check", "checks"},
    {"constraint", "constraints"},
}};

// --- Layout. Each accessor resolves the home folder again and creates nothing. ---
fs::path user_dir();
fs::path rules_file();  // <home>/rules.yaml
fs::path memory_dir();  // <home>/memory
fs::path skills_dir();  // <home>/skills
fs::path docs_dir();    // <home>/docs
fs::path meta_file();   // <home>/.meta.yaml

// --- Validators: return the text unchanged or throw core::InvalidInput. A value that is not
// text fails with its printed form in the message. ---
std::string validate_memory_key(const Value& key);
std::string validate_skill_slug(const Value& slug);
std::string validate_doc_slug(const Value& slug);

// --- Slugs derived from display names; neither fails. ---
// A valid skill slug of at most 40 characters; "skill" when nothing usable is left.
std::string slugify_skill_name(std::string_view name);
// Lower-case letters, digits and hyphens, any length; "rule" when nothing usable is left.
std::string slugify_rule_name(std::string_view name);

// --- The meta file: {"mode": "local" | "connected", "imported_at": text or null}. ---
// A missing, unreadable or malformed file gives the default map; missing keys get defaults.
[[nodiscard]] Value read_meta();
void write_meta(std::string_view mode, const std::optional<std::string>& imported_at = std::nullopt);

// --- Rules (rules.yaml: section name -> rule slug -> entry). ---
// The whole file as a map; an empty map when it is missing, unreadable or malformed.
[[nodiscard]] Value load_personal_rules();
// The rules file where the store holds it now, found without moving a legacy tree into place: for
// the hooks, which change nothing of the user's.
fs::path rules_file_in_place();
// load_personal_rules of the file at `path`.
[[nodiscard]] Value load_personal_rules_from(const fs::path& path);
// One flat rule row per entry, sections and entries in file order.
Value personal_rules_as_list();

struct RuleArgs {
  std::string rule_type{};  // one of the keys of RULE_TYPE_TO_SECTION
  std::string name{};
  std::string description{};
  std::optional<std::string> rationale{};
  std::string status = "active";
  bool force = false;
  std::optional<std::string> command_pattern{};
  std::optional<std::string> enforcement{};
  std::optional<std::vector<std::string>> applies_at{};
};
// Adds (or with force replaces) one rule and returns its slug. Refuses, with nothing written, an
// unknown type, an existing slug without force, and a rules file it cannot safely rewrite.
std::string add_personal_rule(const RuleArgs& args);

// --- Memories (<home>/memory/<key>.md, archived under memory/.archive/). ---
// A file whose bytes are not UTF-8 fails the whole list (std::runtime_error naming the file).
[[nodiscard]] Value load_personal_memories(bool archived = false);
// The active memory of `key` as load_personal_memories gives it; nullopt when there is none (an
// invalid key included). Only that file is read, so another memory's bad file does not matter.
// Throws core::InvalidInput naming the file when it is there but cannot be read.
[[nodiscard]] std::optional<Value> load_personal_memory(std::string_view key);

struct MemoryArgs {
  std::string name{};
  std::string content{};
  std::string source_tool{};  // provenance established by the caller, never user input
  std::string source_agent{};
  std::string category = "project";
  std::optional<std::string> description{};
  std::optional<std::vector<std::string>> tags{};
  std::optional<std::string> key{};  // derived from the name when empty
};
// Writes one memory (replacing an active one of the same key) and returns its key.
std::string save_personal_memory(const MemoryArgs& args);
void set_personal_memory_archived(std::string_view key, bool archived);

// --- Skills (<home>/skills/<slug>/SKILL.md) and docs (<home>/docs/<slug>.md). ---
[[nodiscard]] Value load_personal_skills();

struct SkillArgs {
  std::string name{};
  std::string content{};
  std::optional<std::string> slug{};  // derived from the name when empty
  std::optional<std::string> description{};
  bool force = false;
};
std::string save_personal_skill(const SkillArgs& args);

[[nodiscard]] Value load_personal_docs();

// {"rules": n, "memories": n, "skills": n}; docs and archived memories are not counted.
Value personal_counts();
bool is_empty();

// Building blocks shared by the parts of the store; not for other modules.
namespace detail {

const std::string& memory_key_pattern();  // "^[a-z0-9_-]{1,40}$"
const std::string& skill_slug_pattern();  // "^[a-z0-9-]{1,40}$" (doc slugs too)
bool is_memory_key(std::string_view key);
bool is_skill_slug(std::string_view slug);
bool is_doc_slug(std::string_view slug);
// The rule type of a section, or the section name itself when it has none.
std::string rule_type_of_section(std::string_view section);

fs::path memory_path(std::string_view key);           // validates the key
fs::path archived_memory_path(std::string_view key);  // validates the key

// Creates missing folders (0700), then writes through an exclusively created owner-only
// temporary file renamed over the target. The file ends 0600, whatever it was before; its folder
// is made owner-only. Throws the file-system error; the old file stays on failure.
void atomic_write(const fs::path& path, std::string_view text);

// Reads a store file as UTF-8 (CRLF and CR read as LF): nullopt when it cannot be read; throws
// std::runtime_error for bytes that are not valid UTF-8.
[[nodiscard]] std::optional<std::string> read_store_text(const fs::path& path);

// Front matter: "---", a YAML map, "---", then the body. Malformed front matter reads as none.
[[nodiscard]] std::pair<Value, std::string> parse_frontmatter(std::string_view content);
std::string emit_frontmatter(const Value& metadata, std::string_view content);

// Current UTC time, ISO 8601 with microseconds (left out when zero) and "+00:00".
std::string now_iso();

}  // namespace detail

}  // namespace tolvek::config::personal_store
