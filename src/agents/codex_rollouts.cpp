// Where a repository's Codex CLI rollout is: Codex files rollouts by date, and only the
// "session_meta" record at the head of each says which folder it was launched in.
#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "agents/agent_table.hpp"
#include "agents/codex_agent.hpp"
#include "agents/codex_agent_internal.hpp"
#include "core/env.hpp"
#include "core/files.hpp"
#include "core/glob.hpp"
#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/line_reader.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace tolvek::agents::codex_agent {

using core::Value;

namespace {

constexpr const AgentRow& kCodexRolloutRow = *find_agent(CodexAgentAdapter::NAME);

const core::Regex& uuid_re() {
  static const core::Regex re(UUID_RE, {.ignore_case = true});
  return re;
}

// Every hit of `name_matches` below `sessions` that is a regular file (a link to one counts)
// whose real path lies inside the sessions folder, in the order the search yields them. Linked
// folders are not descended into.
template <typename Visit>
void codex_each_rollout(const fs::path& sessions, const core::Glob& name_glob, Visit&& visit) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(sessions, ec);
  if (ec) return;
  const std::string prefix = real_root.string() + static_cast<char>(fs::path::preferred_separator);
  for (fs::recursive_directory_iterator it(sessions, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const fs::path& hit = it->path();
    if (!name_glob.matches(hit.filename().string())) continue;
    std::error_code file_ec;
    if (!fs::is_regular_file(hit, file_ec)) continue;
    const fs::path real = fs::canonical(hit, file_ec);
    if (file_ec || !real.string().starts_with(prefix)) continue;
    if (!visit(hit)) return;
  }
}

// The last member `key` of the object text `object` (skimmed), as a value span.
bool codex_head_member(std::string_view object, std::string_view key, std::string_view& span) {
  core::JsonReader reader(object, core::JsonReader::Mode::Skim);
  if (!reader.enter_object()) return false;
  bool found = false;
  std::string_view name;
  std::string_view value;
  for (bool first = true; reader.next_member(first, name); first = false) {
    if (!reader.skip_value(&value)) return false;
    if (core::JsonReader::raw_equals(name, key)) {
      span = value;
      found = true;
    }
  }
  return found && !reader.failed();
}

std::optional<std::string_view> codex_head_string(std::string_view object, std::string_view key) {
  std::string_view span;
  if (!codex_head_member(object, key, span) || span.size() < 2 || span.front() != '"') return std::nullopt;
  return span.substr(1, span.size() - 2);
}

struct CodexHeadRecord {
  bool session_meta = false;
  bool payload_is_object = false;  // a missing payload counts as an empty object
  std::string_view payload = "{}";
};

// A rollout line that is a JSON object, as far as a skim tells: whether it is a "session_meta"
// record, and its payload.
std::optional<CodexHeadRecord> codex_head_record(std::string_view text) {
  core::JsonReader reader(text, core::JsonReader::Mode::Skim);
  if (reader.peek() != '{' || !reader.enter_object()) return std::nullopt;
  CodexHeadRecord record;
  std::string_view name;
  std::string_view value;
  for (bool first = true; reader.next_member(first, name); first = false) {
    if (!reader.skip_value(&value)) return std::nullopt;
    if (core::JsonReader::raw_equals(name, "type")) {
      record.session_meta = value.size() >= 2 && value.front() == '"' &&
                            core::JsonReader::raw_equals(value.substr(1, value.size() - 2), "session_meta");
    } else if (core::JsonReader::raw_equals(name, "payload")) {
      record.payload = value;
    }
  }
  if (reader.failed() || !reader.at_end()) return std::nullopt;
  record.payload_is_object = record.payload.front() == '{';
  return record;
}

// The head of a rollout (at most MAX_ROLLOUT_HEAD_BYTES), one trimmed non-empty line at a time; stops when `take` says
// so. False when the file could not be opened or read.
template <typename Take>
bool codex_read_head(const fs::path& path, Take&& take) {
  core::UniqueFd fd = core::open_regular_file(path);
  if (!fd) return false;
  core::LineReader reader(fd.get(), MAX_ROLLOUT_HEAD_BYTES);
  reader.set_read_limit(MAX_ROLLOUT_HEAD_BYTES);
  std::string_view line;
  for (;;) {
    const core::LineReader::Status status = reader.next(line);
    if (status == core::LineReader::Status::End) return true;
    if (status == core::LineReader::Status::Error) return false;
    if (status == core::LineReader::Status::TooLong) continue;
    const std::string_view trimmed = core::json_log_line(line);
    if (trimmed.empty()) continue;
    if (!take(trimmed)) return true;
  }
}

}  // namespace

fs::path sessions_dir() {
  const std::string env(kCodexRolloutRow.session_logs.folder_env);
  if (const auto home = core::get_env(env.c_str())) return fs::path(*home) / kCodexRolloutRow.session_logs.dir;
  return core::home_dir() / kCodexRolloutRow.session_logs.folder / kCodexRolloutRow.session_logs.dir;
}

std::optional<fs::path> find_session_file_by_id(const Value& session_id) {
  if (!session_id.is_string() || !uuid_re().full_match(session_id.get_ref<const std::string&>())) {
    const Value shown =
        session_id.is_string() ? Value(core::cp_prefix(session_id.get_ref<const std::string&>(), 50)) : session_id;
    core::debug("codex_agent", "Rejecting non-UUID codex session_id: " + core::quoted_form(shown));
    return std::nullopt;
  }
  const fs::path sessions = sessions_dir();
  std::error_code ec;
  if (!fs::is_directory(sessions, ec)) return std::nullopt;
  const std::optional<core::Glob> name_glob =
      core::Glob::try_compile("rollout-*-" + session_id.get<std::string>() + ".jsonl");
  if (!name_glob) return std::nullopt;
  std::optional<fs::path> found;
  codex_each_rollout(sessions, *name_glob, [&](const fs::path& hit) {
    found = hit;
    return false;
  });
  return found;
}

std::optional<fs::path> find_most_recent_session_file(const std::optional<std::string>& cwd) {
  const fs::path sessions = sessions_dir();
  std::error_code ec;
  if (!fs::is_directory(sessions, ec)) return std::nullopt;
  const std::optional<core::Glob> name_glob = core::Glob::try_compile(kCodexRolloutRow.session_logs.pattern);
  if (!name_glob) return std::nullopt;
  std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
  codex_each_rollout(sessions, *name_glob, [&](const fs::path& hit) {
    std::error_code time_ec;
    const fs::file_time_type mtime = fs::last_write_time(hit, time_ec);
    if (!time_ec) candidates.emplace_back(mtime, hit);
    return true;
  });
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (!cwd) {
    if (candidates.empty()) return std::nullopt;
    return candidates.front().second;
  }
  const std::size_t scan = std::min(candidates.size(), MAX_SCAN_FILES);
  for (std::size_t i = 0; i < scan; ++i) {
    if (rollout_cwd(candidates[i].second) == cwd) return candidates[i].second;
  }
  return std::nullopt;
}

std::optional<std::string> rollout_cwd(const fs::path& path) {
  std::optional<std::string> cwd;
  const bool read = codex_read_head(path, [&](std::string_view text) {
    if (!core::JsonReader::valid(text)) return true;
    const std::optional<CodexHeadRecord> record = codex_head_record(text);
    if (!record) return true;
    // The first object decides.
    if (!record->session_meta || !record->payload_is_object) return false;
    const std::optional<std::string_view> value = codex_head_string(record->payload, "cwd");
    if (value) cwd = core::JsonReader::decode(*value);
    return false;
  });
  if (!read) {
    core::debug("codex_agent", "Codex session JSONL read failed: " + path.string());
    return std::nullopt;
  }
  return cwd;
}

std::optional<std::string> extract_session_id_from_file(const fs::path& path) {
  std::optional<std::string> id;
  codex_read_head(path, [&](std::string_view text) {
    // Only "session_meta" records are checked; the rest of the head is skimmed past.
    const std::optional<CodexHeadRecord> record = codex_head_record(text);
    if (!record || !record->session_meta || !record->payload_is_object || !core::JsonReader::valid(text)) return true;
    std::string_view span;
    if (!codex_head_member(record->payload, "id", span)) return true;
    const Value value = core::JsonReader::build(span);
    if (!core::truthy(value)) return true;
    id = value.is_string() ? value.get<std::string>() : core::dump_json(value);
    return false;
  });
  return id;
}

std::optional<fs::path> resolve_session_file(const fs::path& repo_root, const std::optional<std::string>& session_id) {
  if (session_id && !session_id->empty()) return find_session_file_by_id(Value(*session_id));
  return find_most_recent_session_file(repo_root.string());
}

}  // namespace tolvek::agents::codex_agent
