/*
 * Keeps one hash-chained JSON-lines ledger per change slug and decides which of its milestone
 * entries count. Writing runs from mark_milestone into append, which takes a lock, reads the
 * stored records, links the new one to the last and reads the file again to confirm it. Judging
 * runs from read through milestones, which tags entries at or after a chain break, to
 * why_uncredited, whose empty answer means credited. Both sides rest on record_hash: a record must
 * yield the same canonical text when it is checked as when it was written.
 */
#include "services/ledger_service.hpp"

#include <algorithm>
#include <map>

#include "config/paths.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "services/loop_tracker.hpp"
#include "utils/filelock.hpp"

namespace tolvek::services::ledger_service {

namespace {

constexpr std::chrono::milliseconds kAppendLockTimeout{10000};
// append copies the payload in after setting "seq" to "session_id", so a payload using one of
// those names would overwrite it; one using "prev" or "hash" would lose its value. Hence append
// refuses all of them.
constexpr std::array<std::string_view, 7> kRecordKeys = {"seq", "ts", "type", "agent", "session_id", "prev", "hash"};

// An absent text becomes null rather than a missing key, so "agent" and "session_id" are in every
// record append builds and are covered by its hash.
Value optional_text(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

// Keys sorted at every level, so the text is the same whatever order the record was built in.
Value sorted_copy(const Value& value) {
  if (value.is_object()) {
    std::map<std::string, const Value*> ordered;
    for (auto it = value.begin(); it != value.end(); ++it) ordered.emplace(it.key(), &it.value());
    Value out = Value::object();
    // Value keeps insertion order, so filling it in map order is what sorts the text.
    for (const auto& [key, item] : ordered) out[key] = sorted_copy(*item);
    return out;
  }
  if (value.is_array()) {
    Value out = Value::array();
    // Array order is content and stays as it is; only objects inside the array are sorted.
    for (const Value& item : value) out.push_back(sorted_copy(item));
    return out;
  }
  return value;
}

bool valid_record_type(std::string_view type) {
  // all_of is true for an empty range, so the empty type needs its own refusal.
  if (type.empty()) return false;
  return std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Position of the first record that fails the chain, 1-based; nullopt when it holds.
std::optional<std::size_t> first_break(const Value& records) {
  if (!records.is_array()) return std::nullopt;
  // Holds the hash of the last record that passed, which the next record must name as its "prev".
  std::string expected_prev(GENESIS_HASH);
  std::size_t position = 0;
  for (const Value& record : records) {
    ++position;
    if (!record.is_object()) return position;
    const Value* hash = core::find(record, "hash");
    const Value* prev = core::find(record, "prev");
    const Value* seq = core::find(record, "seq");
    // Types are checked before the get calls below, which throw on a mismatch. The placeholder for
    // an unreadable line has no "hash" and so breaks the chain here.
    if (!hash || !hash->is_string() || !prev || !prev->is_string()) return position;
    // "seq" must equal the position in the file. With record 2 removed, the old third record has
    // seq 3 at position 2, so the break is 2.
    if (!seq || !seq->is_number_integer() || seq->get<long long>() != static_cast<long long>(position)) {
      return position;
    }
    // Catches a rewritten predecessor: a changed record 1 with a recomputed hash passes its own
    // check, but record 2 still names the old hash.
    if (prev->get<std::string>() != expected_prev) return position;
    if (hash->get<std::string>() != record_hash(record)) return position;
    expected_prev = hash->get<std::string>();
  }
  return std::nullopt;
}

bool evidence_exit_is_zero(const Value& evidence) {
  const Value* exit = core::find(evidence, "exit");
  if (!exit) return false;
  if (exit->is_number_integer()) return exit->get<long long>() == 0;
  // The text is compared, not parsed: " 0 " passes after stripping, "00" does not.
  if (exit->is_string()) return core::strip(exit->get<std::string>()) == "0";
  return false;
}

}  // namespace

bool is_milestone_kind(std::string_view kind) {
  return std::find(MILESTONE_KINDS.begin(), MILESTONE_KINDS.end(), kind) != MILESTONE_KINDS.end();
}

const core::Regex& SLUG_RE() {
  // One leading character plus up to 99 more gives the limit of 100. The end is \z because $ can
  // also match before a final newline, which would let "a\n" through.
  static const core::Regex pattern(R"(^[a-z0-9][a-z0-9._-]{0,99}\z)");
  return pattern;
}

bool is_valid_slug(std::string_view slug) { return SLUG_RE().match(slug); }

// This text is the input of record_hash, so changing its key order, spacing or escaping would make
// stored hashes stop matching. It keeps a "hash" key; record_hash is what removes it.
std::string canonical_json(const Value& value) {
  return core::dump_json(sorted_copy(value), core::JsonStyle::Compact, true);
}

std::string record_hash(const Value& record) {
  Value body = record;
  // A hash can't cover itself. Dropping the key from the copy lets one function serve append,
  // before "hash" is set, and the checks, after it is.
  if (body.is_object()) body.erase("hash");
  return core::sha256_hex(canonical_json(body));
}

// A slug stays listed when its "sealed" entry lies at or after a chain break, since such an entry
// is not credited. A Failure thrown by read for one ledger ends the whole call.
std::vector<std::string> in_flight_slugs(const fs::path& repo_root) {
  std::vector<std::string> slugs;
  const fs::path dir = paths::ledger_dir(repo_root);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return slugs;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".jsonl") continue;
    std::string slug = entry.path().stem().string();
    // read returns no records for an unacceptable slug, so without this check a badly named .jsonl
    // file would be listed as in flight.
    if (!is_valid_slug(slug)) continue;
    Value entries = milestones(read(repo_root, slug));
    std::vector<std::string> kinds = credited_kinds(entries);
    if (std::find(kinds.begin(), kinds.end(), "sealed") == kinds.end()) slugs.push_back(slug);
  }
  // Directory iteration has no defined order.
  std::sort(slugs.begin(), slugs.end());
  return slugs;
}

Value read(const fs::path& repo_root, std::string_view slug) {
  Value records = Value::array();
  if (!is_valid_slug(slug)) return records;
  const fs::path path = paths::ledger_jsonl(repo_root, slug);
  const core::FileRead file = core::read_regular(path, core::LOG_READ_LIMIT);
  // Only a missing file counts as an empty ledger. Other read failures throw, so append can't
  // start again at seq 1 on top of records it failed to see.
  if (file.missing()) return records;
  if (!file.ok()) throw core::Failure("cannot read the ledger " + path.string() + ": it " + file.reason);
  if (!core::is_valid_utf8(file.bytes)) throw core::Failure(path.string() + ": not valid UTF-8");
  const std::optional<std::string> text = core::normalize_newlines(file.bytes);
  long long line_number = 0;
  for (const std::string& raw : core::splitlines(*text)) {
    ++line_number;
    std::string line = core::strip(raw);
    if (line.empty()) continue;
    std::optional<Value> record = core::try_parse_json(line);
    if (record && record->is_object()) {
      records.push_back(std::move(*record));
    } else {
      records.push_back(Value{{"type", "unreadable"}, {"line", line_number}});
    }
  }
  return records;
}

ChainCheck verify_chain(const Value& records) {
  std::optional<std::size_t> position = first_break(records);
  if (!position) return {};
  // The break is the record's position, not its stored "seq", which may itself be the damaged
  // part.
  return {false, static_cast<long long>(*position)};
}

Value milestones(const Value& records) {
  Value entries = Value::array();
  if (!records.is_array()) return entries;
  std::optional<std::size_t> broken = first_break(records);
  std::size_t position = 0;
  for (const Value& record : records) {
    // Records of every type are counted, as in first_break. A break in a tool event at position 2
    // therefore also marks a milestone at position 3.
    ++position;
    if (!record.is_object() || core::get_string(record, "type") != "milestone") continue;
    if (broken && position >= *broken) {
      Value copy = record;
      copy["untrusted"] = "ledger chain broken at seq " + std::to_string(*broken);
      entries.push_back(std::move(copy));
    } else {
      entries.push_back(record);
    }
  }
  return entries;
}

std::string why_uncredited(const Value& entry) {
  if (!entry.is_object()) return "not a ledger record";
  // Must come before the hash check: the added "untrusted" key changes the record's hash, so the
  // entry would otherwise be reported as altered.
  if (const Value* untrusted = core::find(entry, "untrusted")) {
    return untrusted->is_string() ? untrusted->get<std::string>() : "marked untrusted";
  }
  const Value* hash = core::find(entry, "hash");
  // Checked per entry as well, so an edited record is caught even when it is passed in without its
  // ledger.
  if (!hash || !hash->is_string() || hash->get<std::string>() != record_hash(entry)) {
    return "record altered after it was written";
  }
  const std::string kind = core::get_string(entry, "kind");
  // append accepts any "kind" in a payload; only mark_milestone limits it, so the kind is tested
  // again here.
  if (!is_milestone_kind(kind)) return "unknown milestone kind";
  const Value evidence = core::get(entry, "evidence", Value::object());
  if (kind == "tests-run" && !evidence_exit_is_zero(evidence)) {
    return core::find(evidence, "exit") ? "tests did not pass (exit is not 0)" : "no evidence exit=0";
  }
  if (kind == "review-round") {
    const Value* round = core::find(entry, "round");
    if (!round || !round->is_number_integer() || round->get<long long>() < 1) return "no review round number";
  }
  if (kind == "wave-verified") {
    const Value* wave = core::find(evidence, "wave");
    if (!wave || !wave->is_string() || core::strip(wave->get<std::string>()).empty()) return "no evidence wave=<id>";
  }
  return "";
}

bool is_credited(const Value& entry) { return why_uncredited(entry).empty(); }

std::vector<std::string> credited_kinds(const Value& entries) {
  std::vector<std::string> kinds;
  if (!entries.is_array()) return kinds;
  for (const Value& entry : entries) {
    if (!is_credited(entry)) continue;
    std::string kind = core::get_string(entry, "kind");
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(std::move(kind));
  }
  return kinds;
}

// Ledger order is kept, so the last element is the latest attempt; evaluate_gate takes its reason
// from there.
Value uncredited(const Value& entries, std::string_view kind) {
  Value out = Value::array();
  if (!entries.is_array()) return out;
  for (const Value& entry : entries) {
    if (core::get_string(entry, "kind") == kind && !is_credited(entry)) out.push_back(entry);
  }
  return out;
}

Value append(const fs::path& repo_root, std::string_view slug, std::string_view record_type, const Value& payload,
             const Attribution& by) {
  // All input checks come before the first file operation, so refused input creates no folder,
  // lock or record.
  if (!is_valid_slug(slug)) throw core::InvalidInput("invalid slug: " + core::quoted_form(slug));
  if (!valid_record_type(record_type)) {
    throw core::InvalidInput("invalid record type: " + core::quoted_form(record_type));
  }
  if (!payload.is_object()) throw core::InvalidInput("a ledger record's payload must be a mapping");
  for (std::string_view key : kRecordKeys) {
    if (payload.contains(std::string(key))) {
      throw core::InvalidInput("payload key " + core::quoted_form(key) + " is reserved for the ledger");
    }
  }

  // A clone's `.tolvek/ledger` may be a link: no record, lock or folder is made through one.
  const fs::path path = core::unlinked_in_workspace(repo_root, paths::ledger_jsonl(repo_root, slug));
  core::ensure_dir(path.parent_path());
  // Held until append returns. Reading the last record, writing the new one and reading it back
  // must be one step, or two processes could take the same "seq" and "prev".
  std::optional<utils::FileLock> lock =
      utils::FileLock::acquire(utils::FileLock::lock_path_for(path), kAppendLockTimeout);
  if (!lock) throw core::Failure("the ledger of " + core::quoted_form(slug) + " is locked by another process");

  // The chain continues from the last stored line, whatever state it is in.
  long long seq = 1;
  std::string prev(GENESIS_HASH);
  Value existing = read(repo_root, slug);
  if (!existing.empty()) {
    // Placeholders for unreadable lines count too, keeping "seq" equal to the position: two good
    // records and one garbage line give 4.
    seq = static_cast<long long>(existing.size()) + 1;
    const Value& last = existing.back();
    const Value* last_hash = core::find(last, "hash");
    // A last line without a text hash is hashed as it was read, so the append still goes through;
    // the earlier break keeps the new record untrusted.
    prev = last_hash && last_hash->is_string() ? last_hash->get<std::string>() : record_hash(last);
  }

  Value record = Value::object();
  record["seq"] = seq;
  record["ts"] = core::utc_stamp_now();
  record["type"] = std::string(record_type);
  record["agent"] = optional_text(by.agent);
  record["session_id"] = optional_text(by.session_id);
  for (auto it = payload.begin(); it != payload.end(); ++it) record[it.key()] = it.value();
  record["prev"] = prev;
  // Set last, because it covers every other key, "prev" included.
  record["hash"] = record_hash(record);

  core::append_file(path, core::dump_json(record, core::JsonStyle::Compact, true) + "\n");
  // Reported as recorded only when the ledger hands this very record back in its place.
  const Value stored = read(repo_root, slug);
  // The size is compared first; "seq" is at least 1, so back() is never reached on an empty array.
  // The two hash checks then show that it is this record and that its content survived.
  const bool kept = stored.size() == static_cast<std::size_t>(seq) &&
                    core::get_string(stored.back(), "hash") == core::get_string(record, "hash") &&
                    record_hash(stored.back()) == core::get_string(record, "hash");
  if (!kept) {
    throw core::Failure("the ledger of " + core::quoted_form(slug) + " did not keep the new record");
  }
  return record;
}

Value mark_milestone(const fs::path& repo_root, std::string_view slug, std::string_view kind,
                     const Milestone& milestone) {
  if (!is_milestone_kind(kind)) {
    std::vector<std::string> known(MILESTONE_KINDS.begin(), MILESTONE_KINDS.end());
    throw core::InvalidInput("unknown milestone kind " + core::quoted_form(kind) +
                             " (valid: " + core::join(known, ", ") + ")");
  }
  Value payload = Value::object();
  payload["kind"] = std::string(kind);
  if (milestone.ref && !milestone.ref->empty()) payload["ref"] = *milestone.ref;
  if (milestone.round) payload["round"] = *milestone.round;
  // "evidence" is written even when none was given, as an empty map.
  payload["evidence"] = milestone.evidence.is_object() ? milestone.evidence : Value::object();
  Value record = append(repo_root, slug, "milestone", payload, {milestone.agent, milestone.session_id});
  // Runs only after append has returned, so a failed seal leaves the session pointers in place.
  if (kind == "sealed") loop_tracker::clear_pointers_for_slug(repo_root, slug);
  return record;
}

}  // namespace tolvek::services::ledger_service
