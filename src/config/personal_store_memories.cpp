// Personal memories: one front-matter Markdown file per key, archived under ".archive".
#include <algorithm>
#include <system_error>

#include "config/memory_service.hpp"
#include "config/personal_store.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tolvek::config::personal_store {

namespace {

namespace memory_service = config::memory_service;

// Names of the ".md" entries of a folder, in code-point order.
std::vector<std::string> markdown_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With `ec` passed, a folder that cannot be opened gives the end iterator, so the result is an
  // empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The length test drops a file called just ".md", whose key would be empty. Entry types are
    // not checked here, so a folder with such a name still gets through to the reader.
    if (name.size() > 3 && name.ends_with(".md")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string categories_listed() {
  std::vector<std::string> names(memory_service::VALID_MEMORY_CATEGORIES.begin(),
                                 memory_service::VALID_MEMORY_CATEGORIES.end());
  return core::join(names, ", ");
}

Value memory_row(const std::string& key, const std::string& text, bool archived) {
  auto [metadata, body] = detail::parse_frontmatter(text);
  Value row = Value::object();
  row["contextType"] = "memory:" + key;
  row["content"] = std::move(body);
  row["metadata"] = std::move(metadata);
  row["scope"] = "personal";
  row["status"] = archived ? "archived" : "active";
  return row;
}

}  // namespace

// The key is checked before it becomes part of a path: the pattern admits no dot or slash, so the
// lookup cannot leave the memory folder.
std::optional<Value> load_personal_memory(std::string_view key) {
  if (!detail::is_memory_key(key)) return std::nullopt;
  const fs::path file = memory_dir() / (std::string(key) + ".md");
  const core::FileRead read = core::read_regular(file, core::DOCUMENT_READ_LIMIT);
  if (read.missing()) return std::nullopt;
  if (!read.ok()) throw core::InvalidInput("memory file " + file.string() + " " + read.reason);
  if (!core::is_valid_utf8(read.bytes)) {
    throw core::InvalidInput("memory file " + file.string() + " is not valid UTF-8");
  }
  // Newlines are normalised here because this path bypasses read_store_text, and both loaders must
  // give the same row for one file.
  return memory_row(std::string(key), core::normalize_newlines(read.bytes), false);
}

Value load_personal_memories(bool archived) {
  Value rows = Value::array();
  const fs::path folder = archived ? memory_dir() / ".archive" : memory_dir();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return rows;
  // Sorting covers the whole file name, extension included: "a-b.md" comes before "a.md" because
  // '-' (0x2D) is below '.' (0x2E).
  for (const std::string& name : markdown_names(folder)) {
    const std::string key = name.substr(0, name.size() - 3);
    if (!detail::is_memory_key(key)) continue;
    const auto text = detail::read_store_text(folder / name);
    // Only an unreadable file is skipped; bad UTF-8 throws out of the loop and no rows are
    // returned.
    if (!text) continue;
    rows.push_back(memory_row(key, *text, archived));
  }
  return rows;
}

std::string save_personal_memory(const MemoryArgs& args) {
  if (!memory_service::is_valid_memory_category(args.category)) {
    throw core::InvalidInput("invalid category '" + args.category + "': one of " + categories_listed());
  }
  // An empty key counts as absent. The derived key passes through the same validation as a given
  // one.
  const std::string key =
      validate_memory_key(args.key && !args.key->empty() ? *args.key : memory_service::slugify_memory_key(args.name));
  const fs::path folder = memory_dir();
  std::error_code ec;
  // Saving beside an archived copy would leave the key in both folders, and the destination check
  // in set_personal_memory_archived would then block archiving and restoring alike.
  if (fs::exists(folder / ".archive" / (key + ".md"), ec)) {
    throw core::InvalidInput("memory '" + key + "' is archived — restore it before saving");
  }
  Value metadata = Value::object();
  // Insertion order is the order in the file. The map is built from `args` alone, so nothing of a
  // replaced memory's metadata carries over.
  metadata["name"] = args.name;
  metadata["category"] = args.category;
  metadata["source_agent"] = args.source_agent;
  metadata["source_tool"] = args.source_tool;
  metadata["updated_at"] = detail::now_iso();
  if (args.description && !args.description->empty()) metadata["description"] = *args.description;
  if (args.tags && !args.tags->empty()) metadata["tags"] = *args.tags;
  detail::atomic_write(folder / (key + ".md"), detail::emit_frontmatter(metadata, args.content));
  return key;
}

void set_personal_memory_archived(std::string_view key, bool archived) {
  const std::string valid = validate_memory_key(std::string(key));
  const fs::path folder = memory_dir();
  const fs::path active = folder / (valid + ".md");
  const fs::path stored = folder / ".archive" / (valid + ".md");
  const fs::path& source = archived ? active : stored;
  const fs::path& destination = archived ? stored : active;
  std::error_code ec;
  if (!fs::exists(source, ec)) {
    throw core::InvalidInput(std::string(archived ? "active" : "archived") + " memory '" + valid + "' does not exist");
  }
  // symlink_status makes a dangling link count as present. The check must come before the rename,
  // which on POSIX silently replaces an existing file.
  if (fs::exists(fs::symlink_status(destination, ec))) {
    throw core::InvalidInput("memory '" + valid + "' already exists at the destination");
  }
  // The first archive finds no ".archive" folder yet, and the rename would fail without it.
  core::ensure_dir(destination.parent_path(), 0700);
  fs::rename(source, destination);
}

}  // namespace tolvek::config::personal_store
