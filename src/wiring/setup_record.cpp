#include "wiring/setup_record.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>

#include "config/gitignore.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "core/value.hpp"
#include "utils/filelock.hpp"

namespace tolvek::wiring::setup_record {

namespace {

constexpr std::size_t kMaxRecordBytes = std::size_t{64} << 20;
constexpr std::size_t kIdentityBytes = 16;

fs::path records_dir() { return config::get_config_dir() / "setup"; }

// Where a git workspace keeps its identity: nullopt without a `.git`. `usable` is false when the
// `.git` leads to no folder (core::read_git_dir), or to one that is no git folder (it holds no HEAD), or when a link
// lies on the way from the workspace (or, for a git folder elsewhere, from the git folder) down to the file: the
// identity is then neither read nor written.
struct IdentityPlace {
  fs::path file;
  bool usable = true;
  bool elsewhere = false;  // the git folder lies outside the workspace, where another may name it too
};

std::optional<IdentityPlace> identity_place(const fs::path& root) {
  const std::optional<fs::path> git_dir = core::read_git_dir(root);
  if (!git_dir) {
    // A `.git` that leads to no folder git could use (a pointer to nothing, one git and the tool
    // could read differently) still makes the workspace a git one: it gets no identity, so no record.
    if (!core::has_dot_git(root)) return std::nullopt;
    return IdentityPlace{root / ".git", false};
  }
  const fs::path file = paths::git_tool_dir(*git_dir) / std::string(IDENTITY_FILE);
  const bool elsewhere = !core::is_within(root, *git_dir);
  const fs::path& base = elsewhere ? *git_dir : root;
  std::error_code ec;
  const bool git_folder = fs::is_regular_file(*git_dir / "HEAD", ec);
  return IdentityPlace{file, git_folder && !core::crosses_symlink(base, file), elsewhere};
}

bool is_identity(std::string_view text) { return text.size() == kIdentityBytes * 2 && core::is_lower_hex(text); }

std::optional<std::string> read_identity(const IdentityPlace& place) {
  if (!place.usable) return std::nullopt;
  const core::FileRead read = core::read_regular(place.file, 256);
  if (!read.ok()) return std::nullopt;
  std::string id = core::strip(read.bytes);
  if (!is_identity(id)) return std::nullopt;
  return id;
}

std::optional<std::string> identity_of(const fs::path& root) {
  const std::optional<IdentityPlace> place = identity_place(root);
  return place ? read_identity(*place) : std::nullopt;
}

// A fresh identity written into the git folder; nullopt when it cannot be kept there.
std::optional<std::string> new_identity(const IdentityPlace& place) {
  if (!place.usable) return std::nullopt;
  try {
    core::ensure_dir(place.file.parent_path());
    const std::string id = core::random_hex(kIdentityBytes);
    core::atomic_write(place.file, id + "\n");
    return id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

fs::path record_file(const std::string& name) { return records_dir() / (name + ".json"); }

std::string path_name(const fs::path& root) { return core::sha256_hex(root.string()).substr(0, 32); }

core::Value load(const fs::path& path) {
  const std::optional<std::string> text = core::read_file(path, kMaxRecordBytes);
  std::optional<core::Value> doc = text ? core::try_parse_json(*text) : std::nullopt;
  if (!doc || !doc->is_object()) return core::Value::object();
  return std::move(*doc);
}

// Whether the record `doc`, named by the git identity `id`, belongs to the workspace at `root`:
// made there, or made where the repository stood before it moved. A copy of the repository holds
// the same identity while the original still stands at the recorded path with it: the record is
// the original's.
bool belongs_here(const core::Value& doc, const fs::path& root, const std::optional<std::string>& id) {
  const core::Value* recorded = core::find(doc, "workspace");
  if (!recorded || !recorded->is_string()) return false;
  const fs::path was(recorded->get<std::string>());
  if (was == root) return !id || core::get(doc, "id") == *id;
  if (!id || core::get(doc, "id") != *id) return false;
  return identity_of(was) != id;
}

// The record that applies to the workspace, and its file; an empty object for none.
struct Found {
  fs::path path;
  core::Value doc;
};

std::optional<Found> find_record(const fs::path& root) {
  const std::optional<IdentityPlace> place = identity_place(root);
  std::optional<std::string> id;
  if (place) {
    id = read_identity(*place);
    if (!id) return std::nullopt;
  }
  const fs::path path = record_file(id ? *id : path_name(root));
  core::Value doc = load(path);
  if (!belongs_here(doc, root, id)) return std::nullopt;
  return Found{path, std::move(doc)};
}

void update_record(const fs::path& workspace, const std::function<bool(core::Value&)>& change);

core::Value read_record(const fs::path& workspace) {
  const fs::path root = core::canonical_or_normal(workspace);
  std::optional<Found> found = find_record(root);
  if (!found) return core::Value::object();
  // A repository found moved: its record names where it stands now, so that a copy made later
  // is told apart from it.
  if (core::get(found->doc, "workspace") != root.string()) update_record(root, [](core::Value&) { return false; });
  return std::move(found->doc);
}

// Changes the workspace's record under its lock, creating the identity it is named by where the
// git folder has none yet (or holds a copy's). Without an identity nothing is recorded: removal
// then only takes the tool's entries out.
void update_record(const fs::path& workspace, const std::function<bool(core::Value&)>& change) {
  const fs::path root = core::canonical_or_normal(workspace);
  try {
    core::ensure_dir(records_dir());
  } catch (const std::exception&) {
    return;
  }
  std::optional<utils::FileLock> lock =
      utils::FileLock::acquire(records_dir() / "records.lock", std::chrono::milliseconds(10000), /*owner_only=*/true);
  if (!lock) return;
  const std::optional<IdentityPlace> place = identity_place(root);
  std::optional<std::string> id;
  if (place) {
    id = read_identity(*place);
    // A copy of a set-up repository gets an identity of its own.
    if (id) {
      const core::Value existing = load(record_file(*id));
      if (core::find(existing, "workspace") && !belongs_here(existing, root, id)) {
        // A git folder elsewhere that a workspace still standing keeps its identity in (a `.git`
        // naming another repository's folder): that identity stays that workspace's.
        if (place->elsewhere) return;
        id.reset();
      }
    }
    if (!id) id = new_identity(*place);
    if (!id) return;
  }
  const fs::path path = record_file(id ? *id : path_name(root));
  core::Value record = load(path);
  if (!belongs_here(record, root, id)) record = core::Value::object();
  const bool moved = core::get(record, "workspace") != root.string();
  record["workspace"] = root.string();
  if (id) record["id"] = *id;
  if (change(record) || moved) {
    try {
      core::atomic_write(path, core::dump_json(record, core::JsonStyle::Indent2), {.owner_only = true});
    } catch (const std::exception&) {
    }
  }
}

// The file's key: its path relative to the workspace, both with their links resolved.
std::optional<std::string> file_key(const fs::path& workspace, const fs::path& file) {
  const fs::path root = core::canonical_or_normal(workspace);
  const fs::path target = core::canonical_or_normal(file);
  if (!core::is_within(root, target)) return std::nullopt;
  return target.lexically_relative(root).generic_string();
}

void member_object(core::Value& record, const char* name) {
  if (!record.contains(name) || !record[name].is_object()) record[name] = core::Value::object();
}

std::optional<std::optional<std::string>> entry_text(const core::Value& record, const std::string& key) {
  const core::Value* files = core::find(record, "files");
  const core::Value* entry = files ? core::find(*files, key) : nullptr;
  if (!entry) return std::nullopt;
  if (entry->is_string()) return std::optional<std::string>(entry->get<std::string>());
  if (entry->is_null()) return std::optional<std::string>();
  return std::nullopt;
}

// The digest of what setup last wrote to the file, when one is kept.
std::optional<std::string> written_digest(const core::Value& record, const std::string& key) {
  const core::Value* written = core::find(record, "written");
  const core::Value* digest = written ? core::find(*written, key) : nullptr;
  if (!digest || !digest->is_string()) return std::nullopt;
  return digest->get<std::string>();
}

// `doc` without the members and items that are empty objects or lists, from the inside out:
// removal drops a container the tool's entry was the last thing in, which the user may have had.
core::Value without_empty(const core::Value& doc) {
  if (!doc.is_object() && !doc.is_array()) return doc;
  core::Value out = doc.is_object() ? core::Value::object() : core::Value::array();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    core::Value item = without_empty(*it);
    if ((item.is_object() || item.is_array()) && item.empty()) continue;
    if (doc.is_object()) {
      out[it.key()] = std::move(item);
    } else {
      out.push_back(std::move(item));
    }
  }
  return out;
}

fs::path gitignore_file(const fs::path& workspace) { return workspace / ".gitignore"; }

}  // namespace

void note_original(const fs::path& workspace, const fs::path& file, const std::optional<std::string>& before) {
  if (before && !core::is_valid_utf8(*before)) return;
  const std::optional<std::string> key = file_key(workspace, file);
  if (!key) return;
  update_record(workspace, [&](core::Value& record) {
    member_object(record, "files");
    core::Value& files = record["files"];
    if (files.contains(*key)) return false;
    files[*key] = before ? core::Value(*before) : core::Value(nullptr);
    return true;
  });
}

void note_write(const fs::path& workspace, const fs::path& file, const std::optional<std::string>& before,
                std::string_view written) {
  if (before && !core::is_valid_utf8(*before)) return;
  const std::optional<std::string> key = file_key(workspace, file);
  if (!key) return;
  const std::string digest = core::sha256_hex(written);
  update_record(workspace, [&](core::Value& record) {
    // Both members first: adding one may move the other (the record keeps its members in order).
    member_object(record, "files");
    member_object(record, "written");
    core::Value& files = record["files"];
    core::Value& digests = record["written"];
    // First written, or written anew where the file is gone: what setup found is all there is.
    if (!files.contains(*key) || !before) {
      const core::Value found = before ? core::Value(*before) : core::Value(nullptr);
      if (files.contains(*key) && files[*key] == found && core::get(digests, *key) == digest) return false;
      files[*key] = found;
      digests[*key] = digest;
      return true;
    }
    // Setup writes again over what it wrote before: the first text stays the one to give back.
    // Once the file held anything else (the user changed it meanwhile), the text kept is no
    // longer one removal may put back in place of the file: null says so for good.
    const core::Value* last = core::find(digests, *key);
    const bool as_written = last && last->is_string() && core::sha256_hex(*before) == last->get<std::string>();
    if (as_written) {
      if (*last == digest) return false;
      digests[*key] = digest;
      return true;
    }
    if (last && last->is_null()) return false;
    digests[*key] = nullptr;
    return true;
  });
}

void note_kept(const fs::path& workspace, const fs::path& file, const std::string& text) {
  if (!core::is_valid_utf8(text)) return;
  const std::optional<std::string> key = file_key(workspace, file);
  if (!key) return;
  update_record(workspace, [&](core::Value& record) {
    member_object(record, "files");
    member_object(record, "written");
    if (record["files"].contains(*key)) return false;
    record["files"][*key] = text;
    record["written"][*key] = core::sha256_hex(text);
    return true;
  });
}

std::optional<std::optional<std::string>> original(const fs::path& workspace, const fs::path& file) {
  const std::optional<std::string> key = file_key(workspace, file);
  if (!key) return std::nullopt;
  return entry_text(read_record(workspace), *key);
}

std::optional<std::optional<std::string>> restorable(const fs::path& workspace, const fs::path& file,
                                                     std::string_view current) {
  const std::optional<std::string> key = file_key(workspace, file);
  if (!key) return std::nullopt;
  const core::Value record = read_record(workspace);
  const std::optional<std::string> digest = written_digest(record, *key);
  if (!digest || *digest != core::sha256_hex(current)) return std::nullopt;
  return entry_text(record, *key);
}

void give_back(const fs::path& workspace, const fs::path& file, const std::optional<std::string>& before) {
  if (before) {
    core::atomic_write(file, *before);
    return;
  }
  std::error_code ec;
  if (!fs::remove(file, ec) && ec) throw std::system_error(ec, "cannot remove " + file.string());
  core::remove_emptied_folders(file, workspace);
}

std::optional<std::string> json_after_removal(const std::optional<fs::path>& workspace, const fs::path& file,
                                              const std::string& current, const core::Value& after) {
  std::optional<std::optional<std::string>> was;
  const core::Value* digest = nullptr;
  core::Value record = core::Value::object();
  std::optional<std::string> key;
  if (workspace) key = file_key(*workspace, file);
  if (key) {
    record = read_record(*workspace);
    was = entry_text(record, *key);
    const core::Value* written = core::find(record, "written");
    digest = written ? core::find(*written, *key) : nullptr;
  }
  const bool had_file = was && *was;
  // Still what setup wrote: the bytes setup found, whatever they held (the user's own entry
  // under the tool's name among them), or no file where setup created it.
  if (was && digest && digest->is_string() && digest->get<std::string>() == core::sha256_hex(current)) return *was;
  // Without a digest, the recorded text serves only where it holds the document removal leaves.
  if (had_file && !digest) {
    const std::optional<core::Value> doc = core::try_parse_json(**was);
    if (doc && (*doc == after || without_empty(*doc) == without_empty(after))) return **was;
  }
  if (after.is_object() && after.empty() && !had_file) return std::nullopt;
  return core::dump_json(after, core::JsonStyle::Indent2);
}

void note_gitignore_lines(const fs::path& workspace, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  update_record(workspace, [&](core::Value& record) {
    if (!record.contains("gitignore") || !record["gitignore"].is_array()) record["gitignore"] = core::Value::array();
    core::Value& recorded = record["gitignore"];
    bool changed = false;
    for (const std::string& line : lines) {
      if (std::find(recorded.begin(), recorded.end(), core::Value(line)) != recorded.end()) continue;
      recorded.push_back(line);
      changed = true;
    }
    return changed;
  });
}

void ensure_gitignore(const fs::path& workspace) {
  const fs::path file = gitignore_file(workspace);
  core::FileRead before = core::read_regular(file, core::DOCUMENT_READ_LIMIT);
  const std::vector<std::string> added = config::ensure_gitignore(workspace, config::TOLVEK_GITIGNORE_ENTRIES);
  if (added.empty()) return;
  note_gitignore_lines(workspace, added);
  if (!before.ok() && !before.missing()) return;
  const core::FileRead after = core::read_regular(file, core::DOCUMENT_READ_LIMIT);
  if (!after.ok()) return;
  note_write(workspace, file, before.ok() ? std::optional<std::string>(std::move(before.bytes)) : std::nullopt,
             after.bytes);
}

std::vector<std::string> gitignore_lines(const fs::path& workspace) {
  std::vector<std::string> lines;
  const core::Value record = read_record(workspace);
  if (const core::Value* stored = core::find(record, "gitignore"); stored && stored->is_array()) {
    for (const core::Value& line : *stored) {
      if (line.is_string()) lines.push_back(line.get<std::string>());
    }
  }
  return lines;
}

bool remove_gitignore(const fs::path& workspace) {
  const fs::path file = core::resolve_in_workspace(workspace, ".gitignore");
  const core::FileRead current = core::read_regular(file, core::DOCUMENT_READ_LIMIT);
  if (!current.ok()) return false;
  if (const auto was = restorable(workspace, file, current.bytes)) {
    if (*was == current.bytes) return false;
    give_back(workspace, file, *was);
    return true;
  }
  const std::optional<std::optional<std::string>> was = original(workspace, file);
  return config::remove_gitignore_entries(workspace, gitignore_lines(workspace), /*delete_when_empty=*/!(was && *was));
}

void forget(const fs::path& workspace) {
  const std::optional<Found> found = find_record(core::canonical_or_normal(workspace));
  if (!found) return;
  std::error_code ec;
  fs::remove(found->path, ec);
}

}  // namespace tolvek::wiring::setup_record
