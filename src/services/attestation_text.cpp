/*
 * Prepares a pending attestation's text for parsing and reads further change slugs out of the
 * parsed value. The first step works on raw lines and the second on a core::Value, so the caller
 * parses in between.
 */
#include "services/attestation_text.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tolvek::services::attestation_text {

std::string strip_yaml_delimiters(std::string_view text) {
  std::string kept;
  std::size_t start = 0;
  // A final newline leaves one last empty line, which adds nothing, so "---\na: 1\n...\n" becomes
  // "a: 1\n".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::string bare = core::strip(line);
    if (bare != "---" && bare != "...") {
      kept.append(line);
      if (end < text.size()) kept.push_back('\n');
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return kept;
}

namespace {

void add_attested_slug(const core::Value& entry, std::vector<std::string>& slugs) {
  const core::Value* slug = &entry;
  if (entry.is_object()) slug = core::find(entry, "slug");
  if (!slug || !slug->is_string()) return;
  std::string text = slug->get<std::string>();
  // The linear search keeps first-seen order: "change_spec" a with "change_specs" [b, a] gives a,
  // b. Entries without a text slug are skipped, not reported.
  if (text.empty() || std::find(slugs.begin(), slugs.end(), text) != slugs.end()) return;
  slugs.push_back(std::move(text));
}

}  // namespace

std::vector<std::string> extract_change_spec_slugs(const core::Value& attestation) {
  std::vector<std::string> slugs;
  if (!attestation.is_object()) return slugs;
  if (const core::Value* one = core::find(attestation, "change_spec")) add_attested_slug(*one, slugs);
  if (const core::Value* many = core::find(attestation, "change_specs"); many && many->is_array()) {
    for (const core::Value& entry : *many) add_attested_slug(entry, slugs);
  }
  return slugs;
}

}  // namespace tolvek::services::attestation_text
