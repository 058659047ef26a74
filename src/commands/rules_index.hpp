#pragma once
// The rules as `rules context` uses them, in a compact encoded form that is also kept beside the
// cached rules document, so that a hook reads one small file instead of parsing the document.
//
// The kept copy is a cache of a cache: written atomically, safe to lose, and trusted only when it
// was written by this version of the tool for the document exactly as it is now (device, inode,
// size, modification and change times) and the checksum of each part it reads holds. Anything
// else sends the caller back to the document. A hook reads only the part it needs.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.hpp"

namespace tolvek::commands::rules_index {

enum class PatternState : std::uint8_t {
  none,       // no pattern: never matches
  unchecked,  // text not compiled yet
  valid,      // compiles; `needs` holds what a match needs
  invalid,    // does not compile: skipped
  not_text,   // not text: evaluation fails on reaching it
};

enum class Document : std::uint8_t {
  map,
  not_a_map,  // also stands for "no file"
  invalid,    // does not parse
};

// One enforcement rule, in evaluation order, with its fields in the text form the decision uses.
// The views point into the encoded form.
struct EnforcementRule {
  std::string_view slug;
  std::string_view enforcement;  // "ask" when the rule had none
  std::string_view description;  // "" when the rule had none
  std::string_view pattern;
  PatternState state = PatternState::none;
  core::RegexNeeds needs;
};

// One flattened rule with the fields the phase context reads.
struct FlatRule {
  std::string_view name;
  std::string_view rule_type;
  std::string_view description;
  std::vector<std::string_view> applies_at;  // the text entries, as written
  std::vector<std::string_view> phases;      // the same, folded
};

// The identity of the cached document the encoded form was built from.
struct DocumentKey {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const DocumentKey&) const = default;
};
DocumentKey key_of(const struct stat& st);

class IndexBuilder {
 public:
  explicit IndexBuilder(Document document) : document_(document) {}
  // Compiles the pattern once (when `state` is unchecked) to record whether it is valid and what a
  // match needs.
  void add_enforcement(std::string_view slug, std::string_view enforcement, std::string_view description,
                       std::string_view pattern, PatternState state);
  void add_rule(std::string_view name, std::string_view rule_type, std::string_view description,
                const std::vector<std::string>& applies_at, const std::vector<std::string>& phases);
  std::string finish(const DocumentKey& key) const;

 private:
  Document document_;
  std::uint32_t enforcement_count_ = 0, rule_count_ = 0;
  std::string enforcement_, rules_;
};

// A view of an encoded form; the bytes must outlive it and what it returns.
class IndexView {
 public:
  // nullopt unless `bytes` is an encoded form of this version for `key`.
  static std::optional<IndexView> open(std::string_view bytes, const DocumentKey& key);
  Document document() const { return document_; }
  // nullopt when the part is damaged.
  std::optional<std::vector<EnforcementRule>> enforcement() const;
  std::optional<std::vector<FlatRule>> rules() const;

 private:
  Document document_ = Document::not_a_map;
  std::string_view enforcement_, rules_;
  std::uint64_t enforcement_sum_ = 0, rules_sum_ = 0;
};

}  // namespace tolvek::commands::rules_index
