/*
 * Turns attention signals into JSON records, one per line, in a log file under the repository, and
 * reads them back. append builds the whole record, resolves the log's path inside the working tree
 * and writes the line under a file lock, then returns the record it wrote. read takes no lock and
 * treats a missing log as an empty one, while a log it cannot read is an error.
 */
#include "services/attention_log.hpp"

#include <algorithm>

#include "config/paths.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "utils/filelock.hpp"

namespace tolvek::services::attention_log {

namespace {

Value optional_text(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

// Without its hyphens the UUID is a plain run of 32 hex digits.
std::string record_id() {
  std::string id = core::uuid4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

}  // namespace

std::string utc_now() { return core::utc_stamp_now(); }

Value append(const fs::path& repo_root, const Signal& signal) {
  // The match is exact and case-sensitive: "Question" is unknown and falls back to "question".
  const bool known = std::find(KINDS.begin(), KINDS.end(), signal.kind) != KINDS.end();
  Value record = Value::object();
  record["id"] = record_id();
  record["session_id"] = optional_text(signal.session_id);
  record["agent"] = optional_text(signal.agent);
  record["kind"] = known ? signal.kind : std::string("question");
  // The cap counts code points, not bytes, so a multi-byte character at the edge is kept whole or
  // dropped whole. An absent text is stored as "", not null.
  record["text"] = signal.text ? core::cp_prefix(*signal.text, TEXT_CAP) : std::string();
  record["created_at"] = utc_now();

  // A cloned repository's `.tolvek/` may hold links: a folder on the way that leads out of the
  // working tree is refused (core::Failure) before anything is created.
  const fs::path path =
      core::resolve_in_workspace(repo_root, paths::attention_jsonl(repo_root).lexically_relative(repo_root));
  core::ensure_dir(path.parent_path());
  const std::string line = core::dump_json(record, core::JsonStyle::Compact, true) + "\n";
  // The lock needs a named variable: a temporary would be destroyed before the append below runs.
  auto guard = utils::FileLock::for_file(path);
  core::append_file(path, line);
  return record;
}

Value read(const fs::path& repo_root) {
  Value records = Value::array();
  const fs::path path = paths::attention_jsonl(repo_root);
  const core::FileRead file = core::read_regular(path, core::LOG_READ_LIMIT);
  if (file.missing()) return records;
  if (!file.ok()) throw core::Failure("cannot read the attention log " + path.string() + ": it " + file.reason);
  if (!core::is_valid_utf8(file.bytes)) throw core::Failure(path.string() + ": not valid UTF-8");
  const std::optional<std::string> text = core::normalize_newlines(file.bytes);
  for (const std::string& raw : core::splitlines(*text)) {
    const std::string line = core::strip(raw);
    if (line.empty()) continue;
    std::optional<Value> value = core::try_parse_json(line);
    if (value && value->is_object()) records.push_back(std::move(*value));
  }
  return records;
}

}  // namespace tolvek::services::attention_log
