#pragma once
// The pieces of the live impact view ("tolvek state impact --live"): a thread-safe accumulator of
// the files changed while the view runs, grouped by the architecture elements they belong to,
// with the rules that apply to them; the filter that leaves out version-control internals,
// caches, dependency folders, temporary files and what the root `.gitignore` ignores; the handler
// that the file watcher calls; and the render of a snapshot of the accumulator.
//
// Two threads meet in the accumulator: the watcher's, which records events through
// handle_event, and the view's, which draws through render_view and empties it through reset. Its
// one lock guards `touched`, `triggered_rules` and `dirty`; it is held only for map look-ups and
// copies, never while drawing.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/views/monitor_data.hpp"
#include "core/file_watcher.hpp"
#include "core/gitignore.hpp"
#include "core/value.hpp"
#include "display/output.hpp"

namespace tolvek::commands::state {

namespace fs = std::filesystem;
using core::Value;
using views::ElementIndex;
// Repository-relative file path to the rule maps that apply to it (each with "slug").
using RuleIndex = std::map<std::string, std::vector<Value>>;

// A path with one of these among its components is never recorded.
inline constexpr std::array<std::string_view, 12> IGNORE_DIRS = {
    ".git",          ".tolvek",     "tolvek", "__pycache__", "node_modules", ".mypy_cache",
    ".pytest_cache", ".ruff_cache", ".venv",  "venv",        ".tox",         ".eggs"};
// A last component holding one of these is a temporary file of an editor or a build tool.
inline constexpr std::array<std::string_view, 2> TEMP_FILE_MARKERS = {".tmp.", ".timestamp-"};
// The key of `touched` under which the files that map to no element are kept.
inline constexpr std::string_view UNMAPPED = "_unmapped";
inline constexpr std::string_view LIVE_TITLE = "tolvek state impact --live";
inline constexpr std::string_view LIVE_FOOTER = "watching... (r=reset, Ctrl+C=stop)";

// Thread-safe accumulator for file events. Every read or write of the three data fields holds
// `lock` (not re-entrant: nothing here takes it twice).
struct MonitorState {
  // Element dot path to the repository-relative files that touched it since the start or the last
  // reset; UNMAPPED holds the files of no element.
  std::map<std::string, std::set<std::string>> touched;
  // Rule slug to the rule map stored last for it.
  Value triggered_rules = Value::object();
  // Changed since the last render.
  bool dirty = false;
  mutable std::mutex lock;

  // Clear all accumulated state (and mark it dirty, so that the empty view is drawn).
  void reset();
  // `dirty`, read under the lock.
  bool is_dirty() const;
};

// The patterns of the root `.gitignore` (only that file); nullopt when it is absent, not a
// regular file, unreadable or not UTF-8.
[[nodiscard]] std::optional<core::GitignoreMatcher> load_gitignore(const fs::path& repo_root);

// True for a repository-relative folder that the watcher need not watch: one of IGNORE_DIRS is
// among its components, or `gitignore` ignores it and has no "!" pattern that could bring back
// a file inside it.
bool should_ignore_folder(std::string_view path, const core::GitignoreMatcher* gitignore = nullptr);

using BaseHandler = core::FileEventHandler;

// Hands the path of every created, modified or moved file (a move: its destination) to its
// callback. Folders and deletions are not forwarded.
class Handler : public BaseHandler {
 public:
  explicit Handler(std::function<void(const std::string&)> on_file_event);
  void on_modified(const core::FileEvent& event) override;
  void on_created(const core::FileEvent& event) override;
  void on_moved(const core::FileEvent& event) override;

 private:
  std::function<void(const std::string&)> on_file_event_;
};

// Process a single file event, updating monitor state: the file (absolute, or relative to the
// current folder) is made relative to `repo_root`; unless it is ignored, it is added under each of
// its elements (the index's, else lookup_elements', else UNMAPPED), its rules are stored by slug
// (a rule map without "slug" is skipped), and the state is marked dirty.
void handle_event(std::string_view filepath, const fs::path& repo_root, const ElementIndex& file_to_elements,
                  const RuleIndex& file_to_rules, MonitorState& state,
                  const core::GitignoreMatcher* gitignore = nullptr);

// Render the current monitor state to the console: a snapshot taken (and the state marked clean)
// under the lock, then the screen cleared and the impact view drawn from the snapshot. With
// `verbose`, the facts of each touched element in `state_data` are shown under it. A rule map
// without "type" or "label" is shown with a placeholder.
void render_view(::tolvek::display::Console& console, MonitorState& state, const Value& state_data, bool has_rules,
                 bool verbose = false);

// The key pending on a terminal's standard input, read without waiting; nullopt when there is
// none or standard input is not a terminal.
[[nodiscard]] std::optional<char> read_pending_key();

namespace detail {
// True for a repository-relative path that is a temporary file, lies in one of IGNORE_DIRS, or
// that `gitignore` ignores.
bool should_ignore(std::string_view path, const core::GitignoreMatcher* gitignore = nullptr);

// Non-blocking check if 'r' was pressed on stdin: false when standard input is not a terminal
// (nothing is read) or nothing is pending; any other pending key is consumed.
[[nodiscard]] bool check_stdin_for_reset();
}  // namespace detail

}  // namespace tolvek::commands::state
