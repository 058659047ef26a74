#pragma once
// What setup found in a workspace before it changed it, so that `setup remove` gives back what
// the user had: each user's file as it was before setup first wrote it, the digest of what setup
// last wrote there, and the ignore-file lines setup added. The record lies in the user's tool
// folder, where a cloned repository cannot ship or change one. A git workspace's record is named
// by an identity kept in its git folder (written there only as a plain file, never through a
// link), so a repository that moves keeps its record and a new repository at the same path does
// not inherit another's; a copy of a repository (its identity copied along) is told apart by the
// record's path, which still holds the original. A workspace without a git folder is known by its
// path. A record only ever narrows what removal does: a file is given back as it was only while it
// still holds what setup wrote there, and only lines setup added go.
// Nothing here prints; reads never throw (no record reads as nothing recorded).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tolvek::wiring::setup_record {

namespace fs = std::filesystem;

// The identity file in a git folder: <git dir>/tolvek/setup-id.
inline constexpr std::string_view IDENTITY_FILE = "setup-id";

// Keeps `before` (nullopt: there was no file) as the text of `file` (a path in the workspace)
// before setup first changed it; a file already recorded keeps its first record. A text that is
// not UTF-8 is not kept.
void note_original(const fs::path& workspace, const fs::path& file, const std::optional<std::string>& before);
// note_original, and the digest of `written`, the text setup is about to write to `file`: while
// the file holds that text, removal may give the recorded one back whole.
void note_write(const fs::path& workspace, const fs::path& file, const std::optional<std::string>& before,
                std::string_view written);
// Records that setup found `file` holding `text` (the user's own server under the tool's name) and
// left it so: while the file still holds it, removal leaves it as it is. A file already recorded
// keeps its record.
void note_kept(const fs::path& workspace, const fs::path& file, const std::string& text);
// The recorded text of `file`: nullopt when nothing is recorded, an empty inner optional when the
// file did not exist before setup.
[[nodiscard]] std::optional<std::optional<std::string>> original(const fs::path& workspace, const fs::path& file);
// The recorded text of `file` when its text `current` is what setup last wrote there: nullopt when
// no record applies (none kept, or the file changed since), an empty inner optional when setup
// created the file.
[[nodiscard]] std::optional<std::optional<std::string>> restorable(const fs::path& workspace, const fs::path& file,
                                                                   std::string_view current);
// Puts `before` back as the text of `file` (atomically), or deletes the file and the folders that
// leaves empty up to the workspace when `before` is nullopt. Throws on failure.
void give_back(const fs::path& workspace, const fs::path& file, const std::optional<std::string>& before);

// The text removal writes to the JSON file `file` (a workspace file, or nullopt for one elsewhere)
// whose text is `current`, once the tool's entries are out and `after` is left: while the file
// still holds what setup wrote there, the recorded text, whatever it held (nullopt where setup
// created the file); where no digest of what setup wrote is kept, the recorded text when it holds
// the same document (empty objects and lists aside, which removal drops once the tool's entry was
// all they held); else `after` laid out as core::JsonStyle::Indent2 does. nullopt also when
// `after` is empty and the record does not say the user had the file: the file goes.
[[nodiscard]] std::optional<std::string> json_after_removal(const std::optional<fs::path>& workspace,
                                                            const fs::path& file, const std::string& current,
                                                            const core::Value& after);

// Adds `lines` to the ignore-file lines setup added.
void note_gitignore_lines(const fs::path& workspace, const std::vector<std::string>& lines);
// Adds the tool's entries the workspace's ignore file lacks and records the lines added and the
// file's text before, for `setup remove`. A failure to write the file throws.
void ensure_gitignore(const fs::path& workspace);
[[nodiscard]] std::vector<std::string> gitignore_lines(const fs::path& workspace);
// Takes setup's part out of the workspace's ignore file: the text setup found, while the file
// holds what setup wrote; else only the lines setup added (the file deleted when nothing is left
// and setup created it). True when the file changed.
[[nodiscard]] bool remove_gitignore(const fs::path& workspace);

// Deletes the workspace's record, once removal is through (before its git folder's tool folder
// goes, which holds the identity).
void forget(const fs::path& workspace);

}  // namespace tolvek::wiring::setup_record
