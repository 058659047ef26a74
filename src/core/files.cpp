#include "core/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace tolvek::core {

namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

void write_all(int fd, std::string_view data, const std::string& what) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, what);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

fs::path folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  UniqueFd guard(fd);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return normalize_newlines(to_valid_utf8(*bytes));
}

std::optional<std::string> read_text_strict(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  if (!is_valid_utf8(*bytes)) throw std::runtime_error(path.string() + ": not valid UTF-8");
  return normalize_newlines(*bytes);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd open_regular_file(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}

std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  const UniqueFd fd = open_regular_file(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> read_regular_text(const fs::path& path, std::size_t max_bytes) {
  auto bytes = read_regular_file(path, max_bytes);
  if (!bytes) return std::nullopt;
  return normalize_newlines(to_valid_utf8(*bytes));
}


namespace {

detail::ModeSetter g_mode_setter = nullptr;

int set_file_mode(int fd, unsigned mode) {
  if (g_mode_setter) return g_mode_setter(fd, mode);
  return ::fchmod(fd, static_cast<mode_t>(mode));
}

// The path a chain of symbolic links ends at (a relative link is read from its own folder); the
// path itself when it is no link. A chain longer than the system's limit is refused.
fs::path final_link_target(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    const fs::path next = fs::read_symlink(current, ec);
    if (ec) throw std::system_error(ec, "cannot read symbolic link " + current.string());
    current = next.is_absolute() ? next : folder_of(current) / next;
  }
  throw std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                          "cannot write " + path.string());
}

}  // namespace

namespace detail {
void set_mode_setter(ModeSetter setter) { g_mode_setter = setter; }
}  // namespace detail

void atomic_write(const fs::path& named, std::string_view content, const AtomicWriteOptions& options) {
  const fs::path path = options.through_link ? final_link_target(named) : named;
  const std::string target = path.string();
  unsigned mode = options.owner_only ? 0600u : (options.mode & 07777u);

  // A link as target is refused: replacing it would either write through it to a place the
  // caller never named, or silently turn the link into a file.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) throw_errno(ELOOP, "refusing to replace symbolic link " + target);
    if (S_ISDIR(st.st_mode)) throw_errno(EISDIR, "cannot write " + target);
    if (options.keep_existing_mode && !options.owner_only) mode = st.st_mode & 07777u;
  } else if (errno != ENOENT) {
    throw_errno(errno, "cannot write " + target);
  }

  const fs::path dir = folder_of(path);
  const std::string base = path.filename().string();
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = dir / ("." + base.substr(0, 200) + ".tmp-" + random_hex(8));
    fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) throw_errno(errno, "cannot create a temporary file beside " + target);
  }
  if (fd < 0) throw_errno(EEXIST, "cannot create a temporary file beside " + target);

  UniqueFd guard(fd);
  try {
    write_all(fd, content, "cannot write " + target);
    if (options.fsync && ::fsync(fd) != 0) throw_errno(errno, "cannot flush " + target);
    // The creation mode went through the umask; set the exact bits.
    if (set_file_mode(fd, mode) != 0 && !options.owner_only) throw_errno(errno, "cannot set the mode of " + target);
    if (::close(guard.release()) != 0) throw_errno(errno, "cannot write " + target);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw_errno(errno, "cannot replace " + target);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }

  if (options.fsync) {
    // The new name is in place; a folder that cannot be flushed (some file systems refuse)
    // does not undo the write.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
}

void append_file(const fs::path& path, std::string_view content, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode & 07777u);
  if (fd < 0) throw_errno(errno, "cannot append to " + path.string());
  UniqueFd guard(fd);
  write_all(fd, content, "cannot append to " + path.string());
  if (::close(guard.release()) != 0) throw_errno(errno, "cannot append to " + path.string());
}

void ensure_dir(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return;
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), mode & 07777u) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == EEXIST) err = ENOTDIR;
    throw_errno(err, "cannot create folder " + current.string());
  }
}

bool is_safe_component(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  if (component.size() > 255) return false;
  return component.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

fs::path safe_join(const fs::path& base, std::string_view component) {
  if (!is_safe_component(component)) {
    std::string shown(component.substr(0, 80));
    for (char& c : shown) {
      if (c == '\0') c = '?';
    }
    throw UnsafePathError("unsafe path component: '" + shown + "'");
  }
  return base / fs::path(std::string(component));
}

namespace {

// Components of a lexically normal path, without the empty one a trailing slash leaves.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p.lexically_normal()) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

bool is_within(const fs::path& base, const fs::path& path) {
  const fs::path full = path.is_absolute() ? path : base / path;
  auto b = components(base);
  auto p = components(full);
  if (p.size() < b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] != p[i]) return false;
  }
  for (std::size_t i = b.size(); i < p.size(); ++i) {
    if (p[i] == "..") return false;
  }
  return true;
}

bool crosses_symlink(const fs::path& base, const fs::path& path) {
  const fs::path full = (path.is_absolute() ? path : base / path).lexically_normal();
  if (!is_within(base, full)) return true;
  fs::path current = base.lexically_normal();
  const auto rel = full.lexically_relative(current);
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    current /= part;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) return false;  // nothing exists further down
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

fs::path resolve_in_workspace(const fs::path& root, const fs::path& relative) {
  const fs::path full = relative.is_absolute() ? relative : root / relative;
  if (!crosses_symlink(root, full)) return full;
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  std::error_code ec_full;
  const fs::path real = fs::weakly_canonical(full, ec_full);
  if (ec || ec_full || !is_within(real_root, real)) {
    throw OutsideWorkspaceError("refusing to write " + full.string() + ": a symbolic link leads out of " +
                                root.string());
  }
  return real;
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
    return fs::path(result->pw_dir);
  }
  return fs::path("/");
}

}  // namespace tolvek::core
