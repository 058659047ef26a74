/*
 * Checks staged changes against constraint rules and reports one result map per rule.
 * constraint_rules gathers the raw rules, constraint_entries reshapes them, and
 * evaluate_guardrails normalizes each condition and hands it to the check its check_type names.
 * The diff is parsed once and shared by all entries: forbidden_pattern reads the added lines, the
 * two path checks read the staged file list. A check that cannot run returns an unevaluated
 * outcome with a reason, so configuration mistakes show up in the results and do not stop the
 * other entries.
 */
#include "rules/guardrail_evaluator.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/git_diff.hpp"
#include "core/glob.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "rules/document.hpp"

namespace tolvek::rules::guardrail_evaluator {

namespace {

// Used in messages alone. The dispatch in evaluate_guardrails compares the names separately, so a
// new check type has to be added in both places.
constexpr std::string_view kKnownTypes = "forbidden_pattern, forbidden_paths, file_name_pattern";

using core::diff::AddedLine;

// Three states in two flags: passed, failed (both false) and unevaluated. No code here sets both
// flags, and a passed outcome carries an empty message.
struct Outcome {
  bool passed = false;
  bool unevaluated = false;
  std::string message;
};

Outcome unevaluated(std::string reason) { return {false, true, std::move(reason)}; }

// The parameter `key` from `params`, else from the condition itself.
const Value* param(const Value& condition, std::string_view key) {
  // A key in `params` wins over the same key beside check_type: with {"params": {"pattern": "a"},
  // "pattern": "b"} the pattern is "a". If `params` is not a map or lacks the key, the outer one
  // is used.
  if (const Value* params = core::find(condition, "params"); params && params->is_object()) {
    if (const Value* found = core::find(*params, key)) return found;
  }
  return core::find(condition, key);
}

// The globs of `paths`; nullopt when the value is neither a text nor a list of texts.
std::optional<std::vector<std::string>> glob_list(const Value* value) {
  std::vector<std::string> globs;
  // An absent or null value is an empty list, which in_scope reads as no limit. It has to stay
  // distinct from nullopt, which callers report as a malformed parameter.
  if (!value || value->is_null()) return globs;
  if (value->is_string()) {
    globs.push_back(value->get<std::string>());
    return globs;
  }
  if (!value->is_array()) return std::nullopt;
  for (const Value& item : *value) {
    // One item that is not a text rejects the whole list, since dropping it would silently change
    // which files are checked.
    if (!item.is_string()) return std::nullopt;
    globs.push_back(item.get<std::string>());
  }
  return globs;
}

bool in_scope(const std::vector<std::string>& globs, std::string_view path) {
  // No globs means every path is in scope. forbidden_paths must therefore refuse an empty list
  // before it calls this.
  if (globs.empty()) return true;
  for (const std::string& glob : globs) {
    if (glob_matches(glob, path)) return true;
  }
  return false;
}

// `count` includes the hit already named in the message: 1 adds nothing, 3 adds " and 2 more". The
// guard also keeps 0 from wrapping around in the unsigned subtraction.
std::string and_more(std::size_t count) {
  return count > 1 ? " and " + std::to_string(count - 1) + " more" : std::string();
}

// Holds references, so both vectors must outlive it; evaluate_guardrails keeps them alive for its
// whole loop.
struct Inputs {
  const std::vector<AddedLine>& lines;
  const std::vector<std::string>& files;
};

// `pattern` must be non-null and hold a text, which both callers check first. `error` is written
// just when nullopt is returned.
std::optional<core::Regex> compile(const Value* pattern, bool ignore_case, std::string& error) {
  core::RegexFlags flags;
  flags.ignore_case = ignore_case;
  try {
    return core::Regex(pattern->get<std::string>(), flags);
  } catch (const core::ParseError& e) {
    error = std::string("invalid pattern: ") + e.what();
    return std::nullopt;
  }
}

Outcome forbidden_pattern(const Value& condition, const Inputs& in) {
  const Value* pattern = param(condition, "pattern");
  if (!pattern || !pattern->is_string() || pattern->get<std::string>().empty()) {
    return unevaluated("check_type 'forbidden_pattern' needs a text parameter 'pattern'");
  }
  auto globs = glob_list(param(condition, "paths"));
  if (!globs) return unevaluated("parameter 'paths' must be a glob or a list of globs");
  const Value* ignore_case = param(condition, "ignore_case");
  std::string error;
  auto regex = compile(pattern, ignore_case && core::truthy(*ignore_case), error);
  if (!regex) return unevaluated(error);
  // Points into in.lines, which stays unchanged during the loop, so the first hit can be reported
  // afterwards without a copy.
  const AddedLine* first = nullptr;
  std::size_t hits = 0;
  for (const AddedLine& line : in.lines) {
    // Scope is tested first, so the regular expression does not run on lines of files outside it.
    // Hits are counted per line: a line that holds the pattern three times adds one.
    if (!in_scope(*globs, line.file) || !regex->search(line.text)) continue;
    if (!first) first = &line;
    ++hits;
  }
  if (!first) return {true, false, ""};
  return {false, false,
          "forbidden pattern in added line " + first->file + ":" + std::to_string(first->line) + and_more(hits)};
}

Outcome forbidden_paths(const Value& condition, const Inputs& in) {
  auto globs = glob_list(param(condition, "paths"));
  // Unlike in the other two checks, `paths` is required here: an empty list would put every staged
  // file in scope and forbid them all.
  if (!globs || globs->empty()) return unevaluated("check_type 'forbidden_paths' needs a parameter 'paths' (globs)");
  std::vector<std::string> hits;
  for (const std::string& file : in.files) {
    if (in_scope(*globs, file)) hits.push_back(file);
  }
  if (hits.empty()) return {true, false, ""};
  return {false, false, "forbidden path staged: " + hits.front() + and_more(hits.size())};
}

Outcome file_name_pattern(const Value& condition, const Inputs& in) {
  const Value* pattern = param(condition, "pattern");
  if (!pattern || !pattern->is_string() || pattern->get<std::string>().empty()) {
    return unevaluated("check_type 'file_name_pattern' needs a text parameter 'pattern'");
  }
  auto globs = glob_list(param(condition, "paths"));
  if (!globs) return unevaluated("parameter 'paths' must be a glob or a list of globs");
  std::string error;
  // Matching is case-sensitive here; `ignore_case` is not read for this check type.
  auto regex = compile(pattern, false, error);
  if (!regex) return unevaluated(error);
  std::vector<std::string> misses;
  for (const std::string& file : in.files) {
    if (!in_scope(*globs, file)) continue;
    // Keeps what follows the last "/", or the whole path when there is none: "src/app.py" gives
    // "app.py". The globs above are still tested against the full path.
    std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
    // The whole base name has to match: [a-z_]+ rejects "app.py" because of the dot, [a-z_]+\.py
    // accepts it.
    if (!regex->full_match(base)) misses.push_back(file);
  }
  if (misses.empty()) return {true, false, ""};
  return {false, false,
          "file name does not match " + pattern->get<std::string>() + ": " + misses.front() + and_more(misses.size())};
}

// The condition as a map: a map as it is; a text that reads as a YAML (or JSON) map; a bare word
// (a check_type's name) is taken as that check_type without parameters.
std::optional<Value> condition_map(const Value& raw) {
  if (raw.is_object()) return raw;
  if (!raw.is_string()) return std::nullopt;
  auto loaded = core::try_load_yaml(raw.get<std::string>());
  // The text "{}" passes here as an empty map; evaluate_guardrails turns it down afterwards with
  // its test for an empty condition.
  if (loaded && loaded->is_object()) return *loaded;
  if (loaded && loaded->is_string()) {
    static const core::Regex word("[A-Za-z0-9_-]+");
    // Prose such as "Never commit secrets." contains spaces and a full stop, so it fails the full
    // match and is not mistaken for the name of a check type.
    if (word.full_match(loaded->get<std::string>())) return Value{{"check_type", *loaded}};
  }
  return std::nullopt;
}

// Why a condition that names no check_type is not evaluated. A rule that sets check_type beside
// its condition (or config) is the common slip: the evaluator reads it only inside. `rule` is the
// rule as written, null when there is none.
std::string no_check_type_reason(const Value* rule) {
  const std::string known = " (one of " + std::string(kKnownTypes) + ")";
  const Value* beside = rule && rule->is_object() ? core::find(*rule, "check_type") : nullptr;
  // The hint is given just when the rule has a condition or config. Without either,
  // constraint_entry takes the rule's check_type as the condition itself, so there it is read.
  if (beside && (rule->contains("condition") || rule->contains("config"))) {
    const char* holder = rule->contains("condition") ? "condition" : "config";
    return "check_type '" + core::text_form(*beside) + "' is set beside the rule's " + holder +
           ", where it is not read: put it inside " + holder + known;
  }
  return "condition names no check_type" + known;
}

// Reshapes a raw rule, which must be a map here, into an evaluator entry. Status is carried over
// unfiltered, so a retired rule still yields an entry and is later reported as unevaluated.
Value constraint_entry(const std::string& slug, const Value& entry) {
  Value out = Value::object();
  out["ruleType"] = "constraint";
  out["name"] = slug;
  out["description"] = core::get(entry, "description", "");
  out["status"] = core::get(entry, "status", "active");
  if (const Value* condition = core::find(entry, "condition")) {
    out["invariantCondition"] = *condition;
  } else if (const Value* config = core::find(entry, "config")) {
    out["invariantCondition"] = *config;
  } else if (const Value* check_type = core::find(entry, "check_type")) {
    out["invariantCondition"] = *check_type;
  } else {
    // This text parses to an empty map, so a rule without any condition ends as "no evaluable
    // condition" and not as passed.
    out["invariantCondition"] = "{}";
  }
  return out;
}

}  // namespace

bool glob_matches(std::string_view glob, std::string_view path) {
  if (glob.empty()) return false;
  std::string subject(path);
  std::string pattern(glob);
  while (pattern.rfind("./", 0) == 0) pattern.erase(0, 2);
  if (!pattern.empty() && pattern.front() == '/') pattern.erase(0, 1);
  if (!pattern.empty() && pattern.back() == '/') {
    pattern += "**";
  } else if (pattern.find('/') == std::string::npos) {
    pattern = "**/" + pattern;
  }
  auto matcher = core::Glob::try_compile(pattern);
  return matcher && matcher->matches(subject);
}

Value evaluate_guardrails(const Value& entries, std::string_view diff, const std::vector<std::string>& staged_files,
                          [[maybe_unused]] std::string_view repo_root, const Value& rules) {
  const std::vector<AddedLine> lines = core::diff::added_lines(diff);
  const Inputs inputs{lines, staged_files};
  Value results = Value::array();
  if (!entries.is_array()) return results;
  // The rules as written, by slug: the map type looks each key up from its start. Built the first
  // time a reason needs one.
  std::optional<std::unordered_map<std::string_view, const Value*>> written;
  // Keys are views and values are pointers into `rules`, which outlives this lambda and is not
  // changed during the call. A slug without a rule gives null, which no_check_type_reason accepts.
  auto written_rule = [&](const std::string& slug) -> const Value* {
    if (!written) {
      written.emplace();
      if (rules.is_object()) {
        for (auto it = rules.begin(); it != rules.end(); ++it) written->try_emplace(it.key(), &it.value());
      }
    }
    auto found = written->find(slug);
    return found == written->end() ? nullptr : found->second;
  };
  for (const Value& entry : entries) {
    const Value name = core::get(entry, "name", "");
    std::string slug = name.is_string() ? name.get<std::string>() : core::text_form(name);
    std::string severity = "error";
    Outcome outcome;
    const Value status = core::get(entry, "status", "active");
    auto condition = condition_map(core::get(entry, "invariantCondition"));
    // Status is tested ahead of the condition, so a retired rule is reported as retired even when
    // its condition is also unusable.
    if (is_inactive(entry)) {
      outcome = unevaluated("status " + core::text_form(status) + ": not checked");
    } else if (!condition || condition->empty()) {
      outcome = unevaluated("no evaluable condition (check_type + params)");
    } else {
      // Read before the check type is looked at, so a result for an unknown or missing check_type
      // still carries the severity the rule asked for.
      if (const Value* level = param(*condition, "severity"); level && level->is_string()) {
        // "Warning" in any letter case counts as a warning; any other text, such as "info", counts
        // as an error.
        severity = core::lower(level->get<std::string>()) == "warning" ? "warning" : "error";
      }
      // Looked up in the condition itself and not through param(), so a check_type placed inside
      // `params` is not found. One that is not a text is handled like an absent one.
      const Value* type = core::find(*condition, "check_type");
      std::string check_type = type && type->is_string() ? type->get<std::string>() : "";
      if (check_type.empty()) {
        outcome = unevaluated(no_check_type_reason(written_rule(slug)));
      } else if (check_type == "forbidden_pattern") {
        outcome = forbidden_pattern(*condition, inputs);
      } else if (check_type == "forbidden_paths") {
        outcome = forbidden_paths(*condition, inputs);
      } else if (check_type == "file_name_pattern") {
        outcome = file_name_pattern(*condition, inputs);
      } else {
        outcome = unevaluated("unknown check_type '" + check_type + "' (one of " + std::string(kKnownTypes) + ")");
      }
    }
    Value result = Value::object();
    result["slug"] = slug;
    result["passed"] = outcome.passed;
    result["unevaluated"] = outcome.unevaluated;
    result["severity"] = severity;
    result["message"] = outcome.message;
    results.push_back(std::move(result));
  }
  return results;
}

Value constraint_rules(const Value& sections) {
  core::MapBuilder out;
  // Guardrails go in first to fix the place of shared slugs; the later put from constraints then
  // replaces the entry. Swapping the two names would change both the order and the winner.
  for (std::string_view key : {"guardrails", "constraints"}) {
    const Value* section = core::find(sections, key);
    if (!section || !section->is_object()) continue;
    for (auto it = section->begin(); it != section->end(); ++it) out.put(it.key(), it.value());
  }
  return std::move(out).finish();
}

Value constraint_entries(const Value& sections) {
  const Value constraints = constraint_rules(sections);
  Value entries = Value::array();
  for (auto it = constraints.begin(); it != constraints.end(); ++it) {
    // An entry that is not a map becomes an empty one, so the rule stays visible as an unevaluated
    // result and does not vanish from the list.
    entries.push_back(constraint_entry(it.key(), it->is_object() ? it.value() : Value::object()));
  }
  return entries;
}

}  // namespace tolvek::rules::guardrail_evaluator
