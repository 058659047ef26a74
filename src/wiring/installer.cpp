#include "wiring/installer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <system_error>
#include <tuple>

#include "agents/agent_table.hpp"
#include "agents/registry.hpp"
#include "config/settings.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "utils/filelock.hpp"
#include "wiring/scripts.hpp"
#include "wiring/setup_record.hpp"

namespace tolvek::wiring::installer {

namespace {

using RowKey = std::tuple<std::string, std::string, std::string, std::string>;  // event, matcher, command, if

std::string installer_text(const Value& map, std::string_view key) {
  const Value* v = core::find(map, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

RowKey row_key(const Value& row) {
  return {installer_text(row, "event"), installer_text(row, "matcher"), installer_text(row, "command"),
          installer_text(row, "if")};
}

RowKey handler_key(const std::string& event, const Value& group, const Value& handler) {
  return {event, installer_text(group, "matcher"), installer_text(handler, "command"), installer_text(handler, "if")};
}

bool is_tool_handler(const Value& handler) {
  return handler.is_object() && is_tool_command(installer_text(handler, "command"));
}

bool group_usable(const Value& group) {
  if (!group.is_object()) return false;
  const Value* handlers = core::find(group, "hooks");
  return handlers && handlers->is_array();
}

// The "hooks" member as an object to change; created (last) when absent.
Value& hooks_member(Value& doc) {
  if (!doc.is_object()) throw HookSettingsError("the top level is not a JSON object");
  if (!doc.contains("hooks")) doc["hooks"] = Value::object();
  Value& hooks = doc["hooks"];
  if (!hooks.is_object()) throw HookSettingsError("\"hooks\" is not a JSON object");
  return hooks;
}

// Removes the tool's handlers that `keep` refuses; groups and events emptied by that go too.
void drop_tool_handlers(Value& hooks, const std::function<bool(const RowKey&)>& keep) {
  std::vector<std::string> emptied_events;
  for (auto& [event, groups] : hooks.items()) {
    if (!groups.is_array()) continue;
    bool event_touched = false;
    for (auto group = groups.begin(); group != groups.end();) {
      if (!group_usable(*group)) {
        ++group;
        continue;
      }
      Value& handlers = (*group)["hooks"];
      bool touched = false;
      for (auto handler = handlers.begin(); handler != handlers.end();) {
        if (is_tool_handler(*handler) && !keep(handler_key(event, *group, *handler))) {
          handler = handlers.erase(handler);
          touched = true;
        } else {
          ++handler;
        }
      }
      if (touched && handlers.empty()) {
        group = groups.erase(group);
        event_touched = true;
      } else {
        ++group;
      }
    }
    if (event_touched && groups.empty()) emptied_events.push_back(event);
  }
  for (const std::string& event : emptied_events) hooks.erase(event);
}

std::set<RowKey> present_keys(const Value& hooks) {
  std::set<RowKey> keys;
  for (const auto& [event, groups] : hooks.items()) {
    if (!groups.is_array()) continue;
    for (const Value& group : groups) {
      if (!group_usable(group)) continue;
      for (const Value& handler : group["hooks"]) {
        if (handler.is_object()) keys.insert(handler_key(event, group, handler));
      }
    }
  }
  return keys;
}

// The one lock for the installer's read-modify-write of a workspace's files. It lives in the
// user's tool folder, so that nothing is left in the workspace (`setup remove` deletes .tolvek/
// after the installer ran).
fs::path workspace_lock_path(const fs::path& workspace) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(workspace, ec);
  return config::get_config_dir() / "locks" /
         ("install-" + core::sha256_hex((ec ? workspace : real).string()).substr(0, 32) + ".lock");
}

utils::FileLock lock_workspace(const fs::path& workspace) {
  const fs::path lock_path = workspace_lock_path(workspace);
  std::optional<utils::FileLock> lock =
      utils::FileLock::acquire(lock_path, std::chrono::milliseconds(10000), /*owner_only=*/true);
  if (!lock) {
    throw core::Failure("cannot take the lock " + lock_path.string() + " (another tolvek process may be changing " +
                        workspace.string() + "; try again)");
  }
  return std::move(*lock);
}

std::optional<std::string> read_existing(const fs::path& target, const std::string& shown) {
  core::FileRead read = core::read_regular(target, core::CONFIG_READ_LIMIT);
  if (read.missing()) return std::nullopt;
  if (!read.ok()) throw HookSettingsError(shown + " " + read.reason + "; left untouched");
  return std::move(read.bytes);
}

Value parse_settings(const std::string& text, const std::string& shown) {
  std::optional<Value> doc;
  try {
    doc = core::parse_json(text);
  } catch (const core::ParseError& e) {
    throw HookSettingsError(shown + " is not valid JSON (" + e.what() + "); left untouched");
  }
  if (!doc->is_object()) throw HookSettingsError(shown + ": the top level is not a JSON object; left untouched");
  return std::move(*doc);
}

// Applies `change` to the agent's settings document; true when the file changed.
bool update_settings(const fs::path& workspace, const std::string& rel,
                     const std::function<Value(const Value&)>& change, bool delete_when_empty) {
  const fs::path target = core::resolve_in_workspace(workspace, rel);
  const std::optional<std::string> text = read_existing(target, rel);
  if (!text && delete_when_empty) return false;
  const Value before = text ? parse_settings(*text, rel) : Value::object();
  Value after;
  try {
    after = change(before);
  } catch (const HookSettingsError& e) {
    throw HookSettingsError(rel + ": " + e.what() + "; left untouched");
  }
  if (text && after == before) return false;
  std::optional<std::string> removal_text;
  if (delete_when_empty) removal_text = setup_record::json_after_removal(workspace, target, *text, after);
  if (delete_when_empty && !removal_text) {
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) throw core::Failure(rel + ": cannot be removed: " + ec.message());
    // The agent's folder goes too when the file was all it held (fs::remove leaves a non-empty one).
    if (target.parent_path() != workspace && fs::is_empty(target.parent_path(), ec))
      fs::remove(target.parent_path(), ec);
    return true;
  }
  if (removal_text) {
    core::atomic_write(target, *removal_text);
    return true;
  }
  // Never past what reading it again (removal, the next setup) accepts.
  const std::string written = core::dump_json(after, core::JsonStyle::Indent2);
  if (written.size() > core::CONFIG_READ_LIMIT) {
    throw HookSettingsError(rel + " would grow past " + std::to_string(core::CONFIG_READ_LIMIT >> 20) +
                            " MiB, more than tolvek reads back to remove its rows; left untouched");
  }
  setup_record::note_write(workspace, target, text, written);
  core::ensure_dir(target.parent_path());
  core::atomic_write(target, written);
  return true;
}

// The lines of the block: the first end line and the nearest begin line above it. An orphaned
// begin line further up (its end deleted by hand) never takes the user's lines between along.
std::optional<std::pair<std::size_t, std::size_t>> installer_block_range(const std::vector<std::string>& lines,
                                                                         std::string_view begin, std::string_view end) {
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = core::strip(lines[i]);
    if (line == begin) first = i;
    if (first && line == end) return std::make_pair(*first, i);
  }
  return std::nullopt;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

fs::path git_hook_target(const fs::path& workspace, const fs::path& hooks_dir, std::string_view name) {
  const fs::path path = hooks_dir / std::string(name);
  if (core::is_within(workspace, path)) return core::resolve_in_workspace(workspace, fs::relative(path, workspace));
  return path;
}

void write_hook_file(const fs::path& target, const std::string& text) {
  core::ensure_dir(target.parent_path());
  core::atomic_write(target, text, core::AtomicWriteOptions{.mode = 0755});
  make_executable(target);
}

// The scripts the tool's blocks run, known by file name: what the tool writes into them, and
// whether the hook is pointless without the tool (the pre-commit check refuses every commit when
// no attestation can be made; the post-commit script records the commit for a later sync anyway).
struct OwnScript {
  std::string_view hook;
  std::string_view file;
  std::string (*text)();
  bool needs_tool;
  std::string_view what;
};
constexpr OwnScript kOwnScripts[] = {
    {"pre-commit", "tolvek-attestation-check.sh", &scripts::attestation_pre_commit_script, true, "attestation check"},
    {"post-commit", "tolvek-post-commit-upload.sh", &scripts::post_commit_upload_script, false, "attestation upload"},
};

const OwnScript& own_script(std::string_view script) {
  const std::string file = fs::path(std::string(script)).filename().string();
  for (const OwnScript& own : kOwnScripts) {
    if (own.file == file) return own;
  }
  throw core::Failure("a git hook block runs only a script tolvek writes, not " + std::string(script));
}

// The older unguarded form of the tool's hook line: exactly "bash scripts/<one of its scripts>",
// so a user's own line that runs some other tolvek-named script stays.
bool is_legacy_script_line(std::string_view line) {
  const std::string stripped = core::strip(line);
  for (const OwnScript& own : kOwnScripts) {
    if (stripped == "bash scripts/" + std::string(own.file)) return true;
  }
  return false;
}

// The lines of `text` without the older unguarded form of the tool's hook line.
std::string without_legacy_lines(std::string_view text) {
  std::string out;
  for (const std::string& line : core::splitlines(text, true)) {
    if (!is_legacy_script_line(line)) out += line;
  }
  return out;
}

// The script of a hook command "bash <script>".
std::string command_script(std::string_view command) {
  const std::string stripped = core::strip(command);
  if (stripped.rfind("bash ", 0) != 0) throw core::Failure("not a hook command of tolvek: " + stripped);
  return core::strip(stripped.substr(5));
}

// The single-quoted shell word starting at `at` in `text`, unquoted.
std::optional<std::string> quoted_word(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '\'') return std::nullopt;
  std::string word;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text.compare(i, 4, "'\\''") == 0) {
      word += '\'';
      i += 3;
    } else if (text[i] == '\'') {
      return word;
    } else {
      word += text[i];
    }
  }
  return std::nullopt;
}

// The tool's block in a hook's text (from its begin line up to its end line), empty when none.
std::string_view block_text(std::string_view hook_text) {
  const std::vector<std::string> lines = core::splitlines(hook_text, true);
  const auto range = installer_block_range(lines, BLOCK_BEGIN, BLOCK_END);
  if (!range) return {};
  std::size_t from = 0;
  for (std::size_t i = 0; i < range->first; ++i) from += lines[i].size();
  std::size_t size = 0;
  for (std::size_t i = range->first; i <= range->second; ++i) size += lines[i].size();
  return hook_text.substr(from, size);
}

constexpr std::string_view kHashProbe = "git hash-object --no-filters -- \"$s\" 2>/dev/null)\" in ";

// The object ids a block accepts for its script (none for an older block, which ran any script).
std::vector<std::string> block_hashes(std::string_view block) {
  const std::size_t at = block.find(kHashProbe);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + kHashProbe.size();
  const std::size_t to = block.find(')', from);
  if (to == std::string_view::npos) return {};
  std::vector<std::string> hashes;
  for (const std::string& hash : core::split(block.substr(from, to - from), "|")) {
    if (!hash.empty() && hash.find_first_not_of("0123456789abcdef") == std::string::npos) hashes.push_back(hash);
  }
  return hashes;
}

// git's object id for `text` in the workspace's repository (SHA-1 or SHA-256, as the repository
// uses), taken exactly as the block takes it from the file.
std::string object_id(const fs::path& workspace, const std::string& text) {
  core::RunOptions options;
  options.cwd = workspace;
  options.stdin_data = text;
  const core::RunResult run = core::run_process({"git", "hash-object", "--no-filters", "--stdin"}, options);
  const std::string id = core::strip(run.out);
  if (!run.ok() || id.empty()) throw core::Failure("git cannot hash a hook script: " + core::strip(run.err));
  return id;
}

// Where the user's tolvek lives, for a hook started with a search path that lacks it: the one on
// the search path, else the running program when it is the tool.
std::optional<fs::path> installed_tool() {
  if (auto found = core::which("tolvek")) return fs::absolute(*found);
  if (auto self = core::current_executable(); self && self->filename() == "tolvek") return self;
  return std::nullopt;
}

// The block's commands, one complete shell command each, so that they join into lines or into
// one line alike. They run in a subshell: nothing they set reaches the rest of the hook.
std::vector<std::string> block_commands(std::string_view command, const BlockParams& params) {
  const std::string script = command_script(command);
  const OwnScript& own = own_script(script);
  const std::string skipped = "tolvek: " + std::string(own.what) + " skipped: ";
  std::vector<std::string> out;
  out.push_back("s=" + shell_quote(script));
  // A clone or worktree without the script commits as before.
  out.push_back("[ -f \"$s\" ] || exit 0");
  out.push_back("case \"$(" + std::string(kHashProbe) + core::join(params.script_hashes, "|") + ") ;; *) echo \"" +
                skipped + "$s is not the script tolvek wrote (tolvek setup hooks rewrites it)\" >&2; exit 0 ;; esac");
  std::string find_tool = "command -v tolvek >/dev/null 2>&1";
  if (params.tool) {
    find_tool += " || { [ -x " + shell_quote(params.tool->string()) + " ] && PATH=\"$PATH:\"" +
                 shell_quote(params.tool->parent_path().string()) + " && export PATH; }";
  }
  if (own.needs_tool) {
    const std::string where = params.tool ? " (nor at " + params.tool->string() + ")" : std::string();
    out.push_back(find_tool + " || { echo " +
                  shell_quote(skipped + "tolvek is not on PATH" + where + "; the commit goes ahead unchecked") +
                  " >&2; exit 0; }");
  } else if (params.tool) {
    out.push_back(find_tool + " || :");
  }
  out.push_back("exec bash \"$s\"");
  return out;
}

// Where the tool's block may not go, and why; empty when it may.
std::string hook_file_refusal(const std::string& text) {
  if (is_shell_hook(text)) return {};
  const std::string interpreter = hook_interpreter(text);
  return interpreter.empty() ? "is not a shell script" : "is a " + interpreter + " hook";
}

// Strips the block between `begin` and `end` from each git hook that has it. A hooks folder
// outside the repository is other repositories' too: it is left alone.
std::vector<std::string> strip_git_blocks(const fs::path& workspace, std::string_view begin, std::string_view end,
                                          bool legacy_lines) {
  const fs::path hooks_dir = git_hooks_dir(workspace);
  if (!hooks_dir_in_repository(workspace, hooks_dir)) return {};
  utils::FileLock lock = lock_workspace(workspace);
  std::vector<std::string> stripped;
  for (std::string_view name : GIT_HOOK_NAMES) {
    const fs::path target = git_hook_target(workspace, hooks_dir, name);
    const std::optional<std::string> text = read_existing(target, target.string());
    if (!text) continue;
    std::optional<std::string> rest = without_block(*text, begin, end);
    if (legacy_lines) {
      const std::string base = rest.value_or(*text);
      std::string cleaned = without_legacy_lines(base);
      if (cleaned != base) rest = std::move(cleaned);
    }
    if (!rest) continue;
    const std::vector<std::string> lines = core::splitlines(*rest);
    bool only_shebang = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 0 && lines[i].rfind("#!", 0) == 0) continue;
      if (!core::strip(lines[i]).empty()) only_shebang = false;
    }
    if (only_shebang) {
      std::error_code ec;
      fs::remove(target, ec);
      if (ec) throw core::Failure(target.string() + ": cannot be removed: " + ec.message());
    } else {
      core::atomic_write(target, *rest);
    }
    stripped.emplace_back(name);
  }
  return stripped;
}

}  // namespace

// ---- Agents' settings

std::vector<std::string> hook_agents() {
  std::vector<std::string> names;
  for (const agents::AgentRow& row : agents::agent_table()) {
    if (!row.hook_settings_file.empty() && !row.hook_rows.empty()) names.emplace_back(row.name);
  }
  return names;
}

std::string settings_file(std::string_view agent) {
  const agents::AgentRow* row = agents::find_agent(agents::registry::normalize_agent_name(agent));
  return row ? std::string(row->hook_settings_file) : std::string();
}

Value wanted_rows(std::string_view agent) {
  const auto adapter = agents::registry::get_adapter_by_name(agent);
  if (!adapter || settings_file(agent).empty()) return Value::array();
  Value rows = adapter->get_hook_configs();
  if (Value sync = adapter->get_session_start_config(); sync.is_object()) rows.push_back(std::move(sync));
  return rows;
}

bool is_tool_command(std::string_view command) {
  for (const agents::AgentRow& row : agents::agent_table()) {
    if (!row.session_sync_command.empty() && command == row.session_sync_command) return true;
    for (const agents::HookRow& hook : row.hook_rows) {
      if (command == hook.command) return true;
    }
  }
  return false;
}

Value merge_hook_rows(const Value& doc, const Value& rows) {
  Value out = doc;
  Value& hooks = hooks_member(out);
  std::set<RowKey> wanted;
  for (const Value& row : rows) wanted.insert(row_key(row));
  // The tool's handlers that are no longer wanted go, and so does a second copy of a wanted one.
  std::set<RowKey> seen;
  drop_tool_handlers(hooks, [&](const RowKey& key) { return wanted.count(key) && seen.insert(key).second; });
  const std::set<RowKey> present = present_keys(hooks);
  for (const Value& row : rows) {
    const RowKey key = row_key(row);
    if (present.count(key)) continue;
    const auto& [event, matcher, command, scope] = key;
    if (!hooks.contains(event)) hooks[event] = Value::array();
    Value& groups = hooks[event];
    if (!groups.is_array()) throw HookSettingsError("\"hooks\".\"" + event + "\" is not a list");
    Value* target = nullptr;
    for (Value& group : groups) {
      if (!group_usable(group) || installer_text(group, "matcher") != matcher || group["hooks"].empty()) continue;
      bool only_tool = true;
      for (const Value& handler : group["hooks"]) only_tool = only_tool && is_tool_handler(handler);
      if (only_tool) {
        target = &group;
        break;
      }
    }
    if (!target) {
      groups.push_back(Value{{"matcher", matcher}, {"hooks", Value::array()}});
      target = &groups.back();
    }
    Value handler = Value{{"type", "command"}, {"command", command}};
    if (!scope.empty()) handler["if"] = scope;
    (*target)["hooks"].push_back(std::move(handler));
  }
  return out;
}

Value remove_tool_rows(const Value& doc) {
  Value out = doc;
  if (!out.is_object() || !out.contains("hooks") || !out["hooks"].is_object()) return out;
  Value& hooks = out["hooks"];
  const bool was_empty = hooks.empty();
  drop_tool_handlers(hooks, [](const RowKey&) { return false; });
  if (hooks.empty() && !was_empty) out.erase("hooks");
  return out;
}

RowDrift row_drift(const Value& doc, const Value& rows) {
  RowDrift drift;
  const Value* hooks = core::find(doc, "hooks");
  const Value empty = Value::object();
  if (!hooks || !hooks->is_object()) hooks = &empty;
  const std::set<RowKey> present = present_keys(*hooks);
  std::set<RowKey> wanted;
  for (const Value& row : rows) {
    wanted.insert(row_key(row));
    if (!present.count(row_key(row))) drift.missing.push_back(installer_text(row, "command"));
  }
  for (const auto& [event, groups] : hooks->items()) {
    if (!groups.is_array()) continue;
    for (const Value& group : groups) {
      if (!group_usable(group)) continue;
      for (const Value& handler : group["hooks"]) {
        if (is_tool_handler(handler) && !wanted.count(handler_key(event, group, handler))) {
          drift.stale.push_back(installer_text(handler, "command"));
        }
      }
    }
  }
  return drift;
}

std::optional<Value> read_settings(const fs::path& workspace, std::string_view agent) {
  const std::string rel = settings_file(agent);
  if (rel.empty()) return std::nullopt;
  const std::optional<std::string> text = read_existing(workspace / rel, rel);
  if (!text) return std::nullopt;
  return parse_settings(*text, rel);
}

void install_session_start_hooks(const fs::path& workspace, const std::vector<std::string>& agents) {
  if (core::is_home_folder(workspace)) {
    // The agents read their settings in the home folder for every project on the machine.
    throw core::Failure(
        "refusing to install agent hooks in your home folder: they would run in every project on "
        "this machine; run tolvek setup inside a repository");
  }
  std::optional<utils::FileLock> lock;
  for (const std::string& agent : agents) {
    const Value rows = wanted_rows(agent);
    if (rows.empty()) continue;
    if (!lock) lock.emplace(lock_workspace(workspace));
    update_settings(
        workspace, settings_file(agent), [&](const Value& doc) { return merge_hook_rows(doc, rows); }, false);
  }
}

std::vector<std::string> remove_session_start_hooks(const fs::path& workspace,
                                                    const std::optional<std::vector<std::string>>& agents) {
  std::vector<std::string> files;
  for (const std::string& agent : hook_agents()) files.push_back(settings_file(agent));
  if (agents) {
    for (const std::string& agent : *agents) {
      const std::string rel = settings_file(agent);
      if (!rel.empty() && !wanted_rows(agent).empty() && std::find(files.begin(), files.end(), rel) == files.end()) {
        files.push_back(rel);
      }
    }
  }
  std::vector<std::string> changed;
  std::vector<std::string> failures;
  utils::FileLock lock = lock_workspace(workspace);
  for (const std::string& rel : files) {
    try {
      if (update_settings(workspace, rel, remove_tool_rows, true)) changed.push_back(rel);
    } catch (const std::exception& e) {
      failures.emplace_back(e.what());
    }
  }
  if (!failures.empty()) {
    std::string message = core::join(failures, "; ");
    if (!changed.empty()) message += " (removed from " + core::join(changed, ", ") + ")";
    throw core::Failure(message);
  }
  return changed;
}

bool remove_workspace_lock(const fs::path& workspace) {
  std::error_code ec;
  return fs::remove(workspace_lock_path(workspace), ec);
}

// ---- Git hooks

fs::path git_hooks_dir(const fs::path& workspace) {
  const core::RunResult run = core::run_git(workspace, {"rev-parse", "--git-path", "hooks"});
  const std::string out = core::strip(run.out);
  if (!run.ok() || out.empty()) {
    const std::string why = core::strip(run.err);
    throw core::Failure("git cannot tell where the hooks of " + workspace.string() + " live" +
                        (why.empty() ? std::string() : ": " + why));
  }
  const fs::path dir = (workspace / out).lexically_normal();
  // A `.git` link is followed by git itself: its hooks lie where the link leads.
  const fs::path dot_git = workspace / ".git";
  std::error_code ec;
  if (core::is_within(dot_git, dir) && fs::is_symlink(dot_git, ec)) {
    if (const std::optional<fs::path> git_dir = core::read_git_dir(workspace)) {
      return *git_dir / dir.lexically_relative(dot_git);
    }
  }
  if (core::is_within(workspace, dir)) return core::resolve_in_workspace(workspace, fs::relative(dir, workspace));
  return dir;
}

bool hooks_dir_in_repository(const fs::path& workspace, const fs::path& hooks_dir) {
  if (core::is_within(workspace, hooks_dir)) return true;
  // Only a shared folder that is this tree's: a git folder an archive ships may name another
  // repository's as its `commondir`, whose hooks are that repository's.
  const std::optional<fs::path> common = core::own_common_dir(workspace);
  return common && core::is_within(core::canonical_or_normal(*common), core::canonical_or_normal(hooks_dir));
}

std::string hook_interpreter(std::string_view text) {
  if (text.rfind("#!", 0) != 0) return {};
  const std::vector<std::string> lines = core::splitlines(text);
  std::vector<std::string> words = core::split_whitespace(std::string_view(lines.front()).substr(2));
  std::size_t i = 0;
  if (i < words.size() && fs::path(words[i]).filename() == "env") {
    // env's own options and variable settings come before the program.
    for (++i; i < words.size() && (words[i].rfind('-', 0) == 0 || words[i].find('=') != std::string::npos); ++i) {
    }
  }
  return i < words.size() ? fs::path(words[i]).filename().string() : std::string();
}

bool is_shell_hook(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;  // a compiled program
  // Without a "#!" line git has the file run by the shell.
  if (text.rfind("#!", 0) != 0) return true;
  static constexpr std::string_view kShells[] = {"sh", "bash", "dash", "ash", "ksh", "mksh", "zsh"};
  const std::string interpreter = hook_interpreter(text);
  return std::find(std::begin(kShells), std::end(kShells), interpreter) != std::end(kShells);
}

BlockParams block_params(const fs::path& workspace, std::string_view command, std::string_view hook_text) {
  const std::string script = command_script(command);
  BlockParams params;
  params.script_hashes.push_back(object_id(workspace, own_script(script).text()));
  // The script an earlier version of the tool wrote and vouched for in its block stays good until
  // `setup hooks` brings it up to date: a version's texts are all it knows.
  const std::vector<std::string> earlier = block_hashes(block_text(hook_text));
  if (!earlier.empty() && block_script(hook_text) == script) {
    const std::optional<std::string> current = core::read_file(workspace / script, core::CONFIG_READ_LIMIT);
    if (current) {
      const std::string id = object_id(workspace, *current);
      if (id != params.script_hashes.front() && std::find(earlier.begin(), earlier.end(), id) != earlier.end()) {
        params.script_hashes.push_back(id);
      }
    }
  }
  params.tool = installed_tool();
  return params;
}

std::string hook_block(std::string_view command, const BlockParams& params) {
  std::string block(BLOCK_BEGIN);
  block += "\n# Managed by tolvek: `tolvek setup remove` takes this block out. It runs the script only\n";
  block += "# while it holds what tolvek wrote, and a clone or worktree without it commits as before.\n(\n";
  for (const std::string& line : block_commands(command, params)) block += "  " + line + "\n";
  block += ") || exit $?\n";
  block.append(BLOCK_END);
  return block;
}

std::string hook_line(std::string_view command, const BlockParams& params) {
  return "( " + core::join(block_commands(command, params), "; ") + " ) || exit $?";
}

std::optional<std::string> block_script(std::string_view hook_text) {
  const std::string_view block = block_text(hook_text);
  if (block.empty()) return std::nullopt;
  // This version's block names it first, an older one in its file test.
  for (std::string_view opener : {std::string_view("\n  s='"), std::string_view("[ -f '")}) {
    const std::size_t at = block.find(opener);
    if (at != std::string_view::npos) return quoted_word(block, at + opener.size() - 1);
  }
  return std::nullopt;
}

bool block_checks_script(std::string_view hook_text) { return !block_hashes(block_text(hook_text)).empty(); }

bool script_is_own(const fs::path& workspace, std::string_view hook_text) {
  const std::optional<std::string> script = block_script(hook_text);
  if (!script) return false;
  const std::optional<std::string> text = core::read_file(workspace / *script, core::CONFIG_READ_LIMIT);
  if (!text) return false;
  const std::vector<std::string> hashes = block_hashes(block_text(hook_text));
  return std::find(hashes.begin(), hashes.end(), object_id(workspace, *text)) != hashes.end();
}

std::optional<std::string> line_before_block(std::string_view hook_text) {
  const std::vector<std::string> lines = core::splitlines(hook_text);
  for (const std::string& line : lines) {
    const std::string stripped = core::strip(line);
    if (stripped == BLOCK_BEGIN) return std::nullopt;
    // Unindented: the hook's own last word, not a branch of an `if`.
    const std::vector<std::string> words = core::split_whitespace(stripped);
    const bool indented = line[0] == ' ' || line[0] == '\t';
    if (!words.empty() && !indented && (words.front() == "exit" || words.front() == "exec")) return stripped;
  }
  return std::nullopt;
}

std::optional<std::string> without_block(std::string_view text, std::string_view begin, std::string_view end) {
  std::vector<std::string> lines = core::splitlines(text, true);
  const auto range = installer_block_range(lines, begin, end);
  if (!range) return std::nullopt;
  std::size_t from = range->first;
  // The blank line an earlier install put before the block goes with it.
  if (from > 0 && core::strip(lines[from - 1]).empty()) --from;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from),
              lines.begin() + static_cast<std::ptrdiff_t>(range->second + 1));
  return core::join(lines, "");
}

std::string with_block(std::string_view text, std::string_view block) {
  if (core::strip(text).empty()) return "#!/bin/sh\n" + std::string(block) + "\n";
  std::string base = without_legacy_lines(text);
  if (std::optional<std::string> rest = without_block(base, BLOCK_BEGIN, BLOCK_END)) base = std::move(*rest);
  // Right after the interpreter line, before anything of the hook's own can end it (hook
  // managers end theirs with `exit` or `exec`).
  std::size_t at = 0;
  std::string head;
  if (base.rfind("#!", 0) == 0) {
    at = base.find('\n');
    at = at == std::string::npos ? base.size() : at + 1;
    head = base.substr(0, at);
    if (head.back() != '\n') head += '\n';
  }
  return head + std::string(block) + "\n" + base.substr(at);
}

std::string GitHooksReport::note() const {
  std::vector<std::string> parts;
  bool outside = false;
  for (const GitHookOutcome& hook : hooks) {
    if (hook.state == GitHookState::OutsideRepository) {
      if (!outside) {
        parts.push_back("Git hooks not installed: " + hook.path.parent_path().string() +
                        " is outside this repository, so other repositories run its hooks too, and tolvek writes "
                        "hooks only inside the repository; to check commits here all the same, add by hand");
      }
      outside = true;
      parts.push_back("below the #! line of its " + hook.name + ": " + hook.by_hand);
    } else if (hook.state == GitHookState::LeftAlone) {
      parts.push_back("Git hook " + hook.name + " left as it is: " + hook.path.string() + " " + hook.reason +
                      " and tolvek adds only shell lines; to check commits all the same, have it run this shell "
                      "line first and stop when it fails: " +
                      hook.by_hand);
    }
  }
  return core::join(parts, "; ");
}

bool GitHooksReport::installed() const {
  return std::all_of(hooks.begin(), hooks.end(),
                     [](const GitHookOutcome& hook) { return hook.state == GitHookState::Installed; });
}

GitHooksReport install_hooks(const fs::path& workspace, const std::string& pre_commit_command,
                             const std::string& post_commit_command, const std::vector<std::string>&) {
  const fs::path hooks_dir = git_hooks_dir(workspace);
  const bool own_dir = hooks_dir_in_repository(workspace, hooks_dir);
  GitHooksReport report;
  utils::FileLock lock = lock_workspace(workspace);
  const std::pair<std::string_view, const std::string&> wanted[] = {{GIT_HOOK_NAMES[0], pre_commit_command},
                                                                    {GIT_HOOK_NAMES[1], post_commit_command}};
  for (const auto& [name, command] : wanted) {
    GitHookOutcome outcome{std::string(name), hooks_dir / std::string(name), GitHookState::Installed, {}, {}};
    if (!own_dir) {
      // Never read: a hook there is none of this repository's business, only the line is.
      outcome.state = GitHookState::OutsideRepository;
      outcome.by_hand = hook_line(command, block_params(workspace, command, ""));
      report.hooks.push_back(std::move(outcome));
      continue;
    }
    const fs::path target = git_hook_target(workspace, hooks_dir, name);
    outcome.path = target;
    const std::optional<std::string> text = read_existing(target, target.string());
    const BlockParams params = block_params(workspace, command, text.value_or(""));
    if (text) outcome.reason = hook_file_refusal(*text);
    if (!outcome.reason.empty()) {
      outcome.state = GitHookState::LeftAlone;
      outcome.by_hand = hook_line(command, params);
      // A shell block an earlier version put into it breaks every commit: it goes.
      if (std::optional<std::string> rest = without_block(*text, BLOCK_BEGIN, BLOCK_END)) {
        core::atomic_write(target, *rest);
      }
      report.hooks.push_back(std::move(outcome));
      continue;
    }
    const std::string next = with_block(text.value_or(""), hook_block(command, params));
    if (text && *text == next) {
      make_executable(target);
    } else {
      write_hook_file(target, next);
    }
    report.hooks.push_back(std::move(outcome));
  }
  return report;
}

std::string by_hand_line(const fs::path& workspace, std::string_view hook) {
  for (const OwnScript& own : kOwnScripts) {
    if (own.hook != hook) continue;
    const std::string command = "bash scripts/" + std::string(own.file);
    return hook_line(command, block_params(workspace, command, ""));
  }
  return {};
}

std::vector<fs::path> worktrees_sharing_hooks(const fs::path& workspace) {
  const fs::path hooks_dir = core::canonical_or_normal(git_hooks_dir(workspace));
  const fs::path self = core::canonical_or_normal(workspace);
  const core::RunResult run = core::run_git(workspace, {"worktree", "list", "--porcelain"});
  std::vector<fs::path> sharing;
  if (!run.ok()) return sharing;
  for (const std::string& line : core::splitlines(run.out)) {
    if (line.rfind("worktree ", 0) != 0) continue;
    const fs::path other = core::canonical_or_normal(line.substr(9));
    std::error_code ec;
    if (other == self || !fs::is_directory(other / ".tolvek", ec)) continue;
    try {
      if (core::canonical_or_normal(git_hooks_dir(other)) == hooks_dir) sharing.push_back(other);
    } catch (const std::exception&) {
      // A worktree git cannot read (moved, its disk gone) runs no hooks here.
    }
  }
  return sharing;
}

std::vector<std::string> remove_hooks(const fs::path& workspace) {
  return strip_git_blocks(workspace, BLOCK_BEGIN, BLOCK_END, true);
}

std::vector<std::string> cleanup_pelmar(const fs::path& workspace) {
  return strip_git_blocks(workspace, PELMAR_BLOCK_BEGIN, PELMAR_BLOCK_END, false);
}

void write_shell_script(const fs::path& path, const std::string& text) {
  if (const std::optional<std::string> existing = core::read_file(path, core::CONFIG_READ_LIMIT);
      existing && *existing == text) {
    return;
  }
  core::atomic_write(path, text, core::AtomicWriteOptions{.mode = 0755});
}

void make_executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), path.string());
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = mode | ((mode & 0444) >> 2);
  if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) {
    throw std::system_error(errno, std::generic_category(), path.string());
  }
}

}  // namespace tolvek::wiring::installer
