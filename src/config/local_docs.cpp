/*
 * Decides whether a configured docs path may be read, and reads single files from it as text.
 * resolve follows links and records the roots the path is judged by; read_text takes such roots
 * and judges each file again. A refusal or failure is returned as a reason in words, and an empty
 * reason means there is none.
 */
#include "config/local_docs.hpp"

#include <string_view>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tolvek::config::local_docs {

namespace {

// The folder with its links followed, or nullopt when it cannot be resolved.
std::optional<fs::path> resolved_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  return real;
}

// The components of `target` below `base`; nullopt when it is not inside `base`.
std::optional<fs::path> below(const fs::path& base, const fs::path& target) {
  if (!core::is_within(base, target)) return std::nullopt;
  return target.lexically_relative(base);
}

bool under_system_folder(const fs::path& target) {
  for (std::string_view top : {"/proc", "/sys", "/dev"}) {
    if (core::is_within(fs::path(top), target)) return true;
  }
  return false;
}

}  // namespace

// `target` must already have its links resolved, as it is compared by its path alone. The
// repository is tried before the home folder, so with a repository at /home/u/work the file
// /home/u/work/.github/a.md is accepted, while /home/u/.cache/a.md is refused as hidden.
std::string why_refused(const fs::path& target, const DocsRoots& roots) {
  if (under_system_folder(target)) return "it leads to a system file (/proc, /sys, /dev)";
  if (roots.repo_root) {
    if (const auto root = resolved_folder(*roots.repo_root)) {
      if (const auto inside = below(*root, target)) {
        for (const auto& part : *inside) {
          if (part == ".git") return "it leads into the repository's .git folder";
        }
        return "";
      }
    }
  }
  if (!roots.home_allowed) return "a relative docs path leads outside the repository";
  // A home of "/" is passed over, since every path would lie inside it.
  if (const auto real_home = resolved_folder(roots.home); real_home && *real_home != fs::path("/")) {
    if (const auto inside = below(*real_home, target)) {
      for (const auto& part : *inside) {
        if (part.string().starts_with(".")) return "it leads into a hidden folder or file of your home";
      }
      return "";
    }
  }
  return "it leads outside both the repository and your home folder";
}

DocsTarget resolve(const fs::path& configured, const std::optional<fs::path>& repo_root, const fs::path& home) {
  DocsTarget target;
  // Only a path configured as absolute may lead into the home folder; a relative one is confined
  // to the repository.
  target.roots = {repo_root, home, configured.is_absolute()};
  fs::path path = configured;
  if (path.is_relative() && repo_root) path = *repo_root / path;
  std::error_code ec;
  target.path = fs::canonical(path, ec);
  if (ec) {
    // A path that cannot be resolved keeps its unresolved form and returns before any refusal is
    // worked out.
    target.path = path;
    return target;
  }
  target.exists = true;
  target.refused = why_refused(target.path, target.roots);
  return target;
}

DocsText read_text(const fs::path& file, const DocsRoots& roots) {
  DocsText docs;
  std::error_code ec;
  // The file is resolved anew because a link inside an accepted folder can lead elsewhere; the
  // check and the read then use the same resolved path.
  const fs::path real = fs::canonical(file, ec);
  if (ec) {
    docs.problem = "it cannot be resolved: " + ec.message();
    return docs;
  }
  if (docs.problem = why_refused(real, roots); !docs.problem.empty()) return docs;
  core::FileRead read = core::read_regular(real, core::DOCUMENT_READ_LIMIT);
  if (!read.ok()) {
    docs.problem = "it " + read.reason;
    return docs;
  }
  // A NUL byte is valid UTF-8, so it needs a test of its own.
  if (read.bytes.find('\0') != std::string::npos || !core::is_valid_utf8(read.bytes)) {
    docs.problem = "it is not a text file";
    return docs;
  }
  docs.text = core::normalize_newlines(read.bytes);
  return docs;
}

}  // namespace tolvek::config::local_docs
