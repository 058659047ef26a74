#pragma once
// The pieces of `log` that its tests reach: the vocabulary, the label, date and filter texts, the
// timeline renderer and the findings printers. They read the change-history document leniently:
// a missing, null, false, zero or empty field takes its default, and a record of the wrong type
// counts as empty. Texts from the document are escaped before they enter the console markup.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace tolvek::commands::history {

using core::Value;

inline constexpr std::array<std::string_view, 6> FINDING_CATEGORIES = {"rules",        "security", "architecture",
                                                                       "capabilities", "impact",   "quality"};
// Most severe first; the position is the rank.
inline constexpr std::array<std::string_view, 3> SEVERITY_ORDER = {"error", "warning", "info"};
// The rank of a severity text exactly as written, or nullopt for any other text.
[[nodiscard]] std::optional<int> severity_rank(std::string_view severity);

// ---- Labels, dates and filters ----

// (label, description) of a changed primitive from its "primitive_id" and "primitive_name", each
// a plain text, a JSON object (decoded or as text) or JSON text cut short.
std::pair<std::string, std::string> extract_label(const Value& change);
// Those of the two values that look like JSON objects, longest display text first.
std::vector<Value> json_candidates(const Value& raw_id, const Value& name);
// "YYYY-MM-DD" of a timestamp as written (its offset not applied); "—" for a falsy value; the
// first ten characters of anything unreadable.
std::string fmt_date(const Value& iso);
// "type=a,b · element=x · …" of the filters the platform echoed; empty when none is set.
std::string format_filters(const Value& filters);

// ---- Timeline ----

struct Scopes {
  bool show_findings = false;
  bool show_changes = false;
  bool show_attestations = false;
};

// System mode's project id -> title, a later entry for the same id replacing an earlier one.
class ProjectMap {
 public:
  void set(const Value& project_id, const Value& title);
  const Value* find(const Value& project_id) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<Value, Value>> entries_;
};

// Prints the whole timeline on the shared console. `project_id` is the id shown in the header
// (the system's in system mode); a project map selects system mode.
void render_history(const Value& response, long long project_id, const std::optional<std::string>& project_name,
                    const Scopes& scopes, const ProjectMap* project_map = nullptr);
void print_header(const Value& response, long long project_id, const std::optional<std::string>& project_name,
                  const ProjectMap* project_map = nullptr);
void print_footer(std::size_t shown, bool truncated);
// One line: date, short commit, project (system mode), source, and unless left out the
// attestation's e-mail and agent (the change's attestation, else the run's).
void print_commit_header(const Value& change, const Value* run, bool include_attestation_in_header = true,
                         const ProjectMap* project_map = nullptr);
void print_change_line(const Value& change);
std::string plural(const std::string& ptype, long long count);

// ---- Findings and attestations ----

// "[red]2E[/red] [yellow]1W[/yellow]", or "—" when the run is absent or has no errors or warnings.
std::string format_findings_counter(const Value* run);
void print_findings_block(const Value& run);
void print_finding_line(const Value& finding);
void print_attestation_block(const Value& run);
// Whether a run's summary or findings hold a finding at or above `threshold` ("error" or
// "warning"; any other text counts as "error").
bool has_blocking_finding(const Value& response, std::string_view threshold);

// ---- Shared readers ----

// The record's entry when it is truthy, else nullptr (also when the record is not a mapping).
const Value* truthy_entry(const Value& record, std::string_view key);
// The entry as a list: an empty list when falsy or not a list.
const Value& list_entry(const Value& record, std::string_view key);
// The entry's text form, or `fallback` when it is falsy.
std::string text_entry(const Value& record, std::string_view key, std::string_view fallback = "");
// Console markup for a text from the document: escaped, safe right before a tag, and without
// control characters also off a terminal (the document is the platform's).
std::string markup_text(std::string_view text);
// The same for a text that is not followed by a tag.
std::string markup_words(std::string_view text);

}  // namespace tolvek::commands::history
