/*
 * Lists docs, prints one by name, or looks up a project-scoped document. The plain path merges the
 * personal docs with the Markdown files in the repository's synced cache, then lists the result or
 * searches it. Cached files become records with a "doc:" context type, content and metadata, the
 * shape that both the listing and the search read. The --project path skips that merge: it reads
 * the document cache, tries to fill it once if needed, and answers in a JSON envelope.
 */
#include "commands/docs/docs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "commands/views/text.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "config/personal_store.hpp"
#include "core/files.hpp"
#include "core/front_matter.hpp"
#include "core/json.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"
#include "protocol/json_envelope.hpp"
#include "services/context_resolution.hpp"
#include "services/document_cache.hpp"

namespace tolvek::commands::docs {

namespace fs = std::filesystem;
namespace out = ::tolvek::display;
namespace envelope = ::tolvek::protocol::json_envelope;
using core::Value;

namespace {

// lstat does not follow links, so a link to a regular file gives false, as does a path that cannot
// be examined.
bool is_regular_file_no_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void echo(std::string_view text) { out::console().print_plain(text); }

// A single doc and the full list both go out under "items", so JSON readers handle one shape.
void echo_items(const Value& items) { echo(core::dump_json(Value{{"items", items}}, core::JsonStyle::Default)); }

// A string is taken as it is; other values go through their text form.
std::string doc_text(const Value& value) {
  return value.is_string() ? value.get<std::string>() : core::text_form(value);
}

void display_docs_list(const Value& docs_list) {
  std::vector<std::string> lines;
  for (const Value& item : docs_list) {
    Value metadata = core::get(item, "metadata", Value::object());
    // The default above covers missing metadata; this covers metadata that is present but not a
    // map, so the lookups below find nothing and the doc is still listed.
    if (!metadata.is_object()) metadata = Value::object();
    const Value* type_value = core::find(item, "contextType");
    const std::string type = type_value ? doc_text(*type_value) : std::string("?");
    // "doc:guide" is shown as "guide". A type without the prefix is shown unchanged, and a missing
    // one as "?".
    const std::string slug = type.starts_with("doc:") ? type.substr(4) : type;
    lines.push_back(views::listing_line(core::find(metadata, "name"), slug, core::find(metadata, "description")));
  }
  out::section_display("Docs", core::join(lines, "\n"), false, true);
}

// Returns 0 in every branch, also when there is no document: callers have to read `available` and
// `reason` from the JSON, not the exit code.
int show_canonical_doc_json(const std::string& name) {
  envelope::CanonicalDocData data;
  data.name = name;
  auto found = core::find_repo_root();
  if (!found) {
    data.reason = "no_project";
    envelope::emit(data);
    return 0;
  }
  const fs::path repo_root = *found;
  auto [content, updated_at] = services::document_cache::read_cached_canonical_doc(repo_root, name);
  // On a cache miss, one attempt is made to fill the cache, and the second read happens just when
  // that reports success.
  if (!content && services::document_cache::hydrate_canonical_docs_cache(repo_root, name)) {
    std::tie(content, updated_at) = services::document_cache::read_cached_canonical_doc(repo_root, name);
  }
  if (!content) {
    const Value config = config::load_local_config(repo_root);
    const Value* project_id = core::find(config, "project_id");
    // Tells two causes apart: a repository with a project id lacks this document, while one
    // without an id, or with an empty one, has no project to ask.
    data.reason = project_id && core::truthy(*project_id) ? "not_found" : "no_project";
  } else {
    data.available = true;
    data.content = std::move(content);
    data.updated_at = std::move(updated_at);
  }
  envelope::emit(data);
  return 0;
}

int run_show(const cli::Args& args) {
  const auto name = args.text("name");
  const bool as_json = args.flag("as_json");
  if (args.flag("project_scope")) {
    // An empty NAME is refused here, whereas without --project it means "list everything". Both
    // checks come before any lookup.
    if (!name || name->empty()) throw cli::UsageError("--project requires NAME.");
    if (!as_json) throw cli::UsageError("--project currently requires --json.");
    return show_canonical_doc_json(*name);
  }

  const Value personal = config::personal_store::load_personal_docs();
  // Stays an empty list outside a repository, or when the cache holds no usable docs, so the
  // personal docs are still shown.
  Value synced = Value::array();
  if (auto root = core::find_repo_root()) {
    const fs::path cache_dir = paths::platform_dir(*root);
    // A synced docs folder reached through a link is not the synchronisation's.
    if (!core::crosses_symlink(*root, cache_dir / "docs")) {
      if (auto docs = detail::read_docs_from_cache(cache_dir)) synced = std::move(*docs);
    }
  }
  Value docs_list = services::context_resolution::merge_docs(personal, synced);
  // The search, the empty() check and the listing below all expect an array.
  if (!docs_list.is_array()) docs_list = Value::array();

  if (name && !name->empty()) {
    auto doc = detail::find_doc_by_slug(docs_list, *name);
    if (!doc) {
      out::error("Doc not found: " + out::escape(*name));
      out::info("Run [bold]tolvek docs show[/bold] to list available docs.");
      // An unknown name returns 1, while an empty list further down is a normal result and returns
      // 0.
      return 1;
    }
    if (as_json) {
      echo_items(Value::array({*doc}));
    } else {
      const Value* content = core::find(*doc, "content");
      // A synced doc is the platform's text: no control characters, also off a terminal.
      echo(content && !content->is_null() ? out::strip_control(doc_text(*content)) : std::string());
    }
    return 0;
  }
  if (as_json) {
    echo_items(docs_list);
  } else if (docs_list.empty()) {
    out::info("No docs found.");
  } else {
    display_docs_list(docs_list);
  }
  return 0;
}

}  // namespace

// Returns the metadata with the trimmed body, or an empty map with the whole text unchanged when
// there is no usable front matter.
std::pair<Value, std::string> detail::parse_doc_md(std::string_view text) {
  core::FrontMatterSplit split = core::split_front_matter(text);
  if (!split.found || !split.block) return {Value::object(), std::string(text)};
  // An empty block still counts as front matter: it gives an empty map and is cut from the body. A
  // block holding, say, a list fails the next check, and the text is returned whole.
  Value metadata = core::truthy(*split.block) ? std::move(*split.block) : Value::object();
  // Front matter that is not a map carries no name or description: the file reads as plain text.
  if (!metadata.is_object()) return {Value::object(), std::string(text)};
  return {std::move(metadata), core::strip(split.rest)};
}

// A missing folder and a folder without a readable doc both give nullopt, so a returned list has
// at least one record.
std::optional<Value> detail::read_docs_from_cache(const fs::path& cache_dir) {
  const fs::path docs_dir = cache_dir / "docs";
  std::error_code ec;
  if (!fs::is_directory(docs_dir, ec)) return std::nullopt;
  std::vector<fs::path> files;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(docs_dir, ec)) {
    if (entry.path().extension() == ".md" && is_regular_file_no_link(entry.path())) files.push_back(entry.path());
  }
  // Directory order is unspecified. Sorting keeps the list stable between runs, and
  // find_doc_by_slug takes the first match.
  std::sort(files.begin(), files.end());
  Value records = Value::array();
  for (const fs::path& file : files) {
    std::optional<std::string> text;
    try {
      // A file that cannot be read strictly is skipped on its own, so one bad doc does not hide
      // the others.
      text = core::read_text_strict(file);
    } catch (const std::exception&) {
      continue;
    }
    if (!text) continue;
    auto [metadata, body] = detail::parse_doc_md(*text);
    const std::string stem = file.stem().string();
    Value record = Value::object();
    // The slug comes from the file name, not from the front matter: "guide.md" becomes "doc:guide"
    // whatever name it declares.
    record["contextType"] = "doc:" + stem;
    record["content"] = body;
    // The defaults apply when a key is absent; a name that is present but empty is carried over as
    // it is.
    record["metadata"] = Value{{"name", metadata.contains("name") ? metadata["name"] : Value(stem)},
                               {"description", metadata.contains("description") ? metadata["description"] : Value("")}};
    records.push_back(std::move(record));
  }
  if (records.empty()) return std::nullopt;
  return records;
}

// Matches the slug or the metadata name exactly, letter case included, in one pass. The first
// record that fits either way wins: for "b", a record "doc:a" named "b" is returned before a later
// "doc:b". The result is a copy, independent of the list.
std::optional<Value> detail::find_doc_by_slug(const Value& docs_list, const std::string& name) {
  const std::string wanted = "doc:" + name;
  for (const Value& item : docs_list) {
    const Value* type = core::find(item, "contextType");
    // is_string() has to come first, since get_ref throws on a value of another type.
    if (type && type->is_string() && type->get_ref<const std::string&>() == wanted) return item;
    const Value* metadata = core::find(item, "metadata");
    const Value* doc_name = metadata ? core::find(*metadata, "name") : nullptr;
    if (doc_name && doc_name->is_string() && doc_name->get_ref<const std::string&>() == name) return item;
  }
  return std::nullopt;
}

cli::Command docs_command() {
  cli::Command show;
  show.name = "show";
  show.help = "List all docs, or print one doc's content by NAME (slug).";
  cli::Argument name;
  name.name = "name";
  // The name is optional because its absence selects the listing.
  name.required = false;
  show.arguments.push_back(name);
  cli::Option as_json = cli::json_flag("Machine-readable JSON ({items}) for agents/piping.");
  cli::Option project = cli::make_option(
      {"--project"}, cli::OptKind::Flag,
      "Look up NAME as a project-scoped canonical document (architecture, data_trace, data_model_catalog, "
      "api_catalog, technical_glossary) instead of a personal/guidance doc. Requires NAME and --json.");
  // run_show reads the flag under this key, so the two have to change together.
  project.dest = "project_scope";
  show.options = {as_json, project};
  show.handler = run_show;

  cli::Command group;
  group.name = "docs";
  group.is_group = true;
  group.help =
      "View unstructured docs (reference content synced from the platform).\n"
      "\n"
      "\b\n"
      "Examples:\n"
      "    tolvek docs show           # List all docs\n"
      "    tolvek docs show <name>    # Print one doc's content to stdout\n"
      "    tolvek docs show --json    # Machine-readable list";
  group.subcommands = {show};
  return group;
}

}  // namespace tolvek::commands::docs
