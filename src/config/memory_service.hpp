#pragma once
// Memory categories and keys shared by every place that stores or merges memories.
#include <array>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::config::memory_service {

// Accepted memory categories, in the order they are listed to the user; "project" is the default.
inline constexpr std::array<std::string_view, 5> VALID_MEMORY_CATEGORIES = {"project", "process", "preference",
                                                                            "decision", "convention"};

bool is_valid_memory_category(std::string_view category);

// A memory key derived from a display name: lower-case letters, digits, "_" and "-", at most 40
// characters, "memory" when nothing usable is left. Always a valid memory key.
std::string slugify_memory_key(std::string_view name);

// The key that identifies a memory row, of the personal store or of the platform: its "key" when
// that is non-empty text, else what follows "memory:" in its "contextType", else its metadata's
// "key", else "". Equal keys mean the same memory.
std::string memory_key(const core::Value& row);

}  // namespace tolvek::config::memory_service
