#pragma once
// What setup found in a workspace before it changed it, so that `setup remove` gives back what
// the user had: each user's file as it was before setup first wrote it, and the ignore-file lines
// setup added. The record lies in the user's tool folder, keyed by the workspace's real path, where
// a cloned repository cannot ship or change one. It only ever narrows what removal does: a file is
// given back as it was only when removal leaves the same document, and only lines setup added go.
// Nothing here prints; reads never throw (no record reads as nothing recorded).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace tolvek::wiring::setup_record {

namespace fs = std::filesystem;

// Keeps `before` (nullopt: there was no file) as the text of `file` (a path in the workspace)
// before setup first changed it; a file already recorded keeps its first record. A text that is
// not UTF-8 is not kept.
void note_original(const fs::path& workspace, const fs::path& file, const std::optional<std::string>& before);
// The recorded text of `file`: nullopt when nothing is recorded, an empty inner optional when the
// file did not exist before setup.
[[nodiscard]] std::optional<std::optional<std::string>> original(const fs::path& workspace, const fs::path& file);

// The text removal writes to the JSON file `file` (a workspace file, or nullopt for one elsewhere)
// whose text is `current`, once the tool's entries are out and `after` is left: the recorded text
// when it holds the same document (empty objects and lists aside, which removal drops once the
// tool's entry was all they held), else `after` laid out as the user's text was. nullopt when the
// file goes: `after` is empty and no text holding it was recorded.
[[nodiscard]] std::optional<std::string> json_after_removal(const std::optional<fs::path>& workspace,
                                                            const fs::path& file, const std::string& current,
                                                            const core::Value& after);

// Adds `lines` to the ignore-file lines setup added.
void note_gitignore_lines(const fs::path& workspace, const std::vector<std::string>& lines);
// Adds the tool's entries the workspace's ignore file lacks and records the lines added, for
// `setup remove`. A failure to write the file throws.
void ensure_gitignore(const fs::path& workspace);
[[nodiscard]] std::vector<std::string> gitignore_lines(const fs::path& workspace);

// Deletes the workspace's record, once removal is through.
void forget(const fs::path& workspace);

}  // namespace tolvek::wiring::setup_record
