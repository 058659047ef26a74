#include "config/gitignore.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tolvek::config {

namespace fs = std::filesystem;

bool ensure_gitignore(const fs::path& workspace, std::span<const std::string_view> entries) {
  const fs::path file = workspace / ".gitignore";
  core::FileRead existing = core::read_regular(file, core::DOCUMENT_READ_LIMIT);
  // A .gitignore that cannot be read is left alone rather than replaced by the entries alone.
  if (!existing.ok() && !existing.missing()) return false;
  std::string content = std::move(existing.bytes);
  const std::string eol = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";

  std::vector<std::string> present;
  for (const auto& line : core::split(content, "\n")) {
    std::string trimmed = core::strip(line);
    if (!trimmed.empty() && trimmed[0] == '/') trimmed.erase(0, 1);
    present.push_back(trimmed);
  }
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

  std::string added;
  for (const auto& entry : entries) {
    if (entry.empty() || has(entry)) continue;
    added.append(entry).append(eol);
    present.emplace_back(entry);
  }
  if (added.empty()) return false;
  if (!content.empty() && content.back() != '\n' && content.back() != '\r') content += eol;
  content += added;
  core::atomic_write(file, content);
  return true;
}

bool remove_gitignore_entries(const fs::path& workspace, std::span<const std::string_view> entries) {
  const fs::path file = core::resolve_in_workspace(workspace, ".gitignore");
  core::FileRead existing = core::read_regular(file, core::DOCUMENT_READ_LIMIT);
  if (!existing.ok()) return false;
  std::string kept;
  for (const std::string& line : core::splitlines(existing.bytes, true)) {
    std::string bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
    bool own = false;
    for (const auto& entry : entries) own = own || (!entry.empty() && bare == entry);
    if (!own) kept += line;
  }
  if (kept == existing.bytes) return false;
  if (core::strip(kept).empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw std::system_error(ec, "cannot remove " + file.string());
  } else {
    core::atomic_write(file, kept);
  }
  return true;
}

}  // namespace tolvek::config
