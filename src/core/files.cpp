#include "core/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "core/crypto.hpp"
#include "core/repo_root.hpp"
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

// atomic_write names its temporaries ".<name>.tolvek-tmp-<16 hex digits>", the digits the number
// of the temporary's own inode: a shape no user's file is likely to have, and a number that only
// the file the tool made there carries. The sweep checks both and removes nothing else, so a
// file that merely has the name (one a repository tracks, checked out as a new inode) stays.
constexpr std::string_view kTemporaryMarker = ".tolvek-tmp-";
constexpr std::size_t kTemporaryDigits = 16;

std::string inode_digits(std::uint64_t inode) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits(kTemporaryDigits, '0');
  for (std::size_t i = kTemporaryDigits; i-- > 0; inode >>= 4) digits[i] = kHex[inode & 0xF];
  return digits;
}

// The temporary name beside `path` that ends in `digits` (its inode's, or random ones until it is known).
std::string temporary_name(const fs::path& path, std::string_view digits) {
  return "." + path.filename().string().substr(0, 200) + std::string(kTemporaryMarker) + std::string(digits);
}

// True when `name` is the temporary name of the file with inode number `inode`.
bool names_own_inode(std::string_view name, std::uint64_t inode) {
  return name.size() > kTemporaryDigits && name.substr(name.size() - kTemporaryDigits) == inode_digits(inode);
}

}  // namespace

std::string errno_text(int err) { return std::generic_category().message(err); }

namespace {

const char* file_type_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

FileRead read_failure(ReadFault fault, std::string reason) {
  FileRead r;
  r.fault = fault;
  r.reason = std::move(reason);
  return r;
}

// The open descriptor of a regular file, or the fault in `failure`. O_NONBLOCK: opening a FIFO
// for reading would otherwise wait for a writer; O_NOCTTY: a terminal never becomes ours.
UniqueFd open_regular(const fs::path& path, FileRead& failure, struct stat& st, int extra_flags = 0) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags));
  if (!fd) {
    const int err = errno;
    if (err == ELOOP && (extra_flags & O_NOFOLLOW) != 0) {
      failure = read_failure(ReadFault::linked, "is a symbolic link");
    } else if (err == ENOENT || err == ENOTDIR) {
      failure = read_failure(ReadFault::missing, "does not exist");
    } else {
      failure = read_failure(err == ENXIO ? ReadFault::not_regular : ReadFault::no_access,
                             "cannot be opened: " + errno_text(err));
    }
    return fd;
  }
  if (::fstat(fd.get(), &st) != 0) {
    failure = read_failure(ReadFault::io_error, "cannot be read: " + errno_text(errno));
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    failure =
        read_failure(ReadFault::not_regular, std::string("is ") + file_type_name(st.st_mode) + ", not a regular file");
    return UniqueFd();
  }
  return fd;
}

}  // namespace

UniqueFd open_regular_file(const fs::path& path) {
  FileRead ignored;
  struct stat st {};
  return open_regular(path, ignored, st);
}

namespace {

FileRead read_opened(const fs::path& path, std::size_t limit, int extra_flags) {
  FileRead r;
  struct stat st {};
  const UniqueFd fd = open_regular(path, r, st, extra_flags);
  if (!fd) return r;
  const auto too_large = [&] {
    return read_failure(ReadFault::too_large, "is larger than " + std::to_string(limit) + " bytes");
  };
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > limit) return too_large();
  // Some regular files (under /proc) report size 0 yet have content, and a file may grow while
  // it is read: the limit is kept while reading, not only from fstat.
  if (st.st_size > 0) r.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failure(ReadFault::io_error, "cannot be read: " + errno_text(errno));
    }
    if (n == 0) break;
    if (r.bytes.size() + static_cast<std::size_t>(n) > limit) return too_large();
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

}  // namespace

FileRead read_regular(const fs::path& path, std::size_t limit) { return read_opened(path, limit, 0); }

FileRead read_workspace_file(const fs::path& root, const fs::path& path, std::size_t limit) {
  if (crosses_symlink(root, path)) return read_failure(ReadFault::linked, "is reached through a symbolic link");
  // The last name is opened without following, so a link put there after the check is refused too.
  return read_opened(path, limit, O_NOFOLLOW);
}

std::optional<std::string> read_file(const fs::path& path, std::size_t limit) {
  FileRead r = read_regular(path, limit);
  if (!r.ok()) return std::nullopt;
  return std::move(r.bytes);
}

std::optional<std::string> read_text(const fs::path& path, std::size_t limit) {
  auto bytes = read_file(path, limit);
  if (!bytes) return std::nullopt;
  return normalize_newlines(to_valid_utf8(*bytes));
}

std::optional<std::string> read_text_strict(const fs::path& path, std::size_t limit) {
  auto bytes = read_file(path, limit);
  if (!bytes) return std::nullopt;
  if (!is_valid_utf8(*bytes)) throw std::runtime_error(path.string() + ": not valid UTF-8");
  return normalize_newlines(*bytes);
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

namespace {

// A temporary younger than this may belong to a write whose lock is not taken yet or already let
// go (the instants around creation and rename); older and unlocked, its writer is gone.
constexpr std::chrono::seconds kStaleTemporaryAge{30};

// True when this side got the temporary's lock: atomic_write holds it while writing, so a
// temporary locked elsewhere is a write still running.
bool lock_without_waiting(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// The content written to `fd`, flushed when `flush` says, with its final mode.
void fill_temporary(int fd, std::string_view content, unsigned mode, const AtomicWriteOptions& options, bool flush,
                    const std::string& target) {
  write_all(fd, content, "cannot write " + target);
  if (flush && ::fsync(fd) != 0) throw_errno(errno, "cannot flush " + target);
  // The creation mode went through the umask; set the exact bits.
  if (set_file_mode(fd, mode) != 0 && !options.owner_only) throw_errno(errno, "cannot set the mode of " + target);
}

// Linux: an unnamed file in `dir` (O_TMPFILE), so a write killed before its end leaves nothing
// behind; it gets a temporary name only at the end, for the rename. An invalid holder where the
// file system cannot make one. (Elsewhere, and on Windows, the named temporary serves.)
UniqueFd open_unnamed(const fs::path& dir, unsigned mode) {
#ifdef O_TMPFILE
  return UniqueFd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
#else
  return UniqueFd();
#endif
}

// Gives the unnamed file `fd` its temporary name beside `path`; nullopt when it cannot be linked
// (no /proc, or the name is taken), with nothing created.
std::optional<fs::path> link_unnamed(int fd, const fs::path& dir, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  fs::path temp = dir / temporary_name(path, inode_digits(st.st_ino));
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return temp;
  return std::nullopt;
}

// A temporary created under a name picked before its inode was known, renamed to the name its
// inode gives; under the first name when that cannot be (the sweep then never takes it).
fs::path name_by_inode(int fd, const fs::path& created, const fs::path& dir, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return created;
  const fs::path temp = dir / temporary_name(path, inode_digits(st.st_ino));
  if (::renameat2(AT_FDCWD, created.c_str(), AT_FDCWD, temp.c_str(), RENAME_NOREPLACE) != 0) return created;
  return temp;
}

// The folders this process has swept: one listing per folder and run keeps a run of many writes
// into one folder linear. A temporary a killed run left is gone at the next run's first write.
void sweep_folder_once(const fs::path& dir) {
  static std::mutex guard;
  static std::set<std::string> swept;
  {
    const std::lock_guard<std::mutex> lock(guard);
    if (!swept.insert(dir.lexically_normal().string()).second) return;
  }
  remove_stale_temporaries(dir, kStaleTemporaryAge);
}

void flush_folder(const fs::path& dir) {
  // The new names are in place; a folder that cannot be flushed (some file systems refuse) does
  // not undo the writes.
  const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
}

// A temporary written in full beside the file it is to replace.
struct Staged {
  fs::path temp;
  fs::path path;
  fs::path dir;
};

// atomic_write up to the rename: the content in a named temporary beside the target, flushed
// when `flush` says.
Staged stage_temporary(const fs::path& named, std::string_view content, const AtomicWriteOptions& options, bool flush) {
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
  sweep_folder_once(dir);

  fs::path temp;
  UniqueFd guard = open_unnamed(dir, mode);
  if (guard) {
    ::flock(guard.get(), LOCK_EX);
    fill_temporary(guard.get(), content, mode, options, flush, target);
    const std::optional<fs::path> linked = link_unnamed(guard.get(), dir, path);
    if (linked) {
      temp = *linked;
    } else {
      guard.reset();  // no /proc: written again under a name
    }
  }
  if (!guard) {
    for (int attempt = 0; attempt < 8 && !guard; ++attempt) {
      temp = dir / temporary_name(path, random_hex(kTemporaryDigits / 2));
      guard = UniqueFd(::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!guard && errno != EEXIST) throw_errno(errno, "cannot create a temporary file beside " + target);
    }
    if (!guard) throw_errno(EEXIST, "cannot create a temporary file beside " + target);
    // Held while written, so a sweep by another writer of the same file leaves it alone.
    ::flock(guard.get(), LOCK_EX);
    temp = name_by_inode(guard.get(), temp, dir, path);
    try {
      fill_temporary(guard.get(), content, mode, options, flush, target);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }

  if (::close(guard.release()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw_errno(err, "cannot write " + target);
  }
  return {temp, path, dir};
}

// The temporary renamed over its target; removed when that fails, and the target stays as it was.
void put_in_place(const Staged& staged) {
  if (::rename(staged.temp.c_str(), staged.path.c_str()) != 0) {
    const int err = errno;
    ::unlink(staged.temp.c_str());
    throw_errno(err, "cannot replace " + staged.path.string());
  }
}

// Every temporary's content in `dirs` on disk at once: one flush of each file system they lie on,
// rather than one per file.
void flush_contents(const std::vector<fs::path>& dirs) {
  std::set<dev_t> flushed;
  for (const fs::path& dir : dirs) {
    const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0) {
      ::sync();
      return;
    }
    if (flushed.insert(st.st_dev).second && ::syncfs(folder.get()) != 0) ::sync();
  }
}

}  // namespace

void atomic_write(const fs::path& path, std::string_view content, const AtomicWriteOptions& options) {
  const Staged staged = stage_temporary(path, content, options, options.fsync);
  put_in_place(staged);
  if (options.fsync) flush_folder(staged.dir);
}

struct AtomicWriteBatch::Pending {
  fs::path temp;
  fs::path path;
  fs::path dir;
  bool fsync = true;
  Staged staged() const { return {temp, path, dir}; }
};

AtomicWriteBatch::AtomicWriteBatch() = default;

AtomicWriteBatch::~AtomicWriteBatch() {
  try {
    flush();
  } catch (...) {
    // A failure shown to nobody: flush() is called where it can be reported.
  }
}

void AtomicWriteBatch::write(const fs::path& path, std::string_view content, const AtomicWriteOptions& options) {
  Staged staged = stage_temporary(path, content, options, false);
  pending_.push_back({std::move(staged.temp), std::move(staged.path), std::move(staged.dir), options.fsync});
}

void AtomicWriteBatch::flush() {
  std::vector<Pending> pending = std::move(pending_);
  pending_.clear();
  std::vector<fs::path> folders;
  for (const Pending& p : pending) {
    if (p.fsync) folders.push_back(p.dir);
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  flush_contents(folders);
  std::exception_ptr first_failure;
  for (const Pending& p : pending) {
    try {
      put_in_place(p.staged());
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  for (const fs::path& dir : folders) flush_folder(dir);
  if (first_failure) std::rethrow_exception(first_failure);
}

fs::path make_private_dir(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw_errno(errno, "cannot create a folder in " + parent.string());
  return pattern;
}

bool is_temporary_name(std::string_view name) {
  const std::size_t marker = name.rfind(kTemporaryMarker);
  if (marker == std::string_view::npos || marker < 2 || name.front() != '.') return false;
  const std::string_view digits = name.substr(marker + kTemporaryMarker.size());
  return digits.size() == kTemporaryDigits && is_lower_hex(digits);
}

UniqueFd lock_private_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || !lock_without_waiting(fd.get())) return UniqueFd();
  return fd;
}

void remove_abandoned_private_dirs(const fs::path& parent, std::string_view prefix, std::chrono::seconds min_age) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> abandoned;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_directory(entry_ec)) continue;
    const auto modified = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec || now - modified < min_age) continue;
    abandoned.push_back(it->path());
  }
  for (const fs::path& dir : abandoned) {
    // Held while removed, so a run that finds it the same instant leaves it alone too.
    const UniqueFd held = lock_private_dir(dir);
    if (!held) continue;
    std::error_code remove_ec;
    fs::remove_all(dir, remove_ec);
  }
}

void remove_stale_temporaries(const fs::path& dir, std::chrono::seconds min_age) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_temporary_name(it->path().filename().string())) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto modified = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec || now - modified < min_age) continue;
    // Never through a link, never blocking; removed only while this side holds its lock and the
    // name still names the file locked.
    UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !names_own_inode(it->path().filename().string(), opened.st_ino) || !lock_without_waiting(fd.get())) {
      continue;
    }
    struct stat named {};
    if (::lstat(it->path().c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      continue;
    }
    ::unlink(it->path().c_str());
  }
}

void append_file(const fs::path& path, std::string_view content, unsigned mode) {
  const std::string what = "cannot append to " + path.string();
  // Read access is for the last byte; O_NONBLOCK keeps a FIFO from stalling the open.
  UniqueFd guard(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        mode & 07777u));
  if (!guard) throw_errno(errno, what);
  const int fd = guard.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno(errno, what);
  if (!S_ISREG(st.st_mode)) throw_errno(EINVAL, what + ": not a regular file");
  const off_t before = st.st_size;

  std::string record;
  if (before > 0 && !content.empty() && content.back() == '\n') {
    char last = '\n';
    errno = 0;
    if (::pread(fd, &last, 1, before - 1) != 1) throw_errno(errno != 0 ? errno : EIO, what);
    if (last != '\n') record.push_back('\n');
  }
  record.append(content);
  try {
    write_all(fd, record, what);
  } catch (...) {
    // Ignored: the write's own error is the one to report, and a failed cut leaves what the
    // write left.
    [[maybe_unused]] const int cut = ::ftruncate(fd, before);
    throw;
  }
  if (::close(guard.release()) != 0) throw_errno(errno, what);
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

void narrow_folder_to_owner(const fs::path& dir) noexcept {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return;
  ::chmod(dir.c_str(), 0700);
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
    throw core::UnsafePathError("unsafe path component: '" + shown + "'");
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

fs::path canonical_or_normal(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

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

namespace {

bool names_a_git_folder(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".git"; });
}

// The git folder that `real`, where the caller's path `full` leads with its links followed, lies
// in, when `full` itself does not name it: one of the workspace's own (git_folders), or any
// ".git" below the workspace (a nested repository's or a submodule's).
std::optional<fs::path> git_folder_reached(const fs::path& root, const fs::path& real_root, const fs::path& full,
                                           const fs::path& real) {
  for (const fs::path& folder : git_folders(root)) {
    const fs::path real_folder = canonical_or_normal(folder);
    if (is_within(real_folder, real) && !is_within(folder, full) && !is_within(real_folder, full)) return folder;
  }
  if (names_a_git_folder(full.lexically_relative(root))) return std::nullopt;
  fs::path folder = real_root;
  for (const fs::path& part : real.lexically_relative(real_root)) {
    folder /= part;
    if (part == ".git") return folder;
  }
  return std::nullopt;
}

}  // namespace

fs::path resolve_in_workspace(const fs::path& root, const fs::path& relative) {
  const fs::path full = relative.is_absolute() ? relative : root / relative;
  if (!crosses_symlink(root, full)) return full;
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  std::error_code ec_full;
  const fs::path real = fs::weakly_canonical(full, ec_full);
  if (ec || ec_full || !is_within(real_root, real)) {
    throw core::Failure("refusing to write " + full.string() + ": a symbolic link leads out of " + root.string());
  }
  if (const std::optional<fs::path> folder = git_folder_reached(root, real_root, full, real)) {
    throw core::Failure("refusing to write " + full.string() + ": a symbolic link leads into the git folder " +
                        folder->string());
  }
  return real;
}

fs::path unlinked_in_workspace(const fs::path& root, const fs::path& path) {
  const fs::path full = path.is_absolute() ? path : root / path;
  if (crosses_symlink(root, full)) {
    throw core::Failure("refusing to write " + full.string() + ": a symbolic link lies on the way from " +
                        root.string());
  }
  return full;
}

void remove_emptied_folders(const fs::path& file, const fs::path& root) noexcept {
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return;
  fs::path folder = fs::weakly_canonical(file.parent_path(), ec);
  if (ec) return;
  while (folder != real_root && is_within(real_root, folder)) {
    if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec)) return;
    folder = folder.parent_path();
  }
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

bool is_home_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::path home = home_dir();
  return !home.empty() && fs::equivalent(folder, home, ec);
}

}  // namespace tolvek::core
