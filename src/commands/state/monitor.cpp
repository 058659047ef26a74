/*
 * Gathers file events into a shared state and draws the live impact view from it. Handler forwards
 * the path of each event that is not about a directory to its callback, and handle_event() files a
 * path under its elements and rules and marks the state dirty. render_view() copies the state,
 * clears the mark and draws from the copy. Events and drawing may run on different threads, so the
 * state is used only under its lock.
 */
#include "commands/state/monitor.hpp"

#include <algorithm>
#include <utility>

#include "commands/views/views.hpp"
#include "core/files.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"

namespace tolvek::commands::state {

namespace {

namespace impact_view = ::tolvek::commands::views;

// A root .gitignore larger than this is no ignore file a person wrote.
constexpr std::size_t kMaxGitignoreBytes = 1u << 20;

bool monitor_is_ignored_name(std::string_view component) {
  return std::find(IGNORE_DIRS.begin(), IGNORE_DIRS.end(), component) != IGNORE_DIRS.end();
}

// Checks whole components, the last one included, so a file with an ignored name is ignored as
// well.
bool monitor_has_ignored_component(std::string_view path) {
  for (const std::string& component : core::split(path, "/")) {
    if (monitor_is_ignored_name(component)) return true;
  }
  return false;
}

// `path` relative to `root`, both made absolute against the current folder and normalised
// lexically (no link is resolved); with ".." components when the file lies outside the root.
std::string monitor_relative_path(std::string_view filepath, const fs::path& repo_root) {
  // Normalising keeps a trailing slash, so it is stripped to make "/repo/" and "/repo" the same
  // base; a lone "/" is kept. With that base, "/repo/src/../a.c" becomes "a.c".
  auto normal = [](const fs::path& p) {
    std::string text = std::filesystem::absolute(p).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
  };
  return normal(fs::path(filepath)).lexically_relative(normal(repo_root)).string();
}

// The rule as the view needs it: "slug", "type" and "label" always present.
Value monitor_rule_for_view(const std::string& key, const Value& rule) {
  Value shown = rule.is_object() ? rule : Value::object();
  // The slug must be filled in before the label, which is derived from it. A rule that is not an
  // object starts empty and gets all three values.
  if (!shown.contains("slug")) shown["slug"] = key;
  if (!shown.contains("type")) shown["type"] = "rule";
  if (!shown.contains("label")) shown["label"] = core::text_form(shown["slug"]);
  return shown;
}

// A fact key or value in plain text.
std::string monitor_fact_text(const Value& v) { return v.is_string() ? v.get<std::string>() : core::text_form(v); }

}  // namespace

// Sets the mark although nothing is left, so that the emptied view is drawn.
void MonitorState::reset() {
  std::lock_guard<std::mutex> guard(lock);
  touched.clear();
  triggered_rules = Value::object();
  dirty = true;
}

bool MonitorState::is_dirty() const {
  std::lock_guard<std::mutex> guard(lock);
  return dirty;
}

std::optional<core::GitignoreMatcher> load_gitignore(const fs::path& repo_root) {
  const auto bytes = core::read_file(repo_root / ".gitignore", kMaxGitignoreBytes);
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  return core::GitignoreMatcher(core::splitlines(*bytes));
}

// Temporary-file markers are searched for anywhere in the last component only, so a folder name
// containing one does not hide its files.
bool detail::should_ignore(std::string_view path, const core::GitignoreMatcher* gitignore) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (std::string_view marker : TEMP_FILE_MARKERS) {
    if (last.find(marker) != std::string_view::npos) return true;
  }
  if (monitor_has_ignored_component(path)) return true;
  return gitignore && gitignore->matches(path);
}

// Once the patterns contain a negation, they no longer exclude folders, because a file below could
// be included again. Ignored folder names still apply.
bool should_ignore_folder(std::string_view path, const core::GitignoreMatcher* gitignore) {
  if (monitor_has_ignored_component(path)) return true;
  return gitignore && !gitignore->has_negations() && gitignore->matches(path, true);
}

// The callback must not be empty, since calling an empty std::function throws.
Handler::Handler(std::function<void(const std::string&)> on_file_event) : on_file_event_(std::move(on_file_event)) {}

void Handler::on_modified(const core::FileEvent& event) {
  if (!event.is_directory) on_file_event_(event.src_path);
}

void Handler::on_created(const core::FileEvent& event) {
  if (!event.is_directory) on_file_event_(event.src_path);
}

// Reports the destination only, so a save that writes a temporary file and renames it counts for
// the final name.
void Handler::on_moved(const core::FileEvent& event) {
  if (!event.is_directory) on_file_event_(event.dest_path);
}

void handle_event(std::string_view filepath, const fs::path& repo_root, const ElementIndex& file_to_elements,
                  const RuleIndex& file_to_rules, MonitorState& state, const core::GitignoreMatcher* gitignore) {
  const std::string rel = monitor_relative_path(filepath, repo_root);
  if (rel.empty() || detail::should_ignore(rel, gitignore)) return;

  const auto rules = file_to_rules.find(rel);
  // Held until the mark is set, so a drawing never sees an event's elements without its rules.
  std::lock_guard<std::mutex> guard(state.lock);
  std::vector<std::string> elements;
  if (const auto found = file_to_elements.find(rel); found != file_to_elements.end()) elements = found->second;
  if (elements.empty()) elements = views::lookup_elements(rel, file_to_elements);
  if (!elements.empty()) {
    for (const std::string& dot_path : elements) state.touched[dot_path].insert(rel);
  } else {
    // Unmapped files share the map under a reserved key, which render_view() separates again.
    state.touched[std::string(UNMAPPED)].insert(rel);
  }
  if (rules != file_to_rules.end()) {
    for (const Value& rule : rules->second) {
      const Value* slug = core::find(rule, "slug");
      if (!slug) continue;
      // Keyed by slug, so a rule triggered repeatedly appears once, in its latest form.
      state.triggered_rules[slug->is_string() ? slug->get<std::string>() : core::text_form(*slug)] = rule;
    }
  }
  state.dirty = true;
}

void render_view(::tolvek::display::Console& console, MonitorState& state, const Value& state_data, bool has_rules,
                 bool verbose) {
  std::map<std::string, std::set<std::string>> touched;
  std::set<std::string> unmapped;
  Value rules = Value::object();
  {
    // The mark is cleared under the same lock as the copy, so an event arriving during the drawing
    // sets it again and is not lost. Drawing after the release keeps handlers from waiting for the
    // terminal.
    std::lock_guard<std::mutex> guard(state.lock);
    for (const auto& [dot_path, files] : state.touched) {
      if (dot_path == UNMAPPED) {
        unmapped = files;
      } else {
        touched.emplace(dot_path, files);
      }
    }
    rules = state.triggered_rules;
    state.dirty = false;
  }
  for (auto it = rules.begin(); it != rules.end(); ++it) it.value() = monitor_rule_for_view(it.key(), it.value());

  std::optional<std::map<std::string, std::vector<std::string>>> relevant_facts;
  // Stays unset when facts are not wanted or cannot be looked up, which differs from an empty map,
  // where the lookup found none.
  if (verbose && state_data.is_object() && !state_data.empty() && !touched.empty()) {
    relevant_facts.emplace();
    for (const auto& [dot_path, files] : touched) {
      // `facts` points into this local copy, so the copy must live until the lines are built.
      const Value entry = views::resolve_dot_path(state_data, dot_path);
      if (!entry.is_object()) continue;
      const Value* facts = core::find(entry, "facts");
      if (!facts || facts->empty()) continue;
      std::vector<std::string> lines;
      if (facts->is_array()) {
        for (const Value& fact : *facts) lines.push_back(monitor_fact_text(fact));
      } else if (facts->is_object()) {
        for (auto it = facts->begin(); it != facts->end(); ++it) {
          // A map entry such as port with the text 8080 becomes "port: 8080".
          lines.push_back(it.key() + ": " + monitor_fact_text(it.value()));
        }
      } else {
        continue;
      }
      (*relevant_facts)[dot_path] = std::move(lines);
    }
  }

  console.clear();
  impact_view::ImpactOptions options;
  options.header = std::string(LIVE_TITLE);
  options.footer_suffix = std::string(LIVE_FOOTER);
  options.verbose = verbose;
  options.relevant_facts = std::move(relevant_facts);
  impact_view::render_impact(console, touched, rules, unmapped, state_data, has_rules, options);
}

// Input that is not a terminal is left unread, so piped data is not consumed.
std::optional<char> read_pending_key() {
  if (!core::is_terminal(core::StdStream::In)) return std::nullopt;
  return core::read_pending_byte();
}

// An empty optional equals neither letter, so no key means no reset. Any other pending key is
// consumed and dropped.
bool detail::check_stdin_for_reset() {
  const std::optional<char> key = read_pending_key();
  return key == 'r' || key == 'R';
}

}  // namespace tolvek::commands::state
