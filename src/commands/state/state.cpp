/*
 * Provides the `state` command group: `show` prints the cached architecture state, and `impact
 * --live` watches the working tree. The live view loads the cached documents once and turns them
 * into two look-up tables, from file to elements and from file to rules. The watcher's callback
 * uses these tables to fill a shared MonitorState, which a loop on the main thread polls and
 * draws. The tables do not change after the watcher starts, so they need no lock. Objects that the
 * callback refers to must be declared before the watcher, so that they outlive it.
 */
#include "commands/state/state.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <thread>

#include "commands/views/views.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/file_watcher.hpp"
#include "core/files.hpp"
#include "core/git_diff.hpp"
#include "core/process.hpp"
#include "core/repo_root.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "display/output.hpp"
#include "protocol/json_envelope.hpp"
#include "rules/document.hpp"
#include "rules/guardrail_evaluator.hpp"
#include "services/workspace_changes.hpp"

namespace tolvek::commands::state {

namespace {

namespace out = ::tolvek::display;
namespace impact_view = ::tolvek::commands::views;

// A cached document larger than this is not read.
constexpr std::size_t kMaxCachedDocumentBytes = 32u << 20;
// How often the view looks at keys, problems and the accumulator.
constexpr auto kLiveTick = std::chrono::milliseconds(50);

// A cached YAML document as a map; null when absent, unreadable (reached through a link
// included), malformed or not a map.
Value state_cmd_load_document(const fs::path& root, std::string_view name) {
  const core::FileRead read = core::read_workspace_file(root, paths::resolve(root, name), kMaxCachedDocumentBytes);
  if (!read.ok()) return nullptr;
  // Invalid bytes are repaired and line ends unified before parsing, so neither reaches the YAML
  // parser.
  auto value = core::try_load_yaml(core::normalize_newlines(core::to_valid_utf8(read.bytes)));
  if (!value || !value->is_object()) return nullptr;
  return *value;
}

// Strings are used as they are; other kinds, such as a number given as a title, go through
// text_form.
std::string text_of(const Value& v) { return v.is_string() ? v.get<std::string>() : core::text_form(v); }

// Accepts one string or a list of them. A null pointer is allowed, so a look-up's result can be
// passed in directly; list items that are not strings are dropped.
void add_patterns(std::vector<std::string>& patterns, const Value* value) {
  if (!value) return;
  if (value->is_string()) {
    patterns.push_back(value->get<std::string>());
  } else if (value->is_array()) {
    for (const Value& item : *value) {
      if (item.is_string()) patterns.push_back(item.get<std::string>());
    }
  }
}

// Collects patterns from "scope", "paths", "condition.paths" and "config.paths" together. An empty
// result means that the rule is tied to no file.
std::vector<std::string> rule_patterns(const Value& rule) {
  std::vector<std::string> patterns;
  add_patterns(patterns, core::find(rule, "scope"));
  add_patterns(patterns, core::find(rule, "paths"));
  for (const char* nested : {"condition", "config"}) {
    if (const Value* inner = core::find(rule, nested); inner && inner->is_object()) {
      add_patterns(patterns, core::find(*inner, "paths"));
    }
  }
  return patterns;
}

// A pattern with "*", "?" or "[" is a glob; any other names a file or a folder with all it holds.
// "./src/api/" is reduced to "src/api", which matches "src/api" and "src/api/app.py" but not
// "src/api2/x.py", because the next character must be "/".
bool pattern_names(std::string_view pattern, const std::string& file) {
  if (pattern.find_first_of("*?[") != std::string_view::npos) {
    return rules::guardrail_evaluator::glob_matches(pattern, file);
  }
  std::string prefix = core::rstrip_chars(pattern, "/");
  while (prefix.starts_with("./")) prefix.erase(0, 2);
  // A pattern such as "/" is empty once stripped; it is taken to match nothing.
  if (prefix.empty()) return false;
  return file == prefix || (file.size() > prefix.size() && file.starts_with(prefix) && file[prefix.size()] == '/');
}

// Every file git knows of in the working tree (tracked, and untracked unless ignored).
services::workspace_changes::GitRead<std::vector<std::string>> state_cmd_worktree_files(const fs::path& repo_root) {
  // With -z, git separates names by NUL and does not quote them, so names with spaces, line breaks
  // or non-ASCII letters arrive unchanged.
  const core::RunResult run =
      core::run_git(repo_root, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"});
  if (!run.ok()) {
    const std::string why = core::strip(core::to_valid_utf8(run.err));
    // Reports the first line of git's message. The fallback text comes first because an empty
    // message has no first line to take.
    return {{}, why.empty() ? std::string("git could not list the files") : core::splitlines(why).front()};
  }
  std::vector<std::string> files;
  for (const std::string& item : core::diff::nul_items(run.out)) files.push_back(core::to_valid_utf8(item));
  return {std::move(files), {}};
}

// Looks at activity alone, not at patterns: a rule that matches no file still makes this true, so
// "has rules" and "a rule was triggered" stay separate facts.
bool state_cmd_has_active_rule(const Value& rules_data) {
  for (const impact_view::RuleSection& section : impact_view::RULE_SECTION_ORDER) {
    const Value* rules = core::find(rules_data, section.key);
    if (!rules || !rules->is_object()) continue;
    for (const Value& rule : *rules) {
      if (!rules::is_inactive(rule)) return true;
    }
  }
  return false;
}

// Works on the path text without touching the disk: for root "/repo", "/repo/a/../dist" gives
// "dist". Links are not resolved.
std::string relative_to(const fs::path& path, const fs::path& root) {
  return path.lexically_normal().lexically_relative(root.lexically_normal()).string();
}

}  // namespace

// Turns the map around, from element with files to file with elements. An entry is a path or a map
// with "file"; others are skipped. {"architecture.api": ["src/a.py", "src/api/"]} gives the keys
// "src/a.py" and "src/api/", both holding "architecture.api".
state::ElementIndex build_file_to_elements(const Value& map_data, const fs::path& repo_root) {
  state::ElementIndex index;
  if (!map_data.is_object()) return index;
  for (auto it = map_data.begin(); it != map_data.end(); ++it) {
    if (it.key() == "metadata" || !it->is_array()) continue;
    for (const Value& entry : *it) {
      const Value* file = entry.is_string() ? &entry : core::find(entry, "file");
      if (!file || !file->is_string() || file->get<std::string>().empty()) continue;
      std::string path = services::workspace_changes::normalize_filepath(file->get<std::string>(), repo_root);
      // A folder named with its trailing "/" keeps it: lookup_elements looks for such keys.
      if (file->get<std::string>().ends_with('/') && path != "." && !path.ends_with('/')) path += "/";
      std::vector<std::string>& elements = index[path];
      // Two entries may normalize to the same path, so the element is added once. Since a key gets
      // its first element here, no list in the index is empty.
      if (std::find(elements.begin(), elements.end(), it.key()) == elements.end()) elements.push_back(it.key());
    }
  }
  return index;
}

// Resolves the patterns against a given list of files in advance, so an event later needs one
// look-up and no matching. Files that no rule names get no key.
state::RuleIndex detail::build_file_to_rules(const Value& rules_data, const std::vector<std::string>& files) {
  state::RuleIndex index;
  if (!rules_data.is_object()) return index;
  std::set<std::string> seen;
  for (const impact_view::RuleSection& section : impact_view::RULE_SECTION_ORDER) {
    const Value* rules = core::find(rules_data, section.key);
    if (!rules || !rules->is_object()) continue;
    for (auto it = rules->begin(); it != rules->end(); ++it) {
      // A slug belongs to the first section, in display order, that has a map under it. It is
      // claimed before the activity check, so an inactive rule also hides one with the same slug
      // in a later section.
      if (!it->is_object() || !seen.insert(it.key()).second) continue;
      const Value& rule = it.value();
      if (rules::is_inactive(rule)) continue;
      const std::vector<std::string> patterns = rule_patterns(rule);
      if (patterns.empty()) continue;
      // The slug serves as the label unless description, title or name, tried in that order, has a
      // non-empty value.
      std::string label = it.key();
      for (const char* key : {"description", "title", "name"}) {
        const Value* v = core::find(rule, key);
        if (v && core::truthy(*v)) {
          label = text_of(*v);
          break;
        }
      }
      const Value shown = {{"slug", it.key()}, {"type", std::string(section.rule_type)}, {"label", label}};
      for (const std::string& file : files) {
        for (const std::string& pattern : patterns) {
          if (pattern_names(pattern, file)) {
            index[file].push_back(shown);
            // One matching pattern is enough; going on could list the same rule twice for this
            // file.
            break;
          }
        }
      }
    }
  }
  return index;
}

namespace {

// Watches the repository until "q", Ctrl+C or an error; the terminal comes back as it was.
[[nodiscard]] int run_live_watcher(bool verbose) {
  impact_view::SyncedCache synced = impact_view::require_synced_cache();
  // Without a usable project, the exit status already chosen by the check is passed on.
  if (!synced.project) return synced.exit_status;
  const impact_view::ProjectCache project = std::move(*synced.project);
  const fs::path& root = project.repo_root;
  const Value state_data = state_cmd_load_document(root, "tolvekstate.yaml");
  const Value map_data = state_cmd_load_document(root, "tolvekmap.yaml");
  // A missing rules map becomes null, for which the rule index comes out empty and has_rules
  // false.
  const Value rules_data = rules::load_rules_map(root).value_or(Value(nullptr));

  std::vector<std::string> notes;
  const state::ElementIndex file_to_elements = build_file_to_elements(map_data, root);
  std::set<std::string> known_files;
  // Mapped paths are joined with git's list, because the map may name files or folders that git
  // does not list.
  for (const auto& [file, elements] : file_to_elements) known_files.insert(file);
  const auto worktree = state_cmd_worktree_files(root);
  // When git fails its list is empty, so the view goes on with the mapped paths and says so under
  // each drawing.
  if (!worktree.ok()) notes.push_back("Rules are matched to mapped files only: " + worktree.error);
  known_files.insert(worktree.value.begin(), worktree.value.end());
  const state::RuleIndex file_to_rules =
      detail::build_file_to_rules(rules_data, std::vector<std::string>(known_files.begin(), known_files.end()));
  const bool has_rules = state_cmd_has_active_rule(rules_data);

  const std::optional<core::GitignoreMatcher> gitignore = state::load_gitignore(root);
  // Points into the optional above, which therefore has to live as long as the watcher's
  // callbacks; null means that there are no patterns to apply.
  const core::GitignoreMatcher* matcher = gitignore ? &*gitignore : nullptr;
  state::MonitorState state;
  // Runs on the watcher's thread. Of what it captures, `state` is the one object that changes, and
  // handle_event locks it.
  state::Handler handler([&](const std::string& path) {
    state::handle_event(path, root, file_to_elements, file_to_rules, state, matcher);
  });
  // The watcher hands over folders as full paths, while the filter expects them relative to the
  // root.
  core::FileWatcher watcher(root, handler, [&](const fs::path& folder) {
    return state::should_ignore_folder(relative_to(folder, root), matcher);
  });
  if (const auto error = watcher.start()) {
    out::error("Cannot watch for file changes: " + out::escape(*error));
    return 1;
  }

  // Declared after the watcher, so that they are undone before it is stopped and joined.
  const core::CharacterMode character_mode;
  const core::InterruptWatch interrupts;
  out::Console& console = out::console();
  std::size_t problems_shown = 0;
  bool first = true;
  while (!interrupts.interrupted()) {
    // A failure on the watcher's side is noticed here, on the next tick, and ends the command with
    // its message.
    if (const auto failure = watcher.failure()) throw cli::CommandError(*failure);
    // At most one key is taken per turn, so keys typed quickly are handled over several ticks.
    const std::optional<char> key = state::read_pending_key();
    if (key == 'q' || key == 'Q') break;
    // A reset marks the state dirty, so the emptied view is drawn further down in this same turn.
    if (key == 'r' || key == 'R') state.reset();
    const std::vector<std::string> problems = watcher.problems();
    // The first turn draws even though nothing is dirty yet, to show the waiting text. A change in
    // the number of problems also forces a drawing, since problems do not touch the accumulator.
    if (first || state.is_dirty() || problems.size() != problems_shown) {
      state::render_view(console, state, state_data, has_rules, verbose);
      // Drawing clears the screen, so notes and problems have to be printed again after it.
      for (const std::string& note : notes) out::warning(out::escape(note));
      for (std::string problem : problems) {
        // The cast matters: toupper is undefined for negative values, which a plain char may hold
        // for non-ASCII bytes.
        if (!problem.empty()) problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
        out::warning(out::escape(problem));
      }
      problems_shown = problems.size();
      first = false;
    }
    // Sets the pace of the loop: a key or change waits about 50 ms at most before it is looked at,
    // and events in between share one drawing.
    std::this_thread::sleep_for(kLiveTick);
  }
  return 0;
}

// `state show`: the cached architecture state through the state formatter (with the cached map's
// evidence), or with `as_json` the document in the state envelope ("no_project", "not_synced").
[[nodiscard]] int run_state_show(bool as_json) {
  // The JSON form returns 0 even without data: tools read the reason from the envelope, and the
  // synced-cache check of the text form is not run.
  if (as_json) {
    protocol::json_envelope::StateCategoryData data;
    data.category = "state";
    const std::optional<fs::path> root = core::find_repo_root();
    // The order of the two tests counts: the local config can be loaded only once a root is known.
    if (!root || !core::truthy(core::get(config::load_local_config(*root), "project_id"))) {
      data.reason = "no_project";
    } else if (Value state = state_cmd_load_document(*root, "tolvekstate.yaml"); state.is_null()) {
      data.reason = "not_synced";
    } else {
      data.available = true;
      data.data = std::move(state);
    }
    protocol::json_envelope::emit(data);
    return 0;
  }
  impact_view::SyncedCache synced = impact_view::require_synced_cache();
  if (!synced.project) return synced.exit_status;
  const impact_view::ProjectCache project = std::move(*synced.project);
  const Value state_data = state_cmd_load_document(project.repo_root, "tolvekstate.yaml");
  if (state_data.is_null()) {
    out::error("No cached architecture state. Run [bold]tolvek sync[/bold] first.");
    return 1;
  }
  const Value map_data = state_cmd_load_document(project.repo_root, "tolvekmap.yaml");
  // The map may be null here; unlike the state document, its absence does not stop the command.
  out::console().print(impact_view::format_declarative_state(state_data, map_data));
  return 0;
}

}  // namespace

// Builds the description of the commands; nothing is read or watched until a handler is called
// with the parsed arguments.
cli::Command state_command() {
  cli::Command show;
  show.name = "show";
  show.help = "Show the project's architecture state from the synced cache.";
  show.options = {cli::json_flag("Print the architecture state as the versioned JSON document, for tools.")};
  show.handler = [](const cli::Args& args) { return run_state_show(args.flag("as_json")); };

  cli::Command impact;
  impact.name = "impact";
  impact.help =
      "Show which architecture elements and rules your changes touch.\n\n"
      "With --live, watch the working tree and redraw as files change: press 'r' to start over, "
      "'q' or Ctrl+C to stop.";
  impact.options = {
      cli::make_option({"--live"}, cli::OptKind::Flag, "Watch file changes and redraw the view as they happen."),
      cli::make_option({"--verbose", "-v"}, cli::OptKind::Flag, "Show the facts of each touched element."),
  };
  impact.handler = [](const cli::Args& args) {
    // The flag is required although it is the one mode, so a bare `state impact` ends in a usage
    // error and not in a watcher that keeps running.
    if (!args.flag("live")) throw cli::UsageError("Only the live view is available: add --live.");
    return run_live_watcher(args.flag("verbose"));
  };

  cli::Command group;
  group.name = "state";
  group.is_group = true;
  group.help = "Views of the project's architecture state.";
  // Both commands are moved into the group, so `show` and `impact` must not be used after these
  // lines.
  group.subcommands.push_back(std::move(show));
  group.subcommands.push_back(std::move(impact));
  return group;
}

}  // namespace tolvek::commands::state
