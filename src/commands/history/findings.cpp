// The findings counter, findings sections and attestation line of a commit's check run, and the
// test behind `log --fail-on`.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "commands/history/history_internal.hpp"
#include "core/text.hpp"
#include "display/output.hpp"

namespace tolvek::commands::history {

namespace {

// Has to be larger than every rank in the severity table, so that findings with an unrecognised
// severity sort behind the recognised ones.
constexpr int kUnknownSeverityRank = 99;

// A count as a whole number (Python int()); anything that does not read as one counts 0.
long long finding_count(const Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    return static_cast<long long>(
        std::min<std::uint64_t>(v.get<std::uint64_t>(), std::numeric_limits<long long>::max()));
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Converting a double outside the range of long long is undefined. 9.2e18 lies just below the
    // limit of about 9.223e18, so whatever passes can be cast; infinities and NaN count as 0.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    // The cast drops the fraction towards zero: 2.9 becomes 2 and -2.9 becomes -2.
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    const std::string text = core::strip(v.get_ref<const std::string&>());
    // At most 18 characters, a sign included, keeps the number below 10^18, so the loop below
    // cannot overflow and needs no check of its own. Longer texts count 0.
    if (text.empty() || text.size() > 18) return 0;
    std::size_t start = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // A lone sign has no digits and counts 0.
    if (start == text.size()) return 0;
    long long n = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return 0;
      n = n * 10 + (text[i] - '0');
    }
    return text[0] == '-' ? -n : n;
  }
  return 0;
}

// Saturates instead of wrapping. A sum can only overflow when both terms have the same sign, so
// the sign of b alone tells which limit to return.
long long add_counts(long long a, long long b) {
  long long sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
  return sum;
}

// Both views point at string literals, which live as long as the program, so the struct can be
// copied and returned freely.
struct SeverityLook {
  std::string_view colour;
  std::string_view glyph;
};

// Matches lower-case names only, so callers lower the severity first. Anything else gets the white
// dot.
SeverityLook severity_look(const std::string& severity) {
  if (severity == "error") return {"red", "\u2717"};
  if (severity == "warning") return {"yellow", "!"};
  if (severity == "info") return {"blue", "\u00b7"};
  return {"white", "\u00b7"};
}

// The sort rank of a finding: its severity exactly as received, a falsy one counting as "info".
int finding_sort_rank(const Value& finding) {
  const Value* severity = truthy_entry(finding, "severity");
  // Dereferenced without a check, so "info" must stay in the severity table.
  if (!severity) return *severity_rank("info");
  if (!severity->is_string()) return kUnknownSeverityRank;
  // "Error" is not "error" here: it ranks 99 and sorts behind "info", although print_finding_line
  // lowers it and shows the red cross.
  return severity_rank(severity->get_ref<const std::string&>()).value_or(kUnknownSeverityRank);
}

// A smaller rank is more severe, so the threshold "warning" is reached by "error" and "warning"
// but not by "info". A severity without a rank never reaches a threshold.
bool severity_reaches(std::string_view severity, int threshold_rank) {
  const std::optional<int> rank = severity_rank(severity);
  return rank && *rank <= threshold_rank;
}

}  // namespace

// Adds up errors and warnings over all categories of the summary; other severities are not
// counted. Errors of 2 and 1 with 4 warnings give "[red]3E[/red] [yellow]4W[/yellow]". A null run,
// a summary that is not a map, or two zero sums give a dash.
std::string format_findings_counter(const Value* run) {
  const std::string none = "\u2014";
  if (!run || !core::truthy(*run)) return none;
  long long errors = 0;
  long long warnings = 0;
  const Value* summary = truthy_entry(*run, "findings_summary");
  if (summary && summary->is_object()) {
    for (const auto& [category, counts] : summary->items()) {
      if (!counts.is_object()) continue;
      if (const Value* n = truthy_entry(counts, "error")) errors = add_counts(errors, finding_count(*n));
      if (const Value* n = truthy_entry(counts, "warning")) warnings = add_counts(warnings, finding_count(*n));
    }
  }
  if (errors == 0 && warnings == 0) return none;
  std::vector<std::string> parts;
  if (errors != 0) parts.push_back("[red]" + std::to_string(errors) + "E[/red]");
  if (warnings != 0) parts.push_back("[yellow]" + std::to_string(warnings) + "W[/yellow]");
  return core::join(parts, " ");
}

// Groups the findings by category and prints each group from most to least severe. The groups hold
// pointers into `run`, so nothing is copied and `run` must stay unchanged until printing ends.
void print_findings_block(const Value& run) {
  const Value& findings = list_entry(run, "findings");
  // Leaves before the truncation note as well, so the note never stands without a list above it.
  if (findings.empty()) return;

  std::vector<std::pair<std::string, std::vector<const Value*>>> known;
  // Seeding an empty group for each known category fixes their order whatever order the findings
  // arrive in; groups left empty are skipped when printing.
  for (std::string_view category : FINDING_CATEGORIES)
    known.emplace_back(std::string(category), std::vector<const Value*>{});
  std::map<std::string, std::vector<const Value*>> others;  // byte order of UTF-8 is code point order
  for (const Value& finding : findings) {
    const std::string category = text_entry(finding, "category", "unknown");
    auto it = std::find_if(known.begin(), known.end(), [&](const auto& group) { return group.first == category; });
    (it != known.end() ? it->second : others[category]).push_back(&finding);
  }
  std::vector<std::pair<std::string, std::vector<const Value*>>> groups = std::move(known);
  for (auto& [category, members] : others) groups.emplace_back(category, std::move(members));

  display::Console& out = display::console();
  for (auto& [category, members] : groups) {
    if (members.empty()) continue;
    // The sort has to be stable so that findings of equal rank keep the order in which the
    // platform sent them.
    std::stable_sort(members.begin(), members.end(),
                     [](const Value* a, const Value* b) { return finding_sort_rank(*a) < finding_sort_rank(*b); });
    out.print("    [bold]" + markup_text(category) + "[/bold]");
    for (const Value* finding : members) print_finding_line(*finding);
  }
  if (truthy_entry(run, "findings_truncated")) {
    out.print("    [dim](finding list truncated by server \u2014 re-query with tighter filters to see more)[/dim]");
  }
}

void print_finding_line(const Value& finding) {
  const std::string severity = core::lower(text_entry(finding, "severity", "info"));
  const SeverityLook look = severity_look(severity);

  std::string title = text_entry(finding, "title");
  if (title.empty()) title = text_entry(finding, "rule_name", "(untitled finding)");

  std::string location;
  const Value* evidence = truthy_entry(finding, "evidence");
  if (evidence && evidence->is_object()) {
    std::string file = text_entry(*evidence, "file");
    // "path" is only consulted when "file" is missing or empty.
    if (file.empty()) file = text_entry(*evidence, "path");
    if (!file.empty()) {
      const Value* line = truthy_entry(*evidence, "line");
      // A line of 0 counts as absent, so {"path": "a.py", "line": 0} shows "a.py" and not
      // "a.py:0".
      location = line ? file + ":" + core::text_form(*line) : file;
    }
  }

  // Only the colour tags built here are meant as markup. The title goes through markup_words, so a
  // title of "[bold]x" is shown with its brackets.
  std::string text = "      [" + std::string(look.colour) + "]" + std::string(look.glyph) + "[/" +
                     std::string(look.colour) + "] " + markup_words(title);
  if (!location.empty()) text += "  [dim]" + markup_text(location) + "[/dim]";
  display::Console& out = display::console();
  out.print(text);
  if (const Value* suggestion = truthy_entry(finding, "suggestion")) {
    out.print("        [dim]\u2192 " + markup_text(core::text_form(*suggestion)) + "[/dim]");
  }
}

// Prints nothing for a missing, null or empty attestation. Once there is one, each absent field
// becomes a dash: {"agent": "aider"} gives "attestation: — · aider (—/—)".
void print_attestation_block(const Value& run) {
  const Value* attestation = truthy_entry(run, "attestation");
  if (!attestation || !attestation->is_object()) return;
  const std::string none = "\u2014";
  const std::string agent = text_entry(*attestation, "agent", none);
  const std::string provider = text_entry(*attestation, "agent_provider", none);
  const std::string model = text_entry(*attestation, "agent_model", none);
  const std::string email = text_entry(*attestation, "git_author_email", none);
  display::console().print("    [dim]attestation:[/dim] [cyan]" + markup_text(email) + "[/cyan] \u00b7 " +
                           markup_words(agent) + " (" + markup_words(provider) + "/" + markup_words(model) + ")");
}

// Looks at the summary and the finding list of each run and stops at the first hit, so a summary
// full of zeros does not hide a listed finding.
bool has_blocking_finding(const Value& response, std::string_view threshold) {
  // An unknown threshold falls back to rank 0, the strictest one, which only the most severe
  // findings reach.
  const int threshold_rank = severity_rank(threshold).value_or(0);
  for (const Value& run : list_entry(response, "runs")) {
    const Value* summary = truthy_entry(run, "findings_summary");
    if (summary && summary->is_object()) {
      for (const auto& [category, counts] : summary->items()) {
        if (!counts.is_object()) continue;
        for (const auto& [severity, count] : counts.items()) {
          // The summary key is compared as written, so "Error" does not match, whereas severities
          // in the list below are lowered first.
          if (core::truthy(count) && severity_reaches(severity, threshold_rank)) return true;
        }
      }
    }
    for (const Value& finding : list_entry(run, "findings")) {
      if (severity_reaches(core::lower(text_entry(finding, "severity")), threshold_rank)) return true;
    }
  }
  return false;
}

}  // namespace tolvek::commands::history
