// Personal skills (skills/<slug>/SKILL.md), personal docs (docs/<slug>.md) and the store's counts.
#include <algorithm>
#include <system_error>

#include "config/personal_store.hpp"
#include "core/text.hpp"

namespace tolvek::config::personal_store {

namespace {

// Entry names of a folder that pass `keep`, in code-point order.
template <typename Keep>
std::vector<std::string> sorted_names(const fs::path& folder, Keep keep) {
  // A folder that cannot be opened gives an empty list: with the error code set, the iterator
  // starts at its end and the loop body does not run.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (keep(entry)) names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the sort is what keeps the rows stable between
  // runs.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Builds one row per skill, in slug order. An absent folder gives an empty array, and an entry
// that fails a check is skipped so that one bad skill does not stop the listing.
Value load_personal_skills() {
  Value rows = Value::array();
  const fs::path folder = skills_dir();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return rows;
  const auto slugs = sorted_names(folder, [](const fs::directory_entry& e) {
    std::error_code err;
    return e.is_directory(err);
  });
  for (const std::string& slug : slugs) {
    // Folders made by hand can have names that save_personal_skill would refuse, such as "My
    // Skill".
    if (!detail::is_skill_slug(slug)) continue;
    const fs::path file = folder / slug / "SKILL.md";
    if (!fs::is_regular_file(file, ec)) continue;
    const auto text = detail::read_store_text(file);
    if (!text) continue;
    const Value metadata = detail::parse_frontmatter(*text).first;
    Value row = Value::object();
    row["contextType"] = "skill:" + slug;
    // The full text is kept, front matter included, whereas load_personal_docs returns the body
    // alone.
    row["content"] = *text;
    row["source"] = "personal";
    row["metadata"] = Value::object();
    // The fallbacks apply when a key is absent, so a skill without front matter is named after its
    // slug.
    row["metadata"]["name"] = core::get(metadata, "name", slug);
    row["metadata"]["description"] = core::get(metadata, "description", "");
    row["metadata"]["category"] = core::get(metadata, "type", "skill");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string save_personal_skill(const SkillArgs& args) {
  // An empty slug counts as not given. Given and derived slugs are both validated before they
  // become part of a path, so "../etc" throws before the disk is touched.
  const std::string slug =
      validate_skill_slug(args.slug && !args.slug->empty() ? *args.slug : slugify_skill_name(args.name));
  const fs::path file = skills_dir() / slug / "SKILL.md";
  std::error_code ec;
  // The test is for SKILL.md itself, so a skill folder holding other files does not count as an
  // existing skill.
  if (fs::exists(file, ec) && !args.force) {
    throw core::InvalidInput("a skill '" + slug + "' already exists — use --force to overwrite");
  }
  std::string text;
  // Leading whitespace is ignored for this test but stays in the saved text. In this branch
  // args.name serves at most to form the slug, and args.description is not used.
  if (core::lstrip(args.content).starts_with("---")) {
    // The content brings its own front matter.
    text = args.content;
    if (!text.ends_with('\n')) text += '\n';
  } else {
    Value metadata = Value::object();
    metadata["name"] = args.name;
    metadata["description"] = args.description.value_or("");
    metadata["source"] = "tolvek-personal";
    text = detail::emit_frontmatter(metadata, args.content);
  }
  detail::atomic_write(file, text);
  return slug;
}

Value load_personal_docs() {
  Value rows = Value::array();
  const fs::path folder = docs_dir();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return rows;
  const auto names = sorted_names(folder, [](const fs::directory_entry& e) {
    const std::string name = e.path().filename().string();
    // The size test drops a file called just ".md", whose slug would be empty.
    return name.size() > 3 && name.ends_with(".md");
  });
  for (const std::string& name : names) {
    // Cuts the three characters of ".md", so "a.md" becomes "a".
    const std::string slug = name.substr(0, name.size() - 3);
    if (!detail::is_doc_slug(slug)) continue;
    const auto text = detail::read_store_text(folder / name);
    if (!text) continue;
    auto [metadata, body] = detail::parse_frontmatter(*text);
    Value row = Value::object();
    row["contextType"] = "doc:" + slug;
    row["content"] = std::move(body);
    row["source"] = "personal";
    row["metadata"] = Value::object();
    row["metadata"]["name"] = core::get(metadata, "name", slug);
    row["metadata"]["description"] = core::get(metadata, "description", "");
    rows.push_back(std::move(row));
  }
  return rows;
}

// Counts by loading, so skills that load_personal_skills skips are not counted. Docs are left out.
Value personal_counts() {
  std::size_t rules = 0;
  const Value sections = load_personal_rules();
  for (const auto& [section, entries] : sections.items()) {
    // A section that is not a map adds nothing: a map of two rules beside a list of one counts as
    // 2.
    if (entries.is_object()) rules += entries.size();
  }
  Value counts = Value::object();
  counts["rules"] = rules;
  counts["memories"] = load_personal_memories(false).size();
  counts["skills"] = load_personal_skills().size();
  return counts;
}

// Follows personal_counts, so a store that holds nothing but docs is reported as empty.
bool is_empty() {
  const Value counts = personal_counts();
  return counts["rules"].get<std::size_t>() == 0 && counts["memories"].get<std::size_t>() == 0 &&
         counts["skills"].get<std::size_t>() == 0;
}

}  // namespace tolvek::config::personal_store
