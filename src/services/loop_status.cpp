// The status summary: one change's loop state joined with its ledger.
#include <algorithm>

#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"

namespace tolvek::services::loop_tracker {

namespace {

// A missing round counts as 0 and a fractional one is cut toward zero, so 2.7 becomes 2. Text or a
// boolean throws, which fails the whole summary instead of reporting a wrong round.
long long round_of(const Value& entry) {
  const Value* round = core::find(entry, "round");
  if (!round) return 0;
  if (round->is_number_integer()) return round->get<long long>();
  if (round->is_number_float()) return static_cast<long long>(round->get<double>());
  throw core::Failure("review round is not a number: " + core::quoted_form(*round));
}

Value field_or_null(const Value& record, std::string_view key) { return core::get(record, key, nullptr); }

}  // namespace

// The loop and waves come from the state file, the rest from the ledger. A change without state is
// read as an empty object, so its loop and next wave are null and its wave counts 0.
Value status_summary(const fs::path& repo_root, std::string_view slug) {
  const Value state = load(repo_root, slug).value_or(Value::object());
  const Value records = ledger_service::read(repo_root, slug);
  const Value entries = ledger_service::milestones(records);
  const std::vector<std::string> credited = ledger_service::credited_kinds(entries);

  Value waves = core::get(state, "waves", Value::array());
  if (!waves.is_array()) waves = Value::array();
  long long verified = 0;
  Value next_wave = nullptr;
  bool found_next = false;
  // Counting goes on past the first unverified wave because a later one may already be verified:
  // verified, pending, verified gives 2 verified and the second wave's id as the next. Only that
  // first unverified wave must have an id.
  for (const Value& wave : waves) {
    if (core::get(wave, "status") == Value("verified")) {
      ++verified;
    } else if (!found_next) {
      found_next = true;
      const Value* id = core::find(wave, "id");
      if (!id) throw core::Failure("the first unverified wave of " + core::quoted_form(slug) + " has no id");
      next_wave = *id;
    }
  }

  long long review_round = 0;
  Value last_test = nullptr;
  long long test_runs = 0;
  for (const Value& entry : entries) {
    const std::string kind = core::get_string(entry, "kind");
    if (kind == "tests-run" && ledger_service::is_credited(entry)) {
      ++test_runs;
      last_test = entry;
    } else if (kind == "review-round") {
      // The highest round wins whatever the order of the entries: rounds 1, 3, 2 give 3. Without a
      // review entry it stays 0.
      review_round = std::max(review_round, round_of(entry));
    }
  }

  Value kinds = Value::array();
  bool clean = false;
  for (const std::string& kind : credited) {
    kinds.push_back(kind);
    if (kind == "review-clean") clean = true;
  }

  // Guards the back() calls below, which are undefined on an empty ledger.
  const bool has_records = !records.empty();
  Value summary = Value::object();
  summary["slug"] = std::string(slug);
  summary["loop"] = core::get(state, "loop", nullptr);
  summary["milestone_kinds"] = std::move(kinds);
  summary["milestones"] = entries;
  summary["records"] = static_cast<long long>(records.size());
  summary["head"] = has_records ? field_or_null(records.back(), "hash") : Value(nullptr);
  summary["last_record_ts"] = has_records ? field_or_null(records.back(), "ts") : Value(nullptr);
  summary["last_session_id"] = has_records ? field_or_null(records.back(), "session_id") : Value(nullptr);
  summary["waves_total"] = static_cast<long long>(waves.size());
  summary["waves_verified"] = verified;
  summary["next_wave"] = std::move(next_wave);
  summary["review"] = Value{{"round", review_round}, {"clean", clean}};
  summary["last_test"] = std::move(last_test);
  summary["test_runs"] = test_runs;
  return summary;
}

}  // namespace tolvek::services::loop_tracker
