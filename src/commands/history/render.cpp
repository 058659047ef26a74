// The change-history timeline: a header block, one section per commit group and a count footer.
#include <algorithm>
#include <unordered_map>

#include "commands/history/history_internal.hpp"
#include "core/text.hpp"
#include "display/output.hpp"

namespace tolvek::commands::history {

namespace {

constexpr std::string_view kNoStreamValue = "\u2014";
// Counted in code points; a longer label is not cut, it just gets no padding.
constexpr std::size_t kChangeLabelWidth = 45;

struct ChangeGlyph {
  std::string_view change_type;
  std::string_view glyph;
  std::string_view colour;
};

// Keys are in lower case because print_change_line lowers the change type before comparing. A type
// that is not listed is drawn as a white "*".
constexpr ChangeGlyph kChangeGlyphs[] = {
    {"created", "+", "green"},       {"added", "+", "green"},
    {"modified", "~", "yellow"},     {"updated", "~", "yellow"},
    {"deleted", "-", "red"},         {"removed", "-", "red"},
    {"attested", "\u00b7", "blue"},  {"implemented", "\u2713", "green"},
    {"deprecated", "\u2298", "red"},
};

// Left out of the compact stream (no scope flag set).
constexpr std::string_view kHiddenInCompact[] = {"rule"};

// Needed for types whose plural is not just an added "s", such as "capability"; types that are not
// listed take the "s" in plural().
constexpr std::pair<std::string_view, std::string_view> kPlurals[] = {
    {"capability", "capabilities"},   {"surface_entry", "surface entries"}, {"tech_stack_entry", "tech stack entries"},
    {"data_entity", "data entities"}, {"data_flow", "data flows"},          {"external_service", "external services"},
    {"element", "elements"},          {"connection", "connections"},
};

// A missing key and a null value are the same in a group key.
Value entry_or_null(const Value& record, std::string_view key) { return core::get(record, key, nullptr); }

// Changes that follow one another with equal keys share one section. The date is the formatted
// day, so changes of one commit on two different days fall into separate sections, while differing
// times within a day do not matter.
struct GroupKey {
  Value commit_sha;
  Value project_id;
  std::string date;

  bool same_as(const GroupKey& other) const {
    return core::values_equal(commit_sha, other.commit_sha) && core::values_equal(project_id, other.project_id) &&
           date == other.date;
  }
};

// `first_change` is a copy because a group made from a run has a synthetic change that exists
// nowhere in the response. The pointers in `changes` refer into the response, which must outlive
// the group.
struct CommitGroup {
  Value first_change;
  std::vector<const Value*> changes;  // empty for a group made from a run
};

// The last run of each commit. Commit hashes are texts and are looked up by hash; another kind
// of value (equal by value, as a number may equal another number) is looked up one by one.
class RunIndex {
 public:
  // Stores pointers to the elements of `runs`, so that array must stay alive and unmodified for as
  // long as the index is used. Runs without a commit hash are skipped and cannot be found.
  explicit RunIndex(const Value& runs) {
    for (const Value& run : runs) {
      const Value* sha = truthy_entry(run, "commit_sha");
      if (!sha) continue;
      if (sha->is_string()) {
        // Assignment rather than insertion, so a later run of the same commit replaces the earlier
        // one.
        by_text_[sha->get_ref<const std::string&>()] = &run;
        continue;
      }
      auto it = std::find_if(others_.begin(), others_.end(),
                             [&](const auto& entry) { return core::values_equal(entry.first, *sha); });
      if (it != others_.end())
        it->second = &run;
      else
        others_.emplace_back(*sha, &run);
    }
  }
  const Value* find(const Value& sha) const {
    if (sha.is_string()) {
      auto it = by_text_.find(sha.get_ref<const std::string&>());
      return it == by_text_.end() ? nullptr : it->second;
    }
    // A text never gets this far, so a textual hash and a number that looks the same do not match
    // each other.
    for (const auto& [key, run] : others_) {
      if (core::values_equal(key, sha)) return run;
    }
    return nullptr;
  }

 private:
  std::unordered_map<std::string, const Value*> by_text_;
  std::vector<std::pair<Value, const Value*>> others_;
};

bool hidden_in_compact(const Value& change) {
  const Value* ptype = truthy_entry(change, "primitive_type");
  // A type that is missing or not a text is kept visible; it is counted later as "unknown" or
  // under its text form.
  if (!ptype || !ptype->is_string()) return false;
  return std::find(std::begin(kHiddenInCompact), std::end(kHiddenInCompact), ptype->get_ref<const std::string&>()) !=
         std::end(kHiddenInCompact);
}

// The change as a run stands for it when the window holds runs but no shown change.
Value synthetic_change(const Value& run, bool show_attestations) {
  // Carries the fields that print_commit_header reads from a real change, so the same printer
  // serves both. A field missing from the run becomes null, and its date, commit or source cell
  // then shows a dash.
  Value change = Value::object();
  change["commit_sha"] = entry_or_null(run, "commit_sha");
  change["created_at"] = entry_or_null(run, "created_at");
  change["source"] = entry_or_null(run, "source");
  change["attestation"] = show_attestations ? entry_or_null(run, "attestation") : Value(nullptr);
  return change;
}

// Counts the group's changes by type. Changes of types element, rule, element give "2 elements"
// followed by "1 rule".
std::string group_summary_line(const std::vector<const Value*>& changes, const Value* run, bool show_findings) {
  std::vector<std::pair<std::string, long long>> counts;  // in order of first occurrence
  for (const Value* change : changes) {
    const std::string ptype = text_entry(*change, "primitive_type", "unknown");
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == ptype; });
    if (it == counts.end())
      counts.emplace_back(ptype, 1);
    else
      ++it->second;
  }
  // Largest count first; the stable sort keeps types with equal counts in the order they first
  // appeared.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> parts;
  for (const auto& [ptype, count] : counts) {
    parts.push_back("[bold]" + std::to_string(count) + "[/bold] " + markup_words(plural(ptype, count)));
  }
  // Passing nullptr when findings were not asked for makes the counter a dash, even if the commit
  // has a run.
  const std::string counter = format_findings_counter(show_findings ? run : nullptr);
  return "    " + core::join(parts, "  ") + "    [dim]findings:[/dim] " + counter;
}

std::string source_wording(const std::string& source) {
  if (source == "attestation") return "agent commit attestation";
  if (source == "pr") return "pr review";
  return source;
}

// Prints one line per project that has a surface, with at most three names. Projects whose surface
// is missing or null are left out, and if that holds for all of them nothing is printed, not even
// the closing blank line.
void print_surface_listing(const Value& response) {
  const Value& projects = list_entry(response, "projects");
  auto has_surface = [](const Value& project) {
    const Value* surface = core::find(project, "surface_area");
    return surface && !surface->is_null();
  };
  if (std::none_of(projects.begin(), projects.end(), has_surface)) return;
  display::Console& out = display::console();
  for (const Value& project : projects) {
    if (!has_surface(project)) continue;
    const Value* title = core::find(project, "title");
    const Value* id = core::find(project, "project_id");
    std::string heading;
    if (title && !title->is_null())
      heading = core::text_form(*title);
    else
      heading = id && !id->is_null() ? "#" + core::text_form(*id) : std::string(kNoStreamValue);

    // Relies on has_surface having found the key: subscripting a const value cannot add a missing
    // one.
    const Value& surface = project["surface_area"];
    std::vector<std::string> names;
    long long more = 0;
    if (surface.is_object()) {
      for (const auto& [name, details] : surface.items()) {
        if (names.size() == 3) break;
        names.push_back(markup_words(name));
      }
      // Five entries give 2, shown as "(+2 more)"; two entries give -1, which the test below
      // treats as nothing left over. The cast to a signed type comes before the subtraction, since
      // an unsigned size would wrap around.
      more = static_cast<long long>(surface.size()) - 3;
    }
    std::string summary = core::join(names, "  ");
    if (more > 0) summary += "  [dim](+" + std::to_string(more) + " more)[/dim]";
    // Reached for an empty mapping and also for a surface that is not a mapping, since neither
    // yields names.
    if (summary.empty()) summary = "[dim]no surface recorded[/dim]";
    // The heading stands directly before a closing tag and so needs markup_text; the names are
    // followed by spaces or the end of the line, where markup_words is enough.
    out.print("  [bold]" + markup_text(heading) + "[/bold]  " + summary);
  }
  out.print();
}

}  // namespace

// Ids are compared by value in a linear search because they are document values, not necessarily
// texts or numbers. Replacing a title keeps the entry's position and leaves size() unchanged.
void ProjectMap::set(const Value& project_id, const Value& title) {
  for (auto& [id, existing] : entries_) {
    if (core::values_equal(id, project_id)) {
      existing = title;
      return;
    }
  }
  entries_.emplace_back(project_id, title);
}

// The pointer refers into the entry vector, so a later set() that adds a project may invalidate
// it.
const Value* ProjectMap::find(const Value& project_id) const {
  for (const auto& [id, title] : entries_) {
    if (core::values_equal(id, project_id)) return &title;
  }
  return nullptr;
}

// Underscores become spaces in all three branches: "custom_kind" with a count of 2 becomes "custom
// kinds", and with 1 "custom kind".
std::string plural(const std::string& ptype, long long count) {
  if (count == 1) return core::replace_all(ptype, "_", " ");
  for (const auto& [type, plural] : kPlurals) {
    if (type == ptype) return core::replace_all(plural, "_", " ");
  }
  return core::replace_all(ptype + "s", "_", " ");
}

void print_header(const Value& response, long long project_id, const std::optional<std::string>& project_name,
                  const ProjectMap* project_map) {
  const Value* window = truthy_entry(response, "window");
  const Value* since = window ? truthy_entry(*window, "since") : nullptr;
  const Value* until = window ? truthy_entry(*window, "until") : nullptr;
  const Value* filters = truthy_entry(response, "filters");

  display::Console& out = display::console();
  out.print();
  const std::string id = std::to_string(project_id);
  // The presence of the map, not its size, selects system mode, so an empty map still prints the
  // system line, with "0 projects".
  if (project_map) {
    const std::size_t n = project_map->size();
    out.print("[bold]SYSTEM[/bold]   #" + id + "  [dim](" + std::to_string(n) + " project" + (n == 1 ? "" : "s") +
              ")[/dim]");
    print_surface_listing(response);
  } else {
    // An empty name is treated like an absent one, which leaves just the id.
    const bool named = project_name && !project_name->empty();
    out.print("[bold]PROJECT[/bold]  " + (named ? markup_words(*project_name) + "  #" + id : "#" + id));
  }
  // Both ends are required; with only one of them the line is left out.
  if (since && until) {
    out.print("[bold]WINDOW[/bold]   " + markup_words(fmt_date(*since)) + " \u2192 " + markup_words(fmt_date(*until)));
  }
  // Filters may be present yet all unset, so the formatted summary is tested and not just the
  // mapping.
  if (const std::string summary = filters ? format_filters(*filters) : std::string(); !summary.empty()) {
    out.print("[bold]FILTERS[/bold]  " + markup_words(summary));
  }
  out.print();
}

void print_footer(std::size_t shown, bool truncated) {
  display::Console& out = display::console();
  out.print();
  const std::string n = std::to_string(shown);
  if (truncated) {
    out.print("[dim](showing first " + n + " \u2014 more results exist; use --limit to see more)[/dim]");
  } else {
    out.print("[dim](showing " + n + " of " + n + " changes)[/dim]");
  }
}

void print_commit_header(const Value& change, const Value* run, bool include_attestation_in_header,
                         const ProjectMap* project_map) {
  std::vector<std::string> cells;
  cells.push_back(markup_words(fmt_date(core::get(change, "created_at"))));
  // The dash used for a missing commit passes through the seven-character cut unchanged.
  const std::string sha = text_entry(change, "commit_sha", kNoStreamValue);
  cells.push_back(markup_words(core::cp_prefix(sha, 7)));
  if (project_map) {
    // The cell is dropped, not replaced by a dash, when the change has no project id or the map
    // has no usable title for it.
    const Value* project_id = core::find(change, "project_id");
    const Value* name = project_id && !project_id->is_null() ? project_map->find(*project_id) : nullptr;
    if (name && core::truthy(*name)) cells.push_back("[bold]" + markup_text(core::text_form(*name)) + "[/bold]");
  }
  cells.push_back(markup_words(source_wording(text_entry(change, "source", kNoStreamValue))));
  if (include_attestation_in_header) {
    const Value* attestation = truthy_entry(change, "attestation");
    // The change's own attestation wins as a whole; its fields are not filled in from the run's.
    if (!attestation && run) attestation = truthy_entry(*run, "attestation");
    // The named empty mapping lets `shown` refer to a valid value in both cases, so the lookups
    // below need no null test.
    const Value none = Value::object();
    const Value& shown = attestation ? *attestation : none;
    if (const Value* email = truthy_entry(shown, "git_author_email")) {
      cells.push_back("[cyan]" + markup_text(core::text_form(*email)) + "[/cyan]");
    }
    if (const Value* agent = truthy_entry(shown, "agent")) {
      cells.push_back("[dim](" + markup_words(core::text_form(*agent)) + ")[/dim]");
    }
  }
  display::console().print(core::join(cells, "  "));
}

void print_change_line(const Value& change) {
  // Lowered only for finding the glyph: "Created" gets the green "+", but the line prints the word
  // as the document wrote it.
  const std::string lowered = core::lower(text_entry(change, "change_type"));
  std::string_view glyph = "*";
  std::string_view colour = "white";
  for (const ChangeGlyph& entry : kChangeGlyphs) {
    if (entry.change_type == lowered) {
      glyph = entry.glyph;
      colour = entry.colour;
      break;
    }
  }
  const auto [label, description] = extract_label(change);
  const std::string change_type = text_entry(change, "change_type");
  const std::string ptype = text_entry(change, "primitive_type");
  // The escaped opening bracket makes the type appear in literal brackets; unescaped, it could be
  // read as a console tag.
  const std::string tag = ptype.empty() ? std::string() : "[dim]\\[" + markup_words(ptype) + "][/dim] ";
  // Measured on the label before escaping, so that characters added for the markup do not count. A
  // label of 7 code points gets 38 spaces.
  const std::size_t width = core::cp_length(label);
  const std::string padding(width < kChangeLabelWidth ? kChangeLabelWidth - width : 0, ' ');
  const std::string desc_suffix = description.empty() ? std::string() : "  [dim]" + markup_text(description) + "[/dim]";
  const std::string c(colour);
  display::console().print("  [" + c + "]" + std::string(glyph) + "[/" + c + "] " + tag + markup_words(label) +
                           padding + " [dim]" + markup_text(change_type) + "[/dim]" + desc_suffix);
}

void render_history(const Value& response, long long project_id, const std::optional<std::string>& project_name,
                    const Scopes& scopes, const ProjectMap* project_map) {
  // References into the response, or to the shared empty list. The groups and the run index below
  // keep pointers into them, so the response must not change while rendering.
  const Value& changes = list_entry(response, "changes");
  const Value& runs = list_entry(response, "runs");
  const bool truncated = truthy_entry(response, "truncated") != nullptr;
  display::Console& out = display::console();

  // Tested before the header so that an empty window prints only the hint, with no header or
  // footer.
  if (changes.empty() && runs.empty()) {
    out.print("[dim]No semantic changes in window. Try `--since 30d`.[/dim]");
    return;
  }
  print_header(response, project_id, project_name, project_map);

  const RunIndex runs_by_sha(runs);
  const bool any_scope = scopes.show_findings || scopes.show_changes || scopes.show_attestations;

  std::vector<CommitGroup> groups;
  // Empty until the first visible change, which therefore always opens a group.
  std::optional<GroupKey> current_key;
  for (const Value& change : changes) {
    // Hidden changes are skipped before their key is formed, so a rule change between two changes
    // of one commit does not split their section.
    if (!any_scope && hidden_in_compact(change)) continue;
    GroupKey key{entry_or_null(change, "commit_sha"),
                 project_map ? entry_or_null(change, "project_id") : Value(nullptr),
                 fmt_date(core::get(change, "created_at"))};
    // Only the latest group is compared, so the response's order is kept and groups are not merged
    // across a gap: commits A, A, B, A give three sections.
    if (!current_key || !current_key->same_as(key)) {
      groups.push_back(CommitGroup{change, {&change}});
      current_key = std::move(key);
    } else {
      groups.back().changes.push_back(&change);
    }
  }

  // Happens when the compact view hid every change and there are no runs to show instead; the
  // header has already been printed by now.
  if (groups.empty() && runs.empty()) {
    out.print(
        "[dim]No system state changes in window (only rule checks). Try --findings or --changes to see all.[/dim]");
    return;
  }
  // Runs stand in when there are no changes or when the compact view hid them all. Their `changes`
  // stay empty, so the summary and change lines below are skipped for them.
  if (groups.empty()) {
    for (const Value& run : runs) groups.push_back(CommitGroup{synthetic_change(run, scopes.show_attestations), {}});
  }

  for (const CommitGroup& group : groups) {
    const Value* sha = truthy_entry(group.first_change, "commit_sha");
    // Without a commit hash there is no run, and the findings and attestation blocks are then
    // omitted.
    const Value* run = sha ? runs_by_sha.find(*sha) : nullptr;
    // The header leaves out the attestation when the full block is requested, so that e-mail and
    // agent are not shown twice.
    print_commit_header(group.first_change, run, !scopes.show_attestations, project_map);
    if (!group.changes.empty()) out.print(group_summary_line(group.changes, run, scopes.show_findings));
    if (scopes.show_changes) {
      for (const Value* change : group.changes) print_change_line(*change);
    }
    if (scopes.show_findings && run) print_findings_block(*run);
    if (scopes.show_attestations && run) print_attestation_block(*run);
  }

  print_footer(changes.size(), truncated);
  if (!any_scope) out.print("[dim]  Use --findings, --changes, --attestations, or --verbose for richer output.[/dim]");
}

}  // namespace tolvek::commands::history
