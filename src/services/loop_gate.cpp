// The stop gate's verdict, the milestones the commit loop requires, and the gate's block counter.
#include <set>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "rules/document.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"
#include "utils/filelock.hpp"

namespace tolvek::services::loop_tracker {

namespace {

constexpr std::string_view kSpecUnmet =
    "spec not approved \u2014 present the spec to the human; on approval it is recorded "
    "(`tolvek ledger mark spec-approved --ref <spec>` if not auto-marked)";

std::string waves_unmet(const std::string& ids) {
  return "waves not verified: " + ids +
         " \u2014 finish each and record `tolvek ledger mark wave-verified --evidence wave=<id>`";
}

std::string review_unmet(long long round) {
  return "review not clean (round " + std::to_string(round) +
         ") \u2014 run another fresh-eyes round, then `tolvek ledger mark review-round --round <N> "
         "--evidence result=<clean|not-clean>` and `tolvek ledger mark review-clean` when clean";
}

std::string commit_unmet(const std::string& missing) {
  return "commit loop incomplete \u2014 missing milestones: " + missing +
         " (record each via `tolvek ledger mark <kind>` once genuinely done)";
}

// Python's int() of a stored count: integers, floats (truncated), booleans and decimal text.
long long as_count(const Value& value) {
  if (value.is_number_integer()) return value.get<long long>();
  // The fraction is dropped, not rounded: 2.9 gives 2.
  if (value.is_number_float()) return static_cast<long long>(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    const std::string text = core::strip(value.get<std::string>());
    std::size_t used = 0;
    try {
      long long n = std::stoll(text, &used);
      // stoll stops at the first character it can't use: "12abc" gives 12 with 2 of 5 characters
      // read. Demanding the full length refuses such text, while " 7 " passes because it was
      // stripped.
      if (used == text.size()) return n;
    } catch (const std::exception&) {
    }
  }
  throw core::Failure("gate counter \"fired\" is not a number: " + core::quoted_form(value));
}

}  // namespace

std::vector<std::string> required_milestones(const fs::path& repo_root,
                                             const std::optional<std::string>& provenance_type) {
  // A set, so a kind named by several rules is required once, and the result comes out in
  // alphabetical order.
  std::set<std::string> kinds;
  try {
    std::optional<Value> read = rules::read_rules_document(repo_root);
    if (!read) throw core::Failure("no rules document");
    // An empty document reads as null and is treated as an empty mapping, which leads to the
    // defaults below.
    Value document = read->is_null() ? Value::object() : std::move(*read);
    if (!document.is_object()) throw core::Failure("rules document is not a mapping");
    const Value process = core::get(document, "process");
    if (process.is_object()) {
      for (const Value& entry : process) {
        if (!entry.is_object()) continue;
        if (rules::is_inactive(entry)) continue;
        const Value required = core::get(entry, "required_milestones");
        if (!required.is_array()) continue;
        for (const Value& item : required) {
          std::string kind = core::text_form(item);
          // Unknown names are dropped: mark_milestone refuses such a kind, so requiring it would
          // leave a commit loop that can never be completed.
          if (ledger_service::is_milestone_kind(kind)) kinds.insert(std::move(kind));
        }
      }
    }
  } catch (const std::exception&) {
    // A missing or malformed rules document leaves the kinds read so far, or the defaults.
  }
  // Kinds found in the rules replace the defaults entirely; the provenance type matters only when
  // none were found.
  if (!kinds.empty()) return {kinds.begin(), kinds.end()};
  // Just the exact text "ad-hoc" selects the plain defaults. A missing or different provenance
  // gets the reviewed set.
  if (provenance_type && *provenance_type == "ad-hoc") {
    return {DEFAULT_REQUIRED_MILESTONES.begin(), DEFAULT_REQUIRED_MILESTONES.end()};
  }
  return {DEFAULT_REQUIRED_MILESTONES_REVIEWED.begin(), DEFAULT_REQUIRED_MILESTONES_REVIEWED.end()};
}

// Maps the current loop to what still holds it back. An empty "unmet" means the gate has nothing
// to ask for, either because the loop's condition is met or because the review cap was reached,
// which "capped" tells apart.
Value evaluate_gate(const fs::path& repo_root, std::string_view slug,
                    const std::optional<std::string>& provenance_type) {
  const Value summary = status_summary(repo_root, slug);
  std::set<std::string> credited;
  for (const Value& kind : summary["milestone_kinds"]) credited.insert(kind.get<std::string>());

  Value verdict = Value::object();
  verdict["loop"] = summary["loop"];
  verdict["unmet"] = Value::array();
  verdict["capped"] = false;
  // A credited release settles every loop, so the verdict is returned with nothing unmet.
  if (credited.count("released")) return verdict;

  // A loop that is not text becomes "", which matches no branch below and leaves "unmet" empty.
  const std::string phase = summary["loop"].is_string() ? summary["loop"].get<std::string>() : "";
  // Taken after all three keys exist. Adding a new key to an insertion-ordered object could move
  // its values and leave this reference dangling; setting "capped" later only overwrites.
  Value& unmet = verdict["unmet"];
  if (phase == "spec") {
    if (!credited.count("spec-approved")) unmet.push_back(std::string(kSpecUnmet));
  } else if (phase == "implement") {
    // Wave progress comes from the loop state, not from the ledger's credited kinds. Without a
    // state there are no waves and so nothing pending.
    const Value state = load(repo_root, slug).value_or(Value::object());
    const Value waves = core::get(state, "waves", Value::array());
    std::vector<std::string> pending;
    if (waves.is_array()) {
      for (const Value& wave : waves) {
        // Any other status, or none, leaves the wave pending.
        if (core::get(wave, "status") == Value("verified")) continue;
        const Value* id = core::find(wave, "id");
        if (!id) throw core::Failure("a pending wave of " + core::quoted_form(slug) + " has no id");
        pending.push_back(id->is_string() ? id->get<std::string>() : core::text_form(*id));
      }
    }
    if (!pending.empty()) unmet.push_back(waves_unmet(core::join(pending, ", ")));
  } else if (phase == "review") {
    if (!credited.count("review-clean")) {
      const long long round = summary["review"]["round"].get<long long>();
      // From the cap onwards no further round is asked for: "unmet" stays empty and "capped"
      // reports why.
      if (round >= REVIEW_ROUND_CAP) {
        verdict["capped"] = true;
      } else {
        unmet.push_back(review_unmet(round));
      }
    }
  } else if (phase == "commit") {
    std::vector<std::string> missing;
    for (const std::string& kind : required_milestones(repo_root, provenance_type)) {
      if (!credited.count(kind)) missing.push_back(kind);
    }
    if (!missing.empty()) {
      // The ledger is read again only when something is missing, to tell a kind that was never
      // recorded from one that was recorded but does not count.
      const Value entries = ledger_service::milestones(ledger_service::read(repo_root, slug));
      std::vector<std::string> described;
      for (const std::string& kind : missing) {
        const Value recorded = ledger_service::uncredited(entries, kind);
        if (recorded.empty()) {
          described.push_back(kind);
        } else {
          // The reason is that of the latest attempt. Two test runs, both with exit 1, give
          // "tests-run (recorded 2x but not credited: tests did not pass (exit is not 0))".
          described.push_back(kind + " (recorded " + std::to_string(recorded.size()) +
                              "x but not credited: " + ledger_service::why_uncredited(recorded.back()) + ")");
        }
      }
      unmet.push_back(commit_unmet(core::join(described, ", ")));
    }
  }
  return verdict;
}

Value gate_counter(const fs::path& repo_root, std::string_view slug) {
  const Value state = load(repo_root, slug).value_or(Value::object());
  const Value* gate = core::find(state, "gate");
  if (gate && gate->is_object()) return *gate;
  // The same shape as a stored counter, so callers can pass it to gate_fired without a check of
  // their own.
  return Value{{"loop", nullptr}, {"fired", 0}};
}

// A missing "fired" counts as 0; a value that is no number makes as_count throw.
long long gate_fired(const Value& counter) { return as_count(core::get(counter, "fired", 0)); }

// Returns the number of blocks in a row for this loop, this one included. An unacceptable slug or
// a change without state gives 0, and nothing is saved.
long long record_gate_block(const fs::path& repo_root, std::string_view slug, std::string_view loop_name) {
  if (!ledger_service::is_valid_slug(slug)) return 0;
  // Held until the function returns, so that loading, counting and saving are one step and no
  // other holder's block is lost.
  auto guard = lock_state(repo_root, slug);
  std::optional<Value> state = load(repo_root, slug);
  if (!state) return 0;
  Value gate = core::get(*state, "gate");
  // The counter belongs to one loop. If {"loop": "spec", "fired": 3} is stored and "review"
  // blocks, it restarts at 0 and the call returns 1.
  if (!gate.is_object() || core::get(gate, "loop") != Value(std::string(loop_name))) {
    gate = Value{{"loop", std::string(loop_name)}, {"fired", 0}};
  }
  const long long fired = gate_fired(gate) + 1;
  // Stored as a number even if it was text before: "3" becomes 4.
  gate["fired"] = fired;
  (*state)["gate"] = std::move(gate);
  save(repo_root, slug, *state);
  return fired;
}

void clear_gate_counter(const fs::path& repo_root, std::string_view slug) {
  if (!ledger_service::is_valid_slug(slug)) return;
  auto guard = lock_state(repo_root, slug);
  std::optional<Value> state = load(repo_root, slug);
  // With no counter, or an empty one, there is nothing to clear and the state file is not
  // rewritten.
  if (!state || !core::truthy(core::get(*state, "gate"))) return;
  // The whole key goes, not just the count, so gate_counter falls back to its default of no loop
  // and 0.
  state->erase("gate");
  save(repo_root, slug, *state);
}

}  // namespace tolvek::services::loop_tracker
