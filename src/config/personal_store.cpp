// Layout, validation, slugs, the owner-only writer, front matter and the meta file.
#include "config/personal_store.hpp"

#include <system_error>

#include "config/personal_store_migration.hpp"
#include "config/settings.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/front_matter.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"

namespace tolvek::config::personal_store {

namespace {

// Compiled once, on first use. The pattern also comes from a function, so neither depends on the
// order in which static objects are set up.
const core::Regex& memory_key_re() {
  static const core::Regex re(detail::memory_key_pattern());
  return re;
}

const core::Regex& skill_slug_re() {
  static const core::Regex re(detail::skill_slug_pattern());
  return re;
}

// Doc slugs follow the skill slug rules.
const core::Regex& doc_slug_re() { return skill_slug_re(); }

const core::Regex& outside_slug_re() {
  static const core::Regex re("[^a-z0-9-]+");
  return re;
}

// Returns the text unchanged when the whole of it matches. A value that is not a string, such as
// null or a number, is refused with the same error as malformed text, so callers need no type
// check first.
std::string validated(const Value& value, const core::Regex& re, std::string_view prefix, std::string_view suffix) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (re.full_match(text)) return text;
  }
  throw core::InvalidInput(std::string(prefix) + core::quoted_form(value) + std::string(suffix));
}

// These messages restate the patterns in detail, so a change to a pattern needs a change here too.
constexpr std::string_view MEMORY_KEY_PREFIX = "invalid memory key ";
constexpr std::string_view MEMORY_KEY_SUFFIX = ": use lowercase letters, digits, hyphen or underscore (1-40 chars)";
constexpr std::string_view SKILL_SLUG_PREFIX = "invalid skill slug ";
constexpr std::string_view DOC_SLUG_PREFIX = "invalid doc slug ";
constexpr std::string_view SLUG_SUFFIX = ": use lowercase letters, digits or hyphen (1-40 chars)";

// Steps shared by both slug derivations: trim, lower-case, collapse what is not [a-z0-9-].
std::string hyphenate(std::string_view name) {
  // Lower-casing must come before the replacement, or capitals would turn into hyphens. An
  // underscore is outside the set as well: "Snake_Case" gives "snake-case".
  return core::strip_chars(outside_slug_re().replace_literal(core::lower(core::strip(name)), "-"), "-");
}

// What read_meta reports when there is no usable file; it fills in the same values for single
// missing keys.
Value default_meta() {
  Value meta = Value::object();
  meta["mode"] = "local";
  meta["imported_at"] = nullptr;
  return meta;
}

}  // namespace

// --- Layout ---

fs::path user_dir() { return personal_store_migration::resolve_user_dir(); }
// The folder is resolved anew on each call, here and in the functions below, so no path from an
// earlier call is kept.
fs::path rules_file() { return user_dir() / "rules.yaml"; }
fs::path memory_dir() { return user_dir() / "memory"; }
fs::path skills_dir() { return user_dir() / "skills"; }
fs::path docs_dir() { return user_dir() / "docs"; }
fs::path meta_file() { return user_dir() / ".meta.yaml"; }

// --- Validators ---

std::string validate_memory_key(const Value& key) {
  return validated(key, memory_key_re(), MEMORY_KEY_PREFIX, MEMORY_KEY_SUFFIX);
}
std::string validate_skill_slug(const Value& slug) {
  return validated(slug, skill_slug_re(), SKILL_SLUG_PREFIX, SLUG_SUFFIX);
}
std::string validate_doc_slug(const Value& slug) {
  return validated(slug, doc_slug_re(), DOC_SLUG_PREFIX, SLUG_SUFFIX);
}

// --- Slugs ---

std::string slugify_skill_name(std::string_view name) {
  std::string slug = hyphenate(name);
  if (slug.empty()) slug = "skill";
  // Cutting at 40 can leave a hyphen at the end, as with 39 letters followed by " tool", so the
  // ends are stripped once more.
  slug = core::strip_chars(core::cp_prefix(slug, 40), "-");
  return slug.empty() ? "skill" : slug;
}

// Unlike the skill slug, this one is not cut: a long name keeps its full length and may exceed the
// 40 characters the validators accept.
std::string slugify_rule_name(std::string_view name) {
  std::string slug = hyphenate(name);
  return slug.empty() ? "rule" : slug;
}

// --- Meta ---

Value read_meta() {
  const fs::path path = meta_file();
  std::error_code ec;
  // With the error code overload a failed check does not throw; it counts as a missing file.
  if (!fs::exists(path, ec)) return default_meta();
  Value loaded;
  try {
    const auto text = detail::read_store_text(path);
    if (!text) return default_meta();
    auto parsed = core::try_load_yaml(*text);
    if (!parsed) return default_meta();
    loaded = std::move(*parsed);
  } catch (const std::exception&) {
    // An error while reading or parsing also ends in the defaults, so callers need not handle a
    // damaged meta file.
    return default_meta();
  }
  // YAML can also hold a list or a single value, in which keys cannot be looked up.
  if (!loaded.is_object()) return default_meta();
  // Only missing keys are filled in. A value that is present is passed on unchecked, and so are
  // other keys.
  if (!loaded.contains("mode")) loaded["mode"] = "local";
  if (!loaded.contains("imported_at")) loaded["imported_at"] = nullptr;
  return loaded;
}

// Replaces the whole file with these two keys, so any other key that read_meta returned is lost.
// Without a time, imported_at is written as null.
void write_meta(std::string_view mode, const std::optional<std::string>& imported_at) {
  Value meta = Value::object();
  meta["mode"] = std::string(mode);
  meta["imported_at"] = imported_at ? Value(*imported_at) : Value(nullptr);
  detail::atomic_write(meta_file(), core::dump_yaml(meta));
}

// --- Building blocks ---

namespace detail {

const std::string& memory_key_pattern() {
  static const std::string pattern = "^[a-z0-9_-]{1,40}$";
  return pattern;
}

const std::string& skill_slug_pattern() {
  // No underscore here, unlike memory keys: "build_steps" is a valid memory key but not a valid
  // skill or doc slug.
  static const std::string pattern = "^[a-z0-9-]{1,40}$";
  return pattern;
}

bool is_memory_key(std::string_view key) { return memory_key_re().full_match(key); }
bool is_skill_slug(std::string_view slug) { return skill_slug_re().full_match(slug); }
bool is_doc_slug(std::string_view slug) { return doc_slug_re().full_match(slug); }

// Looks up the table in reverse, from section to type. A section that is not in the table is
// returned as it is.
std::string rule_type_of_section(std::string_view section) {
  for (const auto& [type, name] : RULE_TYPE_TO_SECTION) {
    if (name == section) return std::string(type);
  }
  return std::string(section);
}

fs::path memory_path(std::string_view key) {
  // Validation comes before the path is built, so a key like "../x" throws and cannot lead out of
  // the folder.
  const std::string valid = validate_memory_key(std::string(key));
  return memory_dir() / (valid + ".md");
}

fs::path archived_memory_path(std::string_view key) {
  const std::string valid = validate_memory_key(std::string(key));
  // A valid key has no dot, so no memory file can take the name of this subfolder.
  return memory_dir() / ".archive" / (valid + ".md");
}

// Narrows the folders before the text is written, so the file does not first appear in a folder
// open to others.
void atomic_write(const fs::path& path, std::string_view text) {
  const fs::path folder = path.parent_path();
  core::ensure_dir(folder, 0700);
  // Folders made earlier with wider bits (by hand or by an older client) are narrowed too, from
  // the file's own up to the tool folder itself.
  const fs::path top = get_config_dir();
  const bool in_tool_folder = core::is_within(top, folder);
  // For a file in memory/.archive this narrows .archive, then memory, and so on up to the tool
  // folder, and leaves the home above it alone. A file outside the tool folder gets only its own
  // folder narrowed. The comparison with the parent ends the walk at the filesystem root, which is
  // its own parent.
  for (fs::path dir = folder;; dir = dir.parent_path()) {
    core::narrow_folder_to_owner(dir);
    if (!in_tool_folder || dir == top || dir == dir.parent_path() || !core::is_within(top, dir.parent_path())) break;
  }
  // The store lies in the user's home: a file the user linked elsewhere (a dotfile manager's
  // link) is replaced at the link's target, and the link stays.
  core::atomic_write(path, text, {.mode = 0600, .keep_existing_mode = false, .owner_only = true, .through_link = true});
}

// Gives nothing when the strict read yields no text. Line ends are made uniform here, so callers
// need not deal with both kinds.
std::optional<std::string> read_store_text(const fs::path& path) {
  auto text = core::read_text_strict(path);
  if (!text) return std::nullopt;
  return core::normalize_newlines(*text);
}

// Returns the metadata, which is always an object, and the stripped body.
std::pair<Value, std::string> parse_frontmatter(std::string_view content) {
  core::FrontMatterSplit split = core::split_front_matter(content);
  if (!split.found) return {Value::object(), core::strip(content)};
  Value metadata = split.block.value_or(Value::object());
  // An empty block counts as no metadata, yet it is still removed from the body.
  if (!core::truthy(metadata)) metadata = Value::object();
  if (metadata.is_object()) return {std::move(metadata), core::strip(split.rest)};
  // A block that holds a list or a single value is not metadata, so the whole content, block
  // included, stays in the body and no text is lost.
  return {Value::object(), core::strip(content)};
}

std::string emit_frontmatter(const Value& metadata, std::string_view content) {
  return core::emit_front_matter(metadata, content);
}

std::string now_iso() { return core::iso_utc_now(); }

}  // namespace detail

}  // namespace tolvek::config::personal_store
