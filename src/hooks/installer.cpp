#include "hooks/installer.hpp"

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
#include "core/text.hpp"
#include "utils/filelock.hpp"

namespace tolvek::hooks::installer {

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
    throw RuntimeError("cannot take the lock " + lock_path.string() + " (another tolvek process may be changing " +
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
  } catch (const core::JsonError& e) {
    throw HookSettingsError(shown + " is not valid JSON (" + e.what() + "); left untouched");
  }
  if (!doc->is_object()) throw HookSettingsError(shown + ": the top level is not a JSON object; left untouched");
  return std::move(*doc);
}

// Applies `change` to the agent's settings document; true when the file changed.
bool update_settings(const fs::path& workspace, const std::string& rel, const std::function<Value(const Value&)>& change,
                     bool delete_when_empty) {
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
  if (delete_when_empty && after.is_object() && after.empty()) {
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) throw RuntimeError(rel + ": cannot be removed: " + ec.message());
    // The agent's folder goes too when the file was all it held (fs::remove leaves a non-empty one).
    if (target.parent_path() != workspace && fs::is_empty(target.parent_path(), ec)) fs::remove(target.parent_path(), ec);
    return true;
  }
  core::ensure_dir(target.parent_path());
  core::atomic_write(target, core::dump_json(after, core::JsonStyle::Indent2));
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

bool is_legacy_script_line(std::string_view line) {
  const std::string stripped = core::strip(line);
  return stripped.rfind("bash scripts/tolvek-", 0) == 0 && stripped.size() > 3 &&
         stripped.compare(stripped.size() - 3, 3, ".sh") == 0 && stripped.find(' ', 5) == std::string::npos;
}

// The lines of `text` without the older unguarded form of the tool's hook line.
std::string without_legacy_lines(std::string_view text) {
  std::string out;
  for (const std::string& line : core::splitlines(text, true)) {
    if (!is_legacy_script_line(line)) out += line;
  }
  return out;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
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

// Strips the block between `begin` and `end` from each git hook that has it.
std::vector<std::string> strip_git_blocks(const fs::path& workspace, std::string_view begin, std::string_view end,
                                          bool legacy_lines) {
  const fs::path hooks_dir = git_hooks_dir(workspace);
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
      if (ec) throw RuntimeError(target.string() + ": cannot be removed: " + ec.message());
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
    throw RuntimeError("refusing to install agent hooks in your home folder: they would run in every project on "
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
      if (!rel.empty() && !wanted_rows(agent).empty() &&
          std::find(files.begin(), files.end(), rel) == files.end()) {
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
    throw RuntimeError(message);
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
    throw RuntimeError("git cannot tell where the hooks of " + workspace.string() + " live" +
                       (why.empty() ? std::string() : ": " + why));
  }
  const fs::path dir = (workspace / out).lexically_normal();
  if (core::is_within(workspace, dir)) return core::resolve_in_workspace(workspace, fs::relative(dir, workspace));
  return dir;
}

std::string hook_block(std::string_view command) {
  std::string condition = "command -v tolvek >/dev/null 2>&1";
  const std::string stripped = core::strip(command);
  if (stripped.rfind("bash ", 0) == 0) {
    condition = "[ -f " + shell_quote(core::strip(stripped.substr(5))) + " ] && " + condition;
  }
  std::string block(BLOCK_BEGIN);
  block += "\n# Managed by tolvek: `tolvek setup remove` takes this block out. It runs only where the\n";
  block += "# script and the tool exist, so other clones and machines commit as before.\n";
  block += "if " + condition + "; then\n";
  block += "  " + stripped + " || exit $?\n";
  block += "fi\n";
  block.append(BLOCK_END);
  return block;
}

std::optional<std::string> block_script(std::string_view hook_text) {
  const std::size_t begin = hook_text.find(BLOCK_BEGIN);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t end = hook_text.find(BLOCK_END, begin);
  const std::string_view block = hook_text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
  const std::size_t open = block.find("[ -f '");
  if (open == std::string_view::npos) return std::nullopt;
  std::string path;
  for (std::size_t i = open + 6; i < block.size(); ++i) {
    if (block.compare(i, 4, "'\\''") == 0) {
      path += '\'';
      i += 3;
    } else if (block[i] == '\'') {
      return path;
    } else {
      path += block[i];
    }
  }
  return std::nullopt;
}

std::optional<std::string> without_block(std::string_view text, std::string_view begin, std::string_view end) {
  std::vector<std::string> lines = core::splitlines(text, true);
  const auto range = installer_block_range(lines, begin, end);
  if (!range) return std::nullopt;
  std::size_t from = range->first;
  // The blank line the install put before the block goes with it.
  if (from > 0 && core::strip(lines[from - 1]).empty()) --from;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from),
              lines.begin() + static_cast<std::ptrdiff_t>(range->second + 1));
  return core::join(lines, "");
}

std::string with_block(std::string_view text, std::string_view block) {
  if (core::strip(text).empty()) return "#!/bin/sh\n" + std::string(block) + "\n";
  std::string base = without_legacy_lines(text);
  std::vector<std::string> lines = core::splitlines(base, true);
  if (const auto range = installer_block_range(lines, BLOCK_BEGIN, BLOCK_END)) {
    // Put the block back where it was.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->first),
                lines.begin() + static_cast<std::ptrdiff_t>(range->second + 1));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(range->first), std::string(block) + "\n");
    return core::join(lines, "");
  }
  if (!base.empty() && base.back() != '\n') base += '\n';
  return base + "\n" + std::string(block) + "\n";
}

void install_hooks(const fs::path& workspace, const std::string& pre_commit_command,
                   const std::string& post_commit_command, const std::vector<std::string>&) {
  const fs::path hooks_dir = git_hooks_dir(workspace);
  {
    utils::FileLock lock = lock_workspace(workspace);
    const std::pair<std::string_view, const std::string&> wanted[] = {{GIT_HOOK_NAMES[0], pre_commit_command},
                                                                       {GIT_HOOK_NAMES[1], post_commit_command}};
    for (const auto& [name, command] : wanted) {
      const fs::path target = git_hook_target(workspace, hooks_dir, name);
      const std::optional<std::string> text = read_existing(target, target.string());
      const std::string next = with_block(text.value_or(""), hook_block(command));
      if (text && *text == next) {
        make_executable(target);
        continue;
      }
      write_hook_file(target, next);
    }
  }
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

}  // namespace tolvek::hooks::installer
