/*
 * Adds lines to a workspace's .gitignore and later takes the same lines out again, leaving the
 * rest of the file byte for byte. The list returned by ensure_gitignore is what
 * remove_gitignore_entries expects, so a caller must keep it between the two calls. Both replace
 * the file through an atomic write, and only when something changes.
 */
#include "config/gitignore.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tolvek::config {

namespace fs = std::filesystem;

std::vector<std::string> ensure_gitignore(const fs::path& workspace, std::span<const std::string_view> entries) {
  const fs::path file = workspace / ".gitignore";
  core::FileRead existing = core::read_regular(file, core::DOCUMENT_READ_LIMIT);
  // A .gitignore that cannot be read is left alone rather than replaced by the entries alone.
  if (!existing.ok() && !existing.missing()) return {};
  std::string content = std::move(existing.bytes);
  const std::string eol = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";

  std::vector<std::string> present;
  // Splitting at "\n" leaves a "\r" on each line of a CRLF file; strip takes it off, so such lines
  // still match.
  for (const auto& line : core::split(content, "\n")) {
    std::string trimmed = core::strip(line);
    if (!trimmed.empty() && trimmed[0] == '/') trimmed.erase(0, 1);
    present.push_back(trimmed);
  }
  // Leading and trailing slashes do not count: the entry ".tolvek/state/" is already present when
  // the file says "/.tolvek/state".
  auto has = [&](std::string_view entry) {
    std::string bare(entry);
    if (!bare.empty() && bare[0] == '/') bare.erase(0, 1);
    std::string without_slash = bare;
    while (!without_slash.empty() && without_slash.back() == '/') without_slash.pop_back();
    for (const auto& line : present) {
      if (line == bare || line == without_slash || line == without_slash + "/") return true;
    }
    return false;
  };

  std::vector<std::string> added;
  for (const auto& entry : entries) {
    if (entry.empty() || has(entry)) continue;
    added.emplace_back(entry);
    present.emplace_back(entry);
  }
  if (added.empty()) return {};
  // An unfinished last line is ended first, or "node_modules" and the first entry would merge into
  // one pattern.
  if (!content.empty() && content.back() != '\n' && content.back() != '\r') content += eol;
  for (const std::string& line : added) content += line + eol;
  core::atomic_write(file, content);
  return added;
}

bool remove_gitignore_entries(const fs::path& workspace, const std::vector<std::string>& lines,
                              bool delete_when_empty) {
  const fs::path file = core::resolve_in_workspace(workspace, ".gitignore");
  core::FileRead existing = core::read_regular(file, core::DOCUMENT_READ_LIMIT);
  if (!existing.ok()) return false;
  std::vector<std::string> file_lines = core::splitlines(existing.bytes, true);
  // These views point into the strings of `file_lines`, which must not be changed or resized while
  // they are in use.
  std::vector<std::string_view> bare_lines(file_lines.begin(), file_lines.end());
  for (std::string_view& bare : bare_lines) {
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
  }
  std::vector<bool> drop(file_lines.size(), false);
  for (const std::string& wanted : lines) {
    // The search runs from the end because added lines were appended, so a user's equal line
    // higher up survives. Each wanted line drops one match at most, and a line already dropped is
    // passed over, so a text wanted twice removes two lines.
    for (std::size_t i = file_lines.size(); i-- > 0;) {
      if (!drop[i] && !wanted.empty() && bare_lines[i] == wanted) {
        drop[i] = true;
        break;
      }
    }
  }
  std::string kept;
  for (std::size_t i = 0; i < file_lines.size(); ++i) {
    if (!drop[i]) kept += file_lines[i];
  }
  if (kept == existing.bytes) return false;
  if (delete_when_empty && core::strip(kept).empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw std::system_error(ec, "cannot remove " + file.string());
  } else {
    core::atomic_write(file, kept);
  }
  return true;
}

}  // namespace tolvek::config
