// The per-change loop state file: load, save, start, waves and advance.
#include <algorithm>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"
#include "utils/filelock.hpp"

namespace tolvek::services::loop_tracker {

namespace {

// Counted in code points, not bytes, so the cut cannot split a multi-byte character.
constexpr std::size_t kAcceptanceChars = 120;

core::InvalidInput invalid_slug(std::string_view slug) {
  return core::InvalidInput("invalid slug: " + core::quoted_form(slug));
}

// advance() also uses this for a slug that is not acceptable, so there both cases read the same to
// the user.
core::InvalidInput no_state(std::string_view slug) {
  return core::InvalidInput("no loop state for " + core::quoted_form(slug) + " \u2014 run `tolvek loop start " +
                            std::string(slug) + "` first");
}

bool is_loop(std::string_view phase) { return std::find(LOOPS.begin(), LOOPS.end(), phase) != LOOPS.end(); }

core::InvalidInput bad_phase(std::string_view phase) {
  std::vector<std::string> names(LOOPS.begin(), LOOPS.end());
  return core::InvalidInput("unknown loop " + core::quoted_form(phase) + " (valid: " + core::join(names, ", ") + ")");
}

// The order of insertion is the order of the keys in the saved file. There is no updated_at yet;
// save() adds it, which places it last.
Value fresh_state(std::string_view slug) {
  Value state = Value::object();
  state["slug"] = std::string(slug);
  state["loop"] = std::string(LOOPS[0]);
  state["waves"] = Value::array();
  state["review"] = Value{{"round", 0}, {"clean", false}};
  return state;
}

// Compiled once, on first use. Groups are read by number: 1 is the box, 2 the id, 3 the
// description. "- [x] **W2-T1 (api)** wire the endpoint" gives "x", "W2-T1" and "wire the
// endpoint". One note in parentheses is allowed after the id; a second one makes the line fail to
// match.
const core::Regex& wave_line() {
  static const core::Regex pattern(
      R"(^\s*-\s*(?:\[(?P<box>[ xX])\]\s*)?(?:✅\s*|❌\s*|⬜\s*)?\*\*(?P<id>W\d+-T\d+)(?:\s*\([^)]*\))?\*\*\s*(?P<desc>.*))");
  return pattern;
}

}  // namespace

// Callers keep the returned guard alive from load() to save(). Otherwise two writers could start
// from the same state and the later one would wipe out the earlier change.
std::optional<utils::FileLock> lock_state(const fs::path& repo_root, std::string_view slug) {
  const fs::path path = paths::loop_yaml(repo_root, slug);
  // No lock file through a link either; save() refuses the write itself.
  if (core::crosses_symlink(repo_root, path)) return std::nullopt;
  return utils::FileLock::for_file(path);
}

// An unacceptable slug, a missing file, broken YAML and a document that is not a map all give
// nullopt, so callers cannot tell them apart. start() then writes a fresh state over the file,
// while advance() refuses.
std::optional<Value> load(const fs::path& repo_root, std::string_view slug) {
  if (!ledger_service::is_valid_slug(slug)) return std::nullopt;
  try {
    const fs::path path = paths::loop_yaml(repo_root, slug);
    if (!fs::exists(path)) return std::nullopt;
    std::optional<std::string> text = core::read_text_strict(path, core::RECORD_READ_LIMIT);
    if (!text) return std::nullopt;
    Value state = core::load_yaml(*text);
    if (!state.is_object()) return std::nullopt;
    return state;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Takes no lock itself; the functions here that load, change and save hold lock_state() around the
// call. The state is passed by reference so that the caller also sees the new updated_at.
void save(const fs::path& repo_root, std::string_view slug, Value& state) {
  if (!ledger_service::is_valid_slug(slug)) throw invalid_slug(slug);
  state["updated_at"] = utc_now();
  // Resolved before the directory is made, so a refused path leaves no new folder behind.
  const fs::path path = core::unlinked_in_workspace(repo_root, paths::loop_yaml(repo_root, slug));
  core::ensure_dir(path.parent_path());
  core::AtomicWriteOptions options;
  options.owner_only = true;
  core::atomic_write(path, core::dump_yaml(state), options);
}

Value start(const fs::path& repo_root, std::string_view slug, const SessionRef& session) {
  if (!ledger_service::is_valid_slug(slug)) throw invalid_slug(slug);
  Value state;
  {
    // The lock covers just the state file and is released at the end of this block, before the
    // pointer is written.
    auto guard = lock_state(repo_root, slug);
    std::optional<Value> loaded = load(repo_root, slug);
    // An empty map counts as no state. Anything else is kept as it is, including phase, waves and
    // block counter.
    state = loaded && !loaded->empty() ? std::move(*loaded) : fresh_state(slug);
    save(repo_root, slug, state);
  }
  auto identity = session_identity(session);
  // Written after the state is saved, so a failed save does not leave the session pointing at a
  // change without state.
  write_pointer(repo_root, resolve_pointer_key(session), slug,
                identity ? std::optional<std::string>(identity->second) : std::nullopt);
  return state;
}

// A missing file yields an empty list, while one that exists but cannot be read throws. Lines that
// do not match the pattern are skipped.
Value parse_waves_from_tasks(const fs::path& tasks_md) {
  Value waves = Value::array();
  if (!fs::exists(tasks_md)) return waves;
  std::optional<std::string> text = core::read_text_strict(tasks_md);
  if (!text) throw core::Failure("cannot read " + tasks_md.string());
  for (const std::string& line : core::splitlines(*text)) {
    std::optional<core::RegexMatch> match = wave_line().match_at_start(line);
    if (!match) continue;
    const std::string box = match->str(1);
    // A check mark anywhere in the line is enough, so "- [ ] **W1-T1** login ✅" is verified
    // despite its open box.
    const bool done = box == "x" || box == "X" || line.find("✅") != std::string::npos;
    Value task = Value::object();
    task["id"] = match->str(2);
    task["status"] = done ? "verified" : "pending";
    // Cut first, then trimmed, so spaces left at the cut are removed and the result can be shorter
    // than the limit.
    task["acceptance"] = core::strip(core::cp_prefix(match->str(3), kAcceptanceChars));
    waves.push_back(std::move(task));
  }
  return waves;
}

// All checks and the parsing of the task list come before the first change to the state, so a bad
// phase or an empty list leaves the file as it was. New waves replace the old ones completely,
// including their verified status.
Value advance(const fs::path& repo_root, std::string_view slug, const AdvanceOptions& options) {
  if (!ledger_service::is_valid_slug(slug)) throw no_state(slug);
  auto guard = lock_state(repo_root, slug);
  std::optional<Value> state = load(repo_root, slug);
  if (!state) throw no_state(slug);
  if (options.to && !is_loop(*options.to)) throw bad_phase(*options.to);
  std::optional<Value> waves;
  if (options.waves_from) {
    waves = parse_waves_from_tasks(*options.waves_from);
    if (waves->empty()) throw core::InvalidInput("no wave tasks found in " + options.waves_from->string());
  }
  if (options.to) (*state)["loop"] = *options.to;
  if (waves) (*state)["waves"] = std::move(*waves);
  // Dropped on every advance, even one without options, so counting starts afresh.
  state->erase("gate");
  save(repo_root, slug, *state);
  return *state;
}

// The lock is held while mutate runs. Returning false skips the write, but the returned state
// still shows whatever mutate changed in memory.
std::optional<Value> update(const fs::path& repo_root, std::string_view slug,
                            const std::function<bool(Value&)>& mutate) {
  if (!ledger_service::is_valid_slug(slug)) return std::nullopt;
  auto guard = lock_state(repo_root, slug);
  std::optional<Value> state = load(repo_root, slug);
  if (!state) return std::nullopt;
  if (mutate(*state)) save(repo_root, slug, *state);
  return state;
}

// Returns how many waves were switched: 0 for an unknown id or one already verified, and more than
// 1 if several pending waves share the id.
int mark_wave_verified(const fs::path& repo_root, std::string_view slug, std::string_view wave_id) {
  int changed = 0;
  // The count says what was written; a missing state leaves it at 0.
  static_cast<void>(update(repo_root, slug, [&](Value& state) {
    Value* waves = state.contains("waves") ? &state["waves"] : nullptr;
    if (!waves || !waves->is_array()) return false;
    for (Value& wave : *waves) {
      if (!wave.is_object() || core::get_string(wave, "id") != wave_id) continue;
      if (core::get_string(wave, "status") == "verified") continue;
      wave["status"] = "verified";
      ++changed;
    }
    return changed > 0;
  }));
  return changed;
}

}  // namespace tolvek::services::loop_tracker
