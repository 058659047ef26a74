// Which transcript belongs to a repository. Folder names are folded through one lossy key, so a
// folder match never attributes a transcript alone: without an explicit session id the newest
// transcript is taken only when its own recorded working folder lies in the repository.
#include <algorithm>
#include <string>
#include <system_error>

#include "agents/agent_table.hpp"
#include "agents/claude_agent.hpp"
#include "agents/claude_agent_internal.hpp"
#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/line_reader.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

namespace {

// A constant expression, so the row is looked up during compilation.
constexpr const AgentRow& kClaudeLogsRow = *find_agent(ClaudeAgentAdapter::NAME);

const core::Regex& claude_uuid_re() {
  static const core::Regex re(UUID_PATTERN, {.ignore_case = true});
  return re;
}

const core::Regex& claude_key_re() {
  // The pattern matches one character at a time, so a run of separators becomes as many dashes and
  // is not collapsed.
  static const core::Regex re("[^a-zA-Z0-9]");
  return re;
}

fs::path claude_projects_dir() {
  return core::home_dir() / kClaudeLogsRow.session_logs.folder / kClaudeLogsRow.session_logs.dir;
}

// Accepts the repository's own key or that key followed by a dash, which may be a folder below it.
// For "-home-a-repo", "-home-a-repo-sub" matches and "-home-a-repo2" does not. A sibling named
// "repo-sub" gives the same key as the subfolder "repo/sub", so a match only nominates a
// candidate.
bool claude_key_matches(const std::string& key, const std::string& repo_key) {
  return key == repo_key || (key.size() > repo_key.size() && key.compare(0, repo_key.size(), repo_key) == 0 &&
                             key[repo_key.size()] == '-');
}

// The line's non-empty "cwd" text, when the line is one JSON object.
std::optional<std::string> claude_line_cwd(std::string_view line) {
  // The whole line is read even after "cwd" was found, so a line that breaks off later gives
  // nothing. With repeated keys the last one counts.
  core::JsonReader s(line);
  if (!s.enter_object()) return std::nullopt;
  std::optional<std::string> cwd;
  std::string_view key;
  for (bool first = true; s.next_member(first, key); first = false) {
    if (core::JsonReader::raw_equals(key, "cwd") && s.peek() == '"') {
      std::string_view raw;
      if (!s.string(raw)) return std::nullopt;
      cwd = core::JsonReader::decode(raw);
    } else if (core::JsonReader::raw_equals(key, "cwd")) {
      // A later "cwd" that is not text cancels an earlier one.
      cwd.reset();
      if (!s.skip_value()) return std::nullopt;
    } else if (!s.skip_value()) {
      return std::nullopt;
    }
  }
  if (s.failed() || !s.at_end() || !cwd || cwd->empty()) return std::nullopt;
  return cwd;
}

}  // namespace

// Letter case is kept and every other character outside letters and digits becomes a dash:
// "/home/a/my.repo" gives "-home-a-my-repo". "/home/a/my-repo" gives the same key, so the key
// cannot be turned back into a path.
std::string claude_project_key(std::string_view text) {
  return claude_key_re().replace_literal(core::to_valid_utf8(text), "-");
}

std::vector<fs::path> claude_candidate_project_dirs(const fs::path& repo_root) {
#ifdef _WIN32
  // With no candidates on Windows, resolve_session_file gives nullopt there, even for an explicit
  // session id.
  return {};
#else
  const fs::path projects = claude_projects_dir();
  std::error_code ec;
  if (!fs::is_directory(projects, ec)) return {};
  // Links in the repository path are resolved first, so the key is the same whichever path the
  // caller used to reach it.
  const fs::path real_repo = fs::canonical(repo_root, ec);
  if (ec) return {};
  const fs::path real_projects = fs::canonical(projects, ec);
  if (ec) return {};
  const std::string repo_key = claude_project_key(real_repo.string());
  // The closing slash keeps a folder such as "projects2" from counting as inside "projects".
  const std::string inside = real_projects.string() + "/";
  std::vector<fs::path> kept;
  for (fs::directory_iterator it(projects, ec), end; it != end; it.increment(ec)) {
    if (ec) return {};
    if (!it->is_directory(ec)) {
      if (ec) return {};
      continue;
    }
    if (!claude_key_matches(claude_project_key(it->path().filename().string()), repo_key)) continue;
    const fs::path real = fs::canonical(it->path(), ec);
    if (ec) return {};
    // A linked folder that leads out of the projects folder is dropped. The unresolved path is
    // kept, because resolve_session_file later compares the folder's own name with the repository
    // key.
    if (real.string().rfind(inside, 0) == 0) kept.push_back(it->path());
  }
  // A listing that cannot be opened or breaks off leaves the iterator at its end, so the error
  // shows up only after the loop. A partial list is not returned.
  if (ec) return {};
  return kept;
#endif
}

std::optional<std::string> claude_session_cwd(const fs::path& path) {
  const core::UniqueFd fd = core::open_regular_file(path);
  if (!fd) return std::nullopt;
  core::LineReader reader(fd.get(), CWD_SCAN_BYTES);
  // Both limits bound the work on a large transcript. Lines without a usable "cwd" and overlong
  // lines are passed over but still count towards the line limit.
  for (std::size_t lines = 0; lines < CWD_SCAN_LINES && reader.bytes_read() <= CWD_SCAN_BYTES; ++lines) {
    std::string_view line;
    const core::LineReader::Status status = reader.next(line);
    if (status == core::LineReader::Status::End || status == core::LineReader::Status::Error) return std::nullopt;
    if (status == core::LineReader::Status::TooLong) continue;
    if (auto cwd = claude_line_cwd(line)) return cwd;
  }
  return std::nullopt;
}

namespace {

// A ".git" entry in a folder from `real_cwd` up to (not including) `real_repo`.
[[nodiscard]] bool crosses_nested_checkout(const fs::path& real_cwd, const fs::path& real_repo) {
  fs::path current = real_cwd;
  while (current != real_repo && current.parent_path() != current) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling ".git" link counts as present. A ".git"
    // file counts as well as a folder.
    const bool has_git = fs::exists(fs::symlink_status(current / ".git", ec));
    // When the entry cannot be examined, the folder is treated as a nested checkout, so the
    // doubtful session is not attributed to the outer repository.
    if (ec && ec != std::errc::no_such_file_or_directory) return true;
    if (has_git) return true;
    current = current.parent_path();
  }
  return false;
}

[[nodiscard]] bool session_belongs(const fs::path& jsonl, const std::string& real_repo, bool exact_dir) {
  const std::optional<std::string> cwd = claude_session_cwd(jsonl);
  // With no recorded folder the key is the only evidence, and it is accepted only when it equals
  // the repository's key, not when it merely begins with it.
  if (!cwd) return exact_dir;
  std::error_code ec;
  // A recorded folder that has since been removed cannot be resolved, and its session is not
  // attributed.
  const fs::path real_cwd = fs::canonical(*cwd, ec);
  if (ec) return false;
  const std::string real = real_cwd.string();
  if (real == real_repo) return true;
  if (real.rfind(real_repo + "/", 0) != 0) return false;
  if (!fs::is_directory(real_cwd, ec)) return false;
  return !crosses_nested_checkout(real_cwd, real_repo);
}

}  // namespace

std::optional<fs::path> ClaudeAgentAdapter::resolve_session_file(const fs::path& repo_root,
                                                                 const std::optional<std::string>& session_id) const {
  const std::vector<fs::path> candidates = claude_candidate_project_dirs(repo_root);
  if (candidates.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path real_repo = fs::canonical(repo_root, ec);
  if (ec) return std::nullopt;
  const std::string repo_key = claude_project_key(real_repo.string());

  if (session_id) {
    // The id becomes part of a file name below, so it must be a UUID in full before any path is
    // built from it.
    if (!claude_uuid_re().full_match(*session_id)) {
      core::debug("claude_agent", "Rejecting non-UUID session_id: " + core::cp_prefix(*session_id, 50));
      return std::nullopt;
    }
    // An explicit id is looked up by file name alone; the recorded working folder is not checked.
    // The first candidate folder holding the file wins.
    for (const fs::path& folder : candidates) {
      const fs::path file = core::safe_join(folder, *session_id + ".jsonl");
      if (fs::is_regular_file(file, ec)) return file;
    }
    return std::nullopt;
  }

  std::vector<std::pair<fs::file_time_type, fs::path>> sessions;
  for (const fs::path& folder : candidates) {
    std::error_code list_ec;
    for (fs::directory_iterator it(folder, list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
      const fs::path& file = it->path();
      if (file.extension() != ".jsonl" || !claude_uuid_re().full_match(file.stem().string())) continue;
      std::error_code time_ec;
      const fs::file_time_type mtime = fs::last_write_time(file, time_ec);
      // A file whose time cannot be read, for instance because it vanished after the listing, is
      // left out of the ranking.
      if (!time_ec) sessions.emplace_back(mtime, file);
    }
  }
  // Newest first; the stable sort keeps files with equal times in the order they were listed.
  std::stable_sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Verification opens each transcript, so only the newest few are tried. An older matching
  // session beyond the limit is not found without its explicit id.
  const std::size_t verified = std::min(sessions.size(), MAX_SESSIONS_VERIFIED);
  for (std::size_t i = 0; i < verified; ++i) {
    const fs::path& file = sessions[i].second;
    // Candidates from all matching folders are ranked together, so the exact match is worked out
    // for each file from its parent folder.
    const bool exact_dir = claude_project_key(file.parent_path().filename().string()) == repo_key;
    if (session_belongs(file, real_repo.string(), exact_dir)) return file;
  }
  if (sessions.size() > MAX_SESSIONS_VERIFIED) {
    core::debug("claude_agent", "No session verified in the " + std::to_string(MAX_SESSIONS_VERIFIED) + " newest of " +
                                    std::to_string(sessions.size()) + " candidates for " + repo_root.string());
  }
  return std::nullopt;
}

std::optional<std::string> ClaudeAgentAdapter::session_id_impl(const fs::path& repo_root) const {
  const auto file = resolve_session_file(repo_root, std::nullopt);
  if (!file) return std::nullopt;
  // The file name without ".jsonl" is the session id; resolve_session_file has already matched it
  // against the UUID pattern.
  return file->stem().string();
}

}  // namespace tolvek::agents
