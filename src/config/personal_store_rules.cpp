// Personal rules: rules.yaml, a map of section -> rule slug -> entry.
#include <cerrno>
#include <chrono>
#include <system_error>

#include "config/personal_store.hpp"
#include "config/personal_store_migration.hpp"
#include "config/settings.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "utils/filelock.hpp"

namespace tolvek::config::personal_store {

namespace {

// How long an add waits for another writer before it gives up with the "busy" error.
constexpr std::chrono::milliseconds RULES_LOCK_TIMEOUT{10000};
constexpr std::string_view RULES_LOCK_NAME = "personal-rules.lock";

std::string rule_types_listed() {
  std::vector<std::string> types;
  for (const auto& [type, section] : RULE_TYPE_TO_SECTION) types.emplace_back(type);
  return core::join(types, ", ");
}

// Compares exactly, without trimming or folding case. A section name such as "principles" is not a
// type and gives nullopt, which add_personal_rule turns into an error.
std::optional<std::string_view> section_of(std::string_view rule_type) {
  for (const auto& [type, section] : RULE_TYPE_TO_SECTION) {
    if (type == rule_type) return section;
  }
  return std::nullopt;
}

// An option passed as an empty string counts as not given, so it leaves no key in the entry.
bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

// The rules document to add to. Refuses what it cannot rewrite without losing the user's rules;
// a read or decoding failure reaches the caller as it is.
Value load_for_update(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return Value::object();
  // Cleared first, so that an error number left by some earlier call is not reported as the reason
  // for this failure.
  errno = 0;
  const auto text = detail::read_store_text(path);
  if (!text) {
    // The reader may fail without setting errno; EIO then keeps the exception from carrying the
    // code for success.
    const int err = errno ? errno : EIO;
    throw fs::filesystem_error("could not read personal rules.yaml", path,
                               std::error_code(err, std::generic_category()));
  }
  Value doc;
  try {
    doc = core::load_yaml(*text);
  } catch (const core::ParseError& e) {
    throw core::InvalidInput(std::string("personal rules.yaml is not valid YAML — fix it before adding rules: ") +
                             e.what());
  }
  // An empty file parses to null and is as good as a new one.
  if (doc.is_null()) return Value::object();
  if (!doc.is_object()) {
    throw core::InvalidInput("personal rules.yaml does not hold a map of sections — fix it before adding rules");
  }
  return doc;
}

}  // namespace

Value load_personal_rules() { return load_personal_rules_from(rules_file()); }

// Looks at the folders directly instead of calling resolve_user_dir(), so asking for this path
// starts no migration and takes no lock. The user folder wins over the legacy one; with neither
// present the result is the path in the user folder, which does not exist yet.
fs::path rules_file_in_place() {
  namespace migration = personal_store_migration;
  const fs::path base = get_config_dir();
  const fs::path user = base / migration::USER_DIRNAME;
  // The error_code overloads make a folder that cannot be examined count as absent instead of
  // throwing.
  std::error_code ec;
  if (fs::is_directory(user, ec)) return user / "rules.yaml";
  const fs::path legacy = base / migration::LEGACY_DIRNAME;
  if (fs::is_directory(legacy, ec)) return legacy / "rules.yaml";
  return user / "rules.yaml";
}

// The lenient counterpart of load_for_update: a missing, unreadable or malformed file, or one that
// is not a map, reads as no rules. That is acceptable only because nothing is written back from
// this result.
Value load_personal_rules_from(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return Value::object();
  try {
    const auto text = detail::read_store_text(path);
    if (!text) return Value::object();
    auto doc = core::try_load_yaml(*text);
    if (doc && doc->is_object()) return std::move(*doc);
  } catch (const std::exception&) {
  }
  return Value::object();
}

// Flattens the sections into one row per rule, in the order of the file.
Value personal_rules_as_list() {
  Value rows = Value::array();
  const Value sections = load_personal_rules();
  for (const auto& [section, entries] : sections.items()) {
    // Hand-written files can hold lists or scalars at this level, such as "version: 3"; they have
    // no rules to list.
    if (!entries.is_object()) continue;
    const std::string rule_type = detail::rule_type_of_section(section);
    for (const auto& [slug, entry] : entries.items()) {
      // An entry written by hand as a bare value has no row form.
      if (!entry.is_object()) continue;
      Value row = Value::object();
      row["slug"] = slug;
      row["ruleType"] = rule_type;
      // The default applies only when the key is absent; a title written as null stays null.
      row["name"] = core::get(entry, "title", slug);
      row["description"] = core::get(entry, "description", "");
      row["status"] = core::get(entry, "status", "active");
      row["rationale"] = core::get(entry, "rationale");
      row["source"] = "personal";
      row["commandPattern"] = core::get(entry, "command_pattern");
      row["enforcement"] = core::get(entry, "enforcement");
      const Value applies_at = core::get(entry, "applies_at");
      // Readers of a row get a list in each case: null and an empty value both become [].
      row["appliesAt"] = core::truthy(applies_at) ? applies_at : Value::array();
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Refuses bad input before touching the disk, then reads, changes and rewrites the whole file
// under one lock. Returns the slug under which the rule was stored.
std::string add_personal_rule(const RuleArgs& args) {
  const auto section_name = section_of(args.rule_type);
  if (!section_name) {
    throw core::InvalidInput("unknown rule type '" + args.rule_type + "': one of " + rule_types_listed());
  }
  const fs::path path = rules_file();
  // Two processes adding at once would otherwise each write back what they read, losing one rule.
  // The lock file sits in the tool folder, outside the store tree that a migration moves.
  core::ensure_dir(get_config_dir(), 0700);
  // Must stay in scope until after the write at the end; the read and the write are one step to
  // other processes only while it is held.
  auto lock = utils::FileLock::acquire(get_config_dir() / RULES_LOCK_NAME, RULES_LOCK_TIMEOUT, /*owner_only=*/true);
  if (!lock) {
    throw core::InvalidInput("personal rules.yaml is busy (another tolvek process is writing it) — try again");
  }

  Value doc = load_for_update(path);
  const std::string section_key(*section_name);
  // A section left bare ("principles:") is null and may be filled. A list or scalar is refused,
  // since turning it into a map would discard what the user wrote.
  if (auto* existing = core::find(doc, section_key); existing && !existing->is_null() && !existing->is_object()) {
    throw core::InvalidInput("personal rules.yaml section '" + section_key +
                             "' is not a map of rules — fix it before adding rules");
  }
  // Creates the section as null if it is missing, so the next line covers both a new and a bare
  // one.
  Value& section = doc[section_key];
  if (section.is_null()) section = Value::object();

  const std::string slug = slugify_rule_name(args.name);
  // Slugs are compared, not names: "My Rule!" and "my rule" both give "my-rule" and collide.
  if (section.contains(slug) && !args.force) {
    throw core::InvalidInput("a " + args.rule_type + " rule '" + slug + "' already exists — use --force to overwrite");
  }

  // Built from nothing, so a forced overwrite also drops optional fields that only the old entry
  // had.
  Value entry = Value::object();
  entry["title"] = args.name;
  entry["description"] = args.description;
  entry["status"] = args.status;
  entry["updated_at"] = detail::now_iso();
  if (given(args.rationale)) entry["rationale"] = *args.rationale;
  if (given(args.command_pattern)) entry["command_pattern"] = *args.command_pattern;
  if (given(args.enforcement)) entry["enforcement"] = *args.enforcement;
  if (args.applies_at && !args.applies_at->empty()) entry["applies_at"] = *args.applies_at;
  section[slug] = std::move(entry);

  detail::atomic_write(path, core::dump_yaml(doc));
  return slug;
}

}  // namespace tolvek::config::personal_store
