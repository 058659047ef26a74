// The steps every cache-reading command starts with, and the printer of the user's local docs.
#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "commands/common/repo.hpp"
#include "commands/views/text.hpp"
#include "commands/views/views.hpp"
#include "config/local_config.hpp"
#include "config/local_docs.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/repo_root.hpp"
#include "services/document_cache.hpp"

namespace tolvek::commands::views {

namespace out = ::tolvek::display;

// REMOTE_HINT spells the address out inside its own literal, so changing only one of the two
// constants stops the build here.
static_assert(REMOTE_HINT.find(PLATFORM_CONSOLE_URL) != std::string_view::npos,
              "the remote hint links to the platform console");

namespace {

// The ending goes into the markup unescaped and directly after the link, so it must be fixed text
// that brings its own leading space or punctuation.
std::string tip(std::string_view ending) {
  return "\n[dim]Tip: Connect to [link=" + std::string(PLATFORM_CONSOLE_URL) + "]tolvek cloud[/link]" +
         std::string(ending) + "[/dim]";
}

const std::string& project_tip() {
  static const std::string t = tip(" to explore your architecture change history and track rule adherence over time.");
  return t;
}

const std::string& docs_tip() {
  static const std::string t =
      tip(" to manage rules, explore architecture change history, and track rule adherence over time.");
  return t;
}

// The error_code overload does not throw on a file system error; such a path counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}
// The file's text printed as markdown (".md", case-sensitive) or as plain console text.
// The reason when the file may not or cannot be printed.
std::string print_docs_file(const fs::path& file, const config::local_docs::DocsRoots& roots) {
  const auto docs = config::local_docs::read_text(file, roots);
  if (!docs.text) return docs.problem;
  if (file.extension() == ".md") {
    out::markdown(*docs.text);
  } else {
    // Plain printing keeps square brackets in the user's text from being read as console markup.
    out::console().print_plain(*docs.text);
  }
  return "";
}

// (repository root, synced cache folder); the folder is not tested. Outside a git working tree
// the repository look-up's command error passes through.
std::pair<fs::path, fs::path> cache_dirs() {
  fs::path root = commands::get_repo_root();
  fs::path cache = paths::platform_dir(root);
  return {std::move(root), std::move(cache)};
}

}  // namespace

Value detail::local_config(const fs::path& repo_root) {
  Value config = config::load_local_config(repo_root);
  // An empty configuration, or one that is not a map, becomes a new empty map, so callers can look
  // up keys without testing the type first.
  if (config.is_object() && !config.empty()) return config;
  return Value::object();
}

ProjectCache load_project_cache() {
  auto [root, cache] = cache_dirs();
  // The configuration has to be read before the return below moves root away.
  Value config = detail::local_config(root);
  return {std::move(root), std::move(cache), std::move(config)};
}

// An empty project tells the caller to stop with exit_status. Status 0 alone does not mean there
// is a cache: it also goes with an unlinked repository, so callers must test project.
SyncedCache require_synced_cache() {
  ProjectCache project = load_project_cache();
  // An id that is present but empty, as in project_id: '', counts as not linked.
  if (!core::truthy(core::get(project.config, "project_id"))) {
    out::info(
        "No remote project linked. Run [bold]tolvek setup project <pid>[/bold] to link a project, then "
        "[bold]tolvek sync[/bold].");
    if (out::is_decorated()) out::console().print(project_tip());
    return {std::nullopt, 0};
  }
  if (!check_cache(project.repo_root, project.cache_dir)) return {std::nullopt, 1};
  return {std::move(project), 0};
}

// Only a missing folder gives false. A stale cache is still usable, so it gets a warning and the
// command goes on.
bool check_cache(const fs::path& repo_root, const fs::path& cache_dir) {
  if (!path_exists(cache_dir)) {
    out::error("No local cache. Run [bold]tolvek sync[/bold] first.");
    return false;
  }
  if (services::document_cache::is_synced_cache_stale(repo_root)) {
    out::warning("Cache may be stale. Run [bold]tolvek sync[/bold] to refresh.");
  }
  return true;
}

std::optional<std::string> get_local_path(const Value& config, std::string_view key) {
  auto as_path = [](const Value* v) -> std::optional<std::string> {
    if (!v || !core::truthy(*v)) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // YAML reads an unquoted folder name such as 2024 as a number, so it is turned back into text.
    // Other types, such as a list or a map, give no path.
    if (v->is_number()) return core::text_form(*v);
    return std::nullopt;
  };
  // An unusable value under key does not end the search: with local_rules_path '' and
  // local_docs_path docs, the result is docs.
  if (auto path = as_path(core::find(config, key))) return path;
  return as_path(core::find(config, "local_docs_path"));
}

void no_docs_configured(std::string_view kind) {
  out::info("No " + esc(kind) + " docs configured.");
  out::info(
      "Run [bold]tolvek setup[/bold] to add a docs path, or [bold]tolvek setup project <pid>[/bold] to link "
      "a remote project.");
  if (out::is_decorated()) out::console().print(docs_tip());
}

// False means the path itself could not be shown and the reason has been printed. A folder gives
// true even when it is empty or when some of its files could not be shown.
bool print_local_docs(std::string_view docs_path, const std::optional<fs::path>& repo_root) {
  // A configured relative path belongs to the repository, not to wherever the command runs.
  const std::optional<fs::path> root = repo_root ? repo_root : core::find_repo_root();
  // Escaped once here, because the messages below put it into markup.
  const std::string shown = esc(docs_path);
  const auto target = config::local_docs::resolve(fs::path(docs_path), root, core::home_dir());

  // Tested before the refusal, so a path that is gone gets the advice to update it.
  if (!target.exists) {
    out::error("Local docs path no longer exists: " + shown);
    out::info("Run [bold]tolvek setup[/bold] to update the path.");
    return false;
  }
  if (!target.refused.empty()) {
    out::error("Local docs path " + shown + " is not shown: " + esc(target.refused) + ".");
    out::info("Run [bold]tolvek setup[/bold] to choose a docs path in this repository or your home folder.");
    return false;
  }

  std::error_code ec;
  if (fs::is_directory(target.path, ec)) {
    std::vector<fs::path> files;
    // This iterator does not descend, so files in subfolders are left out.
    for (const auto& entry : fs::directory_iterator(target.path, ec)) {
      std::error_code type_ec;
      if (!entry.is_regular_file(type_ec)) continue;
      if (entry.path().filename().string().starts_with(".")) continue;
      files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting keeps the output the same from run to
    // run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      out::info("No files found in " + shown);
      return true;
    }
    for (const fs::path& file : files) {
      out::console().print("[bold]\u2500\u2500 " + esc(file.filename().string()) + " \u2500\u2500[/bold]");
      // One unreadable file among several is only a warning, and the loop goes on with the next.
      // The same problem with a path that names a single file is an error and returns false.
      if (const std::string problem = print_docs_file(file, target.roots); !problem.empty()) {
        out::warning("Not shown: " + esc(file.filename().string()) + " (" + esc(problem) + ")");
      }
      out::console().print();
    }
  } else if (const std::string problem = print_docs_file(target.path, target.roots); !problem.empty()) {
    out::error("Cannot show local docs file " + shown + ": " + esc(problem) + ".");
    return false;
  }

  // Undecorated output gets the docs without the hint.
  if (out::is_decorated()) out::console().print(REMOTE_HINT);
  return true;
}

}  // namespace tolvek::commands::views
