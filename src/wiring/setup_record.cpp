#include "wiring/setup_record.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>

#include "config/gitignore.hpp"
#include "config/settings.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/value.hpp"
#include "utils/filelock.hpp"

namespace tolvek::wiring::setup_record {

namespace {

constexpr std::size_t kMaxRecordBytes = std::size_t{64} << 20;

fs::path record_path(const fs::path& workspace) {
  return config::get_config_dir() / "setup" /
         (core::sha256_hex(core::canonical_or_normal(workspace).string()).substr(0, 32) + ".json");
}

// The file's key: its path relative to the workspace, both with their links resolved.
std::optional<std::string> file_key(const fs::path& workspace, const fs::path& file) {
  const fs::path root = core::canonical_or_normal(workspace);
  const fs::path target = core::canonical_or_normal(file);
  if (!core::is_within(root, target)) return std::nullopt;
  return target.lexically_relative(root).generic_string();
}

core::Value read_record(const fs::path& workspace) {
  const std::optional<std::string> text = core::read_file(record_path(workspace), kMaxRecordBytes);
  std::optional<core::Value> doc = text ? core::try_parse_json(*text) : std::nullopt;
  // A record of another workspace (a hash collision) is no record of this one.
  const std::string real = core::canonical_or_normal(workspace).string();
  if (!doc || !doc->is_object() || core::get(*doc, "workspace") != real) return core::Value{{"workspace", real}};
  return std::move(*doc);
}

void update_record(const fs::path& workspace, const std::function<bool(core::Value&)>& change) {
  const fs::path path = record_path(workspace);
  core::ensure_dir(path.parent_path());
  std::optional<utils::FileLock> lock = utils::FileLock::acquire(fs::path(path.string() + ".lock"),
                                                                 std::chrono::milliseconds(10000), /*owner_only=*/true);
  if (!lock) return;  // without the record, removal only falls back to taking the tool's entries out
  core::Value record = read_record(workspace);
  if (change(record)) core::atomic_write(path, core::dump_json(record, core::JsonStyle::Indent2));
}

// `doc` without the members and items that are empty objects or lists, from the inside out:
// removal drops a container the tool's entry was the last thing in, which the user may have had.
core::Value without_empty(const core::Value& doc) {
  if (!doc.is_object() && !doc.is_array()) return doc;
  core::Value out = doc.is_object() ? core::Value::object() : core::Value::array();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    core::Value item = without_empty(*it);
    if ((item.is_object() || item.is_array()) && item.empty()) continue;
    if (doc.is_object()) {
      out[it.key()] = std::move(item);
    } else {
      out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace

void note_original(const fs::path& workspace, const fs::path& file, const std::optional<std::string>& before) {
  if (before && !core::is_valid_utf8(*before)) return;
  const std::optional<std::string> key = file_key(workspace, file);
  if (!key) return;
  update_record(workspace, [&](core::Value& record) {
    if (!record.contains("files") || !record["files"].is_object()) record["files"] = core::Value::object();
    core::Value& files = record["files"];
    if (files.contains(*key)) return false;
    files[*key] = before ? core::Value(*before) : core::Value(nullptr);
    return true;
  });
}

std::optional<std::optional<std::string>> original(const fs::path& workspace, const fs::path& file) {
  const std::optional<std::string> key = file_key(workspace, file);
  if (!key) return std::nullopt;
  const core::Value record = read_record(workspace);
  const core::Value* files = core::find(record, "files");
  const core::Value* entry = files ? core::find(*files, *key) : nullptr;
  if (!entry) return std::nullopt;
  if (entry->is_string()) return std::optional<std::string>(entry->get<std::string>());
  if (entry->is_null()) return std::optional<std::string>();
  return std::nullopt;
}

std::optional<std::string> json_after_removal(const std::optional<fs::path>& workspace, const fs::path& file,
                                              const std::string& current, const core::Value& after) {
  const std::optional<std::optional<std::string>> was = workspace ? original(*workspace, file) : std::nullopt;
  if (was && *was) {
    const std::optional<core::Value> doc = core::try_parse_json(**was);
    if (doc && (*doc == after || without_empty(*doc) == without_empty(after))) return **was;
  }
  if (after.is_object() && after.empty()) return std::nullopt;
  return core::dump_json(after, core::detect_json_layout(was && *was ? **was : current));
}

void note_gitignore_lines(const fs::path& workspace, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  update_record(workspace, [&](core::Value& record) {
    if (!record.contains("gitignore") || !record["gitignore"].is_array()) record["gitignore"] = core::Value::array();
    core::Value& recorded = record["gitignore"];
    bool changed = false;
    for (const std::string& line : lines) {
      if (std::find(recorded.begin(), recorded.end(), core::Value(line)) != recorded.end()) continue;
      recorded.push_back(line);
      changed = true;
    }
    return changed;
  });
}

void ensure_gitignore(const fs::path& workspace) {
  note_gitignore_lines(workspace, config::ensure_gitignore(workspace, config::TOLVEK_GITIGNORE_ENTRIES));
}

std::vector<std::string> gitignore_lines(const fs::path& workspace) {
  std::vector<std::string> lines;
  const core::Value record = read_record(workspace);
  if (const core::Value* stored = core::find(record, "gitignore"); stored && stored->is_array()) {
    for (const core::Value& line : *stored) {
      if (line.is_string()) lines.push_back(line.get<std::string>());
    }
  }
  return lines;
}

void forget(const fs::path& workspace) {
  const fs::path path = record_path(workspace);
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(fs::path(path.string() + ".lock"), ec);
}

}  // namespace tolvek::wiring::setup_record
