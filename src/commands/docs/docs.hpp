#pragma once
// The `docs` command group: `show` lists the personal docs merged with the docs the platform
// synced into the repository, prints one of them, or answers for one project-scoped canonical
// document as a JSON envelope.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/cli.hpp"
#include "core/value.hpp"

namespace tolvek::commands::docs {

cli::Command docs_command();

namespace detail {
// One synced doc file split into its front matter (a map; empty when there is none or it does
// not parse as a map) and its body. Never throws.
[[nodiscard]] std::pair<core::Value, std::string> parse_doc_md(std::string_view text);

// The doc items of <cache_dir>/docs/*.md in path order, or nullopt when the folder is missing or
// holds no such file (never an empty list). Links, and files that cannot be read as UTF-8, are
// left out.
[[nodiscard]] std::optional<core::Value> read_docs_from_cache(const std::filesystem::path& cache_dir);

// The first item whose contextType is "doc:<name>" or whose metadata name is `name`.
[[nodiscard]] std::optional<core::Value> find_doc_by_slug(const core::Value& docs_list, const std::string& name);
}  // namespace detail

}  // namespace tolvek::commands::docs
