#pragma once
// Reading the pending commit attestation, a YAML document written between delimiter lines.
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tolvek::services::attestation_text {

// The text without its YAML document delimiter lines ("---" and "...", blanks around allowed).
std::string strip_yaml_delimiters(std::string_view text);

// The change slugs the attestation names besides its top-level "slug": "change_spec" and each
// entry of "change_specs", as a text or as a mapping's "slug". Duplicates are dropped.
std::vector<std::string> extract_change_spec_slugs(const core::Value& attestation);

}  // namespace tolvek::services::attestation_text
