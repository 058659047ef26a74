/*
 * Builds the parts of a session record and turns the record into a map. Tool calls enter
 * TraceAgg::add one at a time, and finalize turns the bounded counts into rows. Small builders
 * shape the other entries, and to_dict copies the finished record out. The model window lookup and
 * the vocabulary comparison stand apart and share no state with the aggregator.
 */
#include "agents/session_digest.hpp"

#include <algorithm>

#include "core/regex.hpp"

namespace tolvek::agents::session_digest {

using core::Value;

namespace {

// A map field: a copy when it is present, null when it is not.
Value digest_map_or_null(const Value& v) { return v.is_null() ? Value(nullptr) : v; }

// Every tool name of one list is in the other (no list repeats a name).
bool vocab_same_names(NameList a, NameList b) {
  // Equal sizes make a one-way search enough, but only while no name repeats: {"Read", "Read"}
  // would pass against {"Read", "Grep"}.
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&](std::string_view n) { return names_contain(b, n); });
}

// Order matters for keys, since the first one holding a text wins: {"file_path", "path"} differs
// from {"path", "file_path"}.
bool vocab_same_keys(NameList a, NameList b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace

SessionDigest SessionDigest::empty(std::optional<std::string> session_id) {
  // The other fields keep their member defaults: empty lists, null maps and the current version.
  SessionDigest digest;
  digest.session_id = std::move(session_id);
  return digest;
}

Value SessionDigest::to_dict() const {
  Value out = Value::object();
  out["version"] = version;
  out["session_id"] = session_id ? Value(*session_id) : Value(nullptr);
  out["context_window"] = context_window;
  out["trace"] = trace;
  out["trace_supported"] = trace_supported;
  out["written_files"] = written_files;
  out["writes_in_trace"] = writes_in_trace;
  // Null keeps "not known" apart from a real count of 0.
  out["first_stable_tokens"] = first_stable_tokens ? Value(*first_stable_tokens) : Value(nullptr);
  out["steps"] = steps;
  out["tokens"] = digest_map_or_null(tokens);
  out["tolvek_usage"] = digest_map_or_null(tolvek_usage);
  out["context_breakdown"] = digest_map_or_null(context_breakdown);
  out["context_sources"] = digest_map_or_null(context_sources);
  return out;
}

Value context_segment(std::string_view kind, std::string_view label, std::int64_t tokens) {
  Value segment = Value::object();
  segment["kind"] = kind;
  segment["label"] = label;
  segment["tokens"] = tokens;
  return segment;
}

Value token_totals(std::int64_t input, std::int64_t output, std::int64_t cache_read, std::int64_t cache_creation,
                   std::int64_t input_uncached) {
  Value totals = Value::object();
  totals["input"] = input;
  totals["output"] = output;
  totals["cache_read"] = cache_read;
  totals["cache_creation"] = cache_creation;
  totals["input_uncached"] = input_uncached;
  return totals;
}

Value written_file(std::string_view path, std::string_view change) {
  Value entry = Value::object();
  entry["path"] = path;
  entry["change"] = change;
  return entry;
}

Value command_record(std::string_view command) {
  Value record = Value::object();
  record["command"] = command;
  return record;
}

std::optional<std::int64_t> claude_window_for(std::optional<std::string_view> model) {
  if (!model || model->empty()) return std::nullopt;
  // Compiled on first use, never while the program starts.
  static const std::vector<core::Regex> compiled = [] {
    std::vector<core::Regex> out;
    for (const ModelWindow& row : CLAUDE_MODEL_WINDOWS) out.emplace_back(row.pattern);
    return out;
  }();
  // Index i ties a compiled pattern to its table row, so both must keep the same order; the first
  // match wins. "claude-opus-4-7" matches the third row and gives 1000000, while
  // "claude-haiku-4-50" matches none, because "-" or the end must follow the version.
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    if (compiled[i].match(*model)) return CLAUDE_MODEL_WINDOWS[i].window;
  }
  return std::nullopt;
}

bool names_contain(NameList names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool operator==(const ToolVocabulary& a, const ToolVocabulary& b) {
  return a.name == b.name && vocab_same_names(a.read_tools, b.read_tools) &&
         vocab_same_names(a.write_tools, b.write_tools) && vocab_same_names(a.delete_tools, b.delete_tools) &&
         vocab_same_names(a.agent_tools, b.agent_tools) && vocab_same_names(a.web_tools, b.web_tools) &&
         vocab_same_names(a.shell_tools, b.shell_tools) && vocab_same_keys(a.read_path_keys, b.read_path_keys) &&
         vocab_same_keys(a.read_label_keys, b.read_label_keys) &&
         vocab_same_keys(a.write_path_keys, b.write_path_keys) &&
         vocab_same_keys(a.agent_label_keys, b.agent_label_keys) &&
         vocab_same_keys(a.web_label_keys, b.web_label_keys) && vocab_same_keys(a.command_keys, b.command_keys) &&
         a.strip_cd == b.strip_cd;
}

void TraceAgg::add(std::string_view tool, std::string_view child_label, std::optional<std::string_view> full_path) {
  std::size_t at = index_.find(tool);
  if (at == core::StringIndex::npos) {
    // A new tool is dropped once 50 rows exist; tools already known go on counting.
    if (tools_.size() >= MAX_TRACE_ENTRIES) return;
    // The index and tools_ must grow together, or the stored place would point at another tool's
    // row.
    at = index_.insert(tool);
    tools_.push_back(Tool{std::string(tool), 0, {}});
  }
  // Taken after the push_back, which may move the rows and would leave an earlier reference
  // dangling.
  Tool& entry = tools_[at];
  ++entry.count;
  for (Child& child : entry.children) {
    if (child.label == child_label) {
      ++child.count;
      return;
    }
  }
  // A label beyond the cap is not kept, but the call is already in the tool's count. Sixteen calls
  // with sixteen labels give a count of 16 and children that add up to 15.
  if (entry.children.size() < MAX_CHILDREN_PER_TOOL) {
    entry.children.push_back(Child{std::string(child_label), 1,
                                   full_path ? std::optional<std::string>(std::string(*full_path)) : std::nullopt});
  }
}

Value TraceAgg::finalize() const {
  Value rows = Value::array();
  for (const Tool& tool : tools_) {
    if (rows.size() >= MAX_TRACE_ENTRIES) break;
    std::vector<const Child*> children;
    // Sorting pointers leaves the stored children in first-seen order, which later add calls and
    // ties rely on.
    for (const Child& child : tool.children) children.push_back(&child);
    std::stable_sort(children.begin(), children.end(),
                     [](const Child* a, const Child* b) { return a->count > b->count; });
    Value kids = Value::array();
    for (const Child* child : children) {
      if (kids.size() >= MAX_CHILDREN_PER_TOOL) break;
      Value kid = Value::object();
      kid["label"] = child->label;
      kid["count"] = child->count;
      if (child->full_path && !child->full_path->empty()) kid["fullPath"] = *child->full_path;
      kids.push_back(std::move(kid));
    }
    Value row = Value::object();
    row["tool"] = tool.name;
    row["count"] = tool.count;
    row["children"] = std::move(kids);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tolvek::agents::session_digest
