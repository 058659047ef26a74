#include "config/gitignore.hpp"

#include <string>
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

}  // namespace tolvek::config
