#pragma once
// File primitives: reads that never throw, the one atomic-write helper, checked path joins.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/unique_fd.hpp"

namespace tolvek::core {

namespace fs = std::filesystem;

// Size limits for reads, by what the file is for. A file a repository can place is read with
// the smallest limit that fits its purpose, so a hostile one costs little.
inline constexpr std::size_t CONFIG_READ_LIMIT = std::size_t{1} << 20;     // hand-written settings
inline constexpr std::size_t RECORD_READ_LIMIT = std::size_t{4} << 20;     // state, pointer, pid files
inline constexpr std::size_t DOCUMENT_READ_LIMIT = std::size_t{16} << 20;  // cached documents, markdown
inline constexpr std::size_t LOG_READ_LIMIT = std::size_t{64} << 20;       // append-only logs

// Why a read gave no content.
enum class ReadFault {
  missing,      // no such file (or a folder on the way is missing)
  no_access,    // permission denied, a link loop, a name too long
  not_regular,  // a folder, FIFO, device, socket: never read, so never blocks
  too_large,    // over the caller's limit: nothing of it is returned
  io_error,     // the read itself failed
  linked,       // reached through a symbolic link where none may be (read_workspace_file)
};

// The outcome of read_regular: the bytes, or the fault and a reason that reads after the
// file's name ("is a FIFO, not a regular file", "cannot be opened: Permission denied").
struct FileRead {
  std::string bytes;
  std::optional<ReadFault> fault;
  std::string reason;
  bool ok() const { return !fault.has_value(); }
  bool missing() const { return fault == ReadFault::missing; }
};

// The one way to read a file: opened without blocking (O_NONBLOCK, O_NOCTTY, following links),
// its type checked on the open descriptor, and read only when it is a regular file of at most
// `limit` bytes. A FIFO, terminal or device (also behind a link) is refused without waiting,
// and a file that grows past `limit` while read is refused, never truncated.
[[nodiscard]] FileRead read_regular(const fs::path& path, std::size_t limit);

// The system's text for an errno value.
std::string errno_text(int err);

// The one way to read a file the tool keeps in a repository (a synced cache, a record) that a
// cloned repository may have placed: read_regular, but refused as `linked` when the file or a
// folder on the way down from `root` is a symbolic link, so that a planted link never shows a
// file from elsewhere (`root` itself is trusted).
[[nodiscard]] FileRead read_workspace_file(const fs::path& root, const fs::path& path, std::size_t limit);

// Shorthands over read_regular for callers that only need "unreadable": nullopt on any fault.
// Whole file as raw bytes.
[[nodiscard]] std::optional<std::string> read_file(const fs::path& path, std::size_t limit = DOCUMENT_READ_LIMIT);
// Whole file as UTF-8 text (bad bytes replaced, CRLF/CR turned into LF).
[[nodiscard]] std::optional<std::string> read_text(const fs::path& path, std::size_t limit = DOCUMENT_READ_LIMIT);
// Whole file as UTF-8 text without replacement: nullopt when unreadable, throws
// std::runtime_error when the bytes are not valid UTF-8 (for loaders that must fail on that).
[[nodiscard]] std::optional<std::string> read_text_strict(const fs::path& path,
                                                          std::size_t limit = DOCUMENT_READ_LIMIT);

// Opens `path` for reading only when it is a regular file (links followed), without ever
// blocking on a FIFO or a device; an invalid holder otherwise. For streaming readers of files
// someone else can place; the same open as read_regular.
[[nodiscard]] UniqueFd open_regular_file(const fs::path& path);

struct AtomicWriteOptions {
  unsigned mode = 0644;            // final permission bits of the file
  bool keep_existing_mode = true;  // an existing target keeps its own bits (ignored when owner_only)
  bool owner_only = false;         // force 0600 whatever exists
  bool fsync = true;
  // A target that is a symbolic link is followed to the file it finally names, which is then
  // replaced atomically while the link stays. Only for the user's own files in their home (a
  // dotfile manager's links); everywhere else a link as target is refused.
  bool through_link = false;
};

// Writes through a temporary file in the same folder (created with the final mode, never
// following a link; on Linux an unnamed one, O_TMPFILE, that gets its name
// ".<name>.tolvek-tmp-<its inode number in 16 hex digits>" only when written in full), flushed,
// then renamed over the target, and the folder flushed; the temporary is removed on failure and
// the old file stays. The first write of a run into a folder sweeps the temporaries killed writes
// left there (remove_stale_temporaries), later ones do not list the folder again. A target that is a symbolic link is
// refused (the write would otherwise land where the link points, or replace the link) unless `through_link` is set; a
// folder is refused. The parent folder must exist. An owner-only write whose exact mode cannot be set goes on: the file
// was created with no more than 0600. Throws std::system_error.
void atomic_write(const fs::path& path, std::string_view content, const AtomicWriteOptions& options = {});

// Many files written as atomic_write writes each, but flushed together: write() leaves each
// content in a temporary beside its target; flush() puts every content on disk with one flush of
// the file system, renames each temporary over its target, then flushes each folder once. A
// write of thousands of files stays linear and pays for one flush, not one per file, and a crash
// still leaves every file whole, old or new. What is not flushed when the batch goes is flushed
// then (failures unreported: call flush() to see them). For files of one run, not kept pending
// for long: a temporary older than the sweep's age is another run's to remove.
class AtomicWriteBatch {
 public:
  AtomicWriteBatch();
  ~AtomicWriteBatch();
  AtomicWriteBatch(const AtomicWriteBatch&) = delete;
  AtomicWriteBatch& operator=(const AtomicWriteBatch&) = delete;

  // Checks and stages one file as atomic_write would write it (refusing a link or a folder as
  // target). Throws std::system_error; the files staged before stay staged.
  void write(const fs::path& path, std::string_view content, const AtomicWriteOptions& options = {});
  // Puts every staged file in place. A rename that fails leaves that target as it was and is
  // thrown (std::system_error) after the others are in place.
  void flush();

 private:
  struct Pending;
  std::vector<Pending> pending_;
};

// True for a name of the shape atomic_write gives its temporaries (".<name>.tolvek-tmp-<16 hex
// digits>", exactly); nothing else is ever swept.
[[nodiscard]] bool is_temporary_name(std::string_view name);

// Removes from `dir` the temporary files killed atomic_writes left (is_temporary_name, and the
// digits the number of the file's own inode, so a file that only has the name stays), once they
// are older than `min_age` and no writer holds their lock (a write still running holds it). Only
// regular files are removed; links and anything else are left. Never throws.
void remove_stale_temporaries(const fs::path& dir, std::chrono::seconds min_age);

// Appends `content` to a regular file (created with `mode`; never through a link, never to a
// FIFO or device) and returns only when all of it is written. Content that ends in a newline is
// a line: when the file's last byte is not a newline (a line torn by an older writer), a newline
// goes first so the new line is never glued onto it. A write that fails part-way is undone (the
// file cut back to its length before), so a full disk leaves no half record. The caller holds the
// file's lock: the undo would otherwise cut a concurrent writer's line. Throws std::system_error.
void append_file(const fs::path& path, std::string_view content, unsigned mode = 0644);

// Creates the folder and its parents; new folders get `mode`. Throws std::system_error.
void ensure_dir(const fs::path& dir, unsigned mode = 0755);

// A new owner-only (0700) folder in `parent`, named `prefix` and a random end. Throws
// std::system_error.
[[nodiscard]] fs::path make_private_dir(const fs::path& parent, std::string_view prefix);

// Takes the lock of a folder made by make_private_dir without waiting: held by its user while it
// works there (the holder keeps the descriptor), let go when that process ends, even when killed.
// An invalid holder when the folder is another's (locked) or is not a real folder.
[[nodiscard]] UniqueFd lock_private_dir(const fs::path& dir);

// Removes the folders `prefix`* of `parent` whose user is gone: real folders (never a link) older
// than `min_age` whose lock nobody holds, as a killed run leaves them. Never throws.
void remove_abandoned_private_dirs(const fs::path& parent, std::string_view prefix, std::chrono::seconds min_age);

// A folder (not a link to one) open to group or others becomes owner-only (0700). For folders
// that hold the user's secrets; failures are ignored.
void narrow_folder_to_owner(const fs::path& dir) noexcept;

// base / component after checking that component is one safe name (see core::UnsafePathError; names
// over 255 bytes are refused too).
fs::path safe_join(const fs::path& base, std::string_view component);
bool is_safe_component(std::string_view component);
// True when `path` (after lexical normalisation) lies inside `base`.
bool is_within(const fs::path& base, const fs::path& path);
// `path` with its links resolved as far as it exists, or only normalised when that fails.
fs::path canonical_or_normal(const fs::path& path);
// True when any existing component below `base` down to `path` is a symbolic link, or when
// `path` does not lie within `base` at all. `base` itself is trusted.
[[nodiscard]] bool crosses_symlink(const fs::path& base, const fs::path& path);

// `root`/`relative` as a real path inside `root`, resolving links that stay inside; throws
// core::Failure when a link on the way leads out, or into a git folder (core::git_folders, or a
// ".git" further down) that `relative` does not name itself: what the tool writes or removes for
// an agent never lands in git's own files. `root` itself is trusted.
fs::path resolve_in_workspace(const fs::path& root, const fs::path& relative);
// `path` when it lies inside `root` and neither it nor a folder on the way down to it is a
// symbolic link; throws core::Failure otherwise. For the files the tool keeps among a repository's
// own (loop state, session pointers, ledgers), where a clone may have placed links: nothing is
// written, locked or removed through one. `root` itself is trusted.
fs::path unlinked_in_workspace(const fs::path& root, const fs::path& path);
// After `file` was deleted: removes the folders above it that are left empty, nearest first, up to
// but never including `root` (both compared with links resolved). Best effort: stops at the first
// folder that holds anything or cannot be removed.
void remove_emptied_folders(const fs::path& file, const fs::path& root) noexcept;

namespace detail {
// Tests stand in for fchmod(2) to see a failing mode change; nullptr restores it.
using ModeSetter = int (*)(int fd, unsigned mode);
void set_mode_setter(ModeSetter setter);
}  // namespace detail

// $HOME, else the password database entry.
fs::path home_dir();
// True when `folder` is the user's home folder itself (the same folder, however it is named).
bool is_home_folder(const fs::path& folder);

}  // namespace tolvek::core
