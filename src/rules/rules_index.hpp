#pragma once
// The rules as `rules context` uses them (the cached rules document merged with the user's
// personal rules), in a compact encoded form that is also kept beside the cached document, so that
// a hook reads one small file instead of parsing the two.
//
// The kept copy is a cache of a cache: written atomically, safe to lose, and trusted only when it
// was written by this version of the tool for both files exactly as they are now (device, inode,
// size, modification and change times) and its checksum holds. Anything else sends the caller
// back to the files.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.hpp"

namespace tolvek::rules::rules_index {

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

// The identities of the two files the encoded form was built from: the cached document and the
// user's personal rules (all zero for a file that is not there).
struct SourcesKey {
  DocumentKey document;
  DocumentKey personal;
  bool operator==(const SourcesKey&) const = default;
};

// The two parts are kept as two files, so a hook reads only the one it needs.
enum class Part : std::uint8_t { enforcement, context };

class IndexBuilder {
 public:
  explicit IndexBuilder(Document document) : document_(document) {}
  // Compiles the pattern once (when `state` is unchecked) to record whether it is valid and what a
  // match needs.
  void add_enforcement(std::string_view slug, std::string_view enforcement, std::string_view description,
                       std::string_view pattern, PatternState state);
  void add_rule(std::string_view name, std::string_view rule_type, std::string_view description,
                const std::vector<std::string>& applies_at, const std::vector<std::string>& phases);
  std::string finish(const SourcesKey& key, Part part) const;

 private:
  Document document_;
  std::uint32_t enforcement_count_ = 0, rule_count_ = 0;
  std::string enforcement_, rules_;
};

// One encoded part, checked: the views point into the bytes, which must outlive them. nullopt
// unless `bytes` is a whole part of this version for `key`.
struct IndexPart {
  Document document = Document::not_a_map;
  std::string_view payload;
};
[[nodiscard]] std::optional<IndexPart> open_part(std::string_view bytes, const SourcesKey& key, Part part);
// nullopt when the part does not decode (only a crafted part passes the checksum and fails here).
[[nodiscard]] std::optional<std::vector<EnforcementRule>> enforcement_rules(const IndexPart& part);

// The flattened rules one at a time, without building them all.
class FlatRuleCursor {
 public:
  explicit FlatRuleCursor(const IndexPart& part);
  // Fills `rule` (its lists reused) with the next rule; false at the end or when the part does not
  // decode (then `damaged`).
  [[nodiscard]] bool next(FlatRule& rule);
  bool damaged() const { return damaged_; }

 private:
  std::string_view rest_;
  std::uint32_t left_ = 0;
  bool damaged_ = false;
};

}  // namespace tolvek::rules::rules_index
