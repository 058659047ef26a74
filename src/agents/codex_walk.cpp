// The one streaming pass over a Codex CLI rollout, and the readers of its patch records.
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "agents/codex_agent_internal.hpp"
#include "agents/context_breakdown.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_fields.hpp"
#include "core/json_reader.hpp"
#include "core/line_reader.hpp"
#include "core/line_sieve.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace tolvek::agents::codex_agent {

using core::Value;
namespace sd = session_digest;

namespace {

void record_written_changes(CodexSessionWalk& state, const Value& changes) {
  for (const Value& change : changes) {
    const std::string path = core::get_string(change, "path");
    if (state.written.contains(path)) {
      state.written[path] = change;
    } else if (state.written.size() < sd::MAX_WRITTEN_FILES) {
      state.written[path] = change;
    }
  }
}

void record_written_changes(CodexSessionWalk& state, const ProposedChanges& changes) {
  for (const ProposedChange& change : changes) {
    if (state.written.contains(change.path) || state.written.size() < sd::MAX_WRITTEN_FILES) {
      state.written[change.path] = sd::written_file(change.path, change.change);
    }
  }
}

// The WrittenFile "change" words, held for as long as a proposed change names one.
std::string_view codex_change_word(std::string_view change) {
  return change == "added" ? "added" : change == "modified" ? "modified" : "deleted";
}

// What a walk holds besides the walk itself: the parts of the last token report, kept as text
// and built once at the end (the walk keeps only the last), and buffers reused from line to line.
struct CodexWalkPass {
  CodexSessionWalk& state;
  std::string last_total;   // the last report's "total_token_usage" object
  std::string last_turn;    // the last "last_token_usage" object whose input count is a number
  std::string last_window;  // that report's "model_context_window" when it is a number
  std::string arguments;    // a call's arguments, decoded
  std::string text;         // a string, decoded
  std::string command;      // a call's command, decoded and stripped
};

const core::Regex& custom_tool_success_re() {
  static const core::Regex re("^Exit code:\\s*0(?:\\r?\\n|$)");
  return re;
}

const core::Regex& exit_code_re() {
  static const core::Regex re("Process exited with code (\\d+)");
  return re;
}

// Characters of parsed (so valid UTF-8) text: every byte that does not continue a sequence.
std::int64_t codex_char_count(const std::string& text) {
  std::int64_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool codex_is_true(const Value* v) { return v && v->is_boolean() && v->get<bool>(); }

const Value* codex_string(const Value& map, std::string_view key) {
  const Value* v = core::find(map, key);
  return v && v->is_string() ? v : nullptr;
}

const Value* codex_object(const Value& map, std::string_view key) {
  const Value* v = core::find(map, key);
  return v && v->is_object() ? v : nullptr;
}

bool codex_non_empty_string(const Value* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

void codex_world_state(CodexSessionWalk& state, const Value& payload) {
  if (!payload.is_object() || !codex_is_true(core::find(payload, "full"))) return;
  std::optional<std::int64_t> instructions;
  std::optional<std::int64_t> skills;
  if (const Value* world = codex_object(payload, "state")) {
    if (const Value* agents_md = codex_object(*world, "agents_md")) {
      const Value* text = core::find(*agents_md, "text");
      if (codex_non_empty_string(text)) {
        instructions =
            context_breakdown::estimate_tokens_from_chars(codex_char_count(text->get_ref<const std::string&>()));
      }
    }
    if (const Value* host_skills = codex_object(*world, "host_skills")) {
      const Value* body = core::find(*host_skills, "body");
      if (codex_is_true(core::find(*host_skills, "includeInstructions")) && codex_non_empty_string(body)) {
        skills = context_breakdown::estimate_tokens_from_chars(codex_char_count(body->get_ref<const std::string&>()));
      }
    }
  }
  state.context_instruction_tokens = instructions;
  state.context_skill_tokens = skills;
}

// A "patch_apply_end" event (older Codex's record of an applied patch).
void codex_patch_apply_end(CodexSessionWalk& state, const Value& payload) {
  if (!payload.is_object()) return;
  const Value* call_id = core::find(payload, "call_id");
  if (!codex_non_empty_string(call_id)) return;
  state.saw_tool_event = true;
  if (codex_is_true(core::find(payload, "success"))) record_written_changes(state, structured_patch_changes(payload));
  // A later output record of the same call must not record the proposed changes again.
  static_cast<void>(state.pending_patch_changes.take(call_id->get_ref<const std::string&>()));
}

std::string codex_join_command(const Value& list) {
  std::string out;
  bool first = true;
  for (const Value& item : list) {
    if (!first) out += ' ';
    first = false;
    out += core::text_form(item);
  }
  return out;
}

// A command as a call gives it (a string, or a list joined with spaces; else the empty text),
// stripped, into `out`.
void codex_command_of(std::string_view span, std::string& out) {
  if (const auto raw = core::JsonFields::raw_string(span)) {
    core::JsonReader::decode_to(*raw, out);
  } else if (core::JsonFields::is_array(span)) {
    out = codex_join_command(core::JsonReader::build(span));
  } else {
    out.clear();
  }
  // Most commands start and end with a visible ASCII character and are kept as they are.
  const auto plain = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (!out.empty() && !(plain(out.front()) && plain(out.back()))) out = core::strip(out);
}

// Python's truthiness of a checked value's span; an absent value is None.
bool codex_truthy(std::string_view span) {
  if (span.empty()) return false;
  if (span.front() == '"') return span.size() > 2;
  return core::truthy(core::JsonReader::build(span));
}

// The two members a walk reads of a call's arguments (a JSON text inside a string, read as
// parse_json reads it), or nullopt when they are not one JSON object.
struct CodexArguments {
  std::string_view cmd;
  std::string_view command;
};

std::optional<CodexArguments> codex_arguments(std::string_view raw, std::string& buffer) {
  static const core::JsonFields fields{{"cmd"}, {"command"}};
  core::JsonReader::decode_to(raw, buffer);
  std::string_view text = buffer;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // as parse_json skips a byte-order mark
  std::array<std::string_view, 2> spans;
  if (!fields.read(text, spans)) return std::nullopt;
  return CodexArguments{spans[0], spans[1]};
}

void codex_milestone(CodexSessionWalk& state, const std::string& command, std::optional<std::string_view> raw_call_id) {
  const std::optional<std::string> category = sd::classify_milestone_command(command);
  if (!category || category->empty()) return;
  const std::string call_id = raw_call_id ? core::JsonReader::decode(*raw_call_id) : std::string();
  const std::int64_t sequence = ++state.milestone_sequence;
  Value& summary = state.milestone_summary;
  if (!summary.contains(*category)) {
    summary[*category] =
        Value{{"count", 0}, {"last_failed", nullptr}, {"first_sequence", sequence}, {"last_sequence", sequence}};
  }
  Value& entry = summary[*category];
  entry["count"] = entry["count"].get<std::int64_t>() + 1;
  entry["last_sequence"] = sequence;
  if (!call_id.empty()) remember_pending(state.pending_milestones, call_id, PendingMilestone{*category, sequence});
}

// The members of a tool call's payload the walk reads.
enum CodexCallField : std::size_t { kCallName, kCallId, kCallNamespace, kCallArguments, kCallCommand, kCallInput };

using CodexCallSpans = std::array<std::string_view, 6>;

void codex_function_call(CodexWalkPass& pass, const CodexCallSpans& call, bool local_shell) {
  using core::JsonFields;
  using core::JsonReader;
  CodexSessionWalk& state = pass.state;
  state.saw_tool_event = true;
  const std::optional<std::string_view> name = JsonFields::raw_string(call[kCallName]);
  std::string tool_name = name ? JsonReader::decode(*name) : local_shell ? "shell" : "tool";
  // Current Codex names an MCP call by the tool alone and puts its server ("mcp__tolvek") beside it.
  const std::optional<std::string_view> server = JsonFields::raw_string(call[kCallNamespace]);
  const std::string namespace_text = server && name && !tool_name.empty() ? JsonReader::decode(*server) : std::string();
  const std::string bare_name = tool_name;
  if (!namespace_text.empty()) {
    tool_name = namespace_text + (namespace_text.ends_with("__") ? "" : "__") + tool_name;
  }
  // The arguments are a JSON text of their own: read where they lie, once, for both uses.
  const std::optional<std::string_view> raw_arguments = JsonFields::raw_string(call[kCallArguments]);
  const std::optional<CodexArguments> arguments =
      raw_arguments ? codex_arguments(*raw_arguments, pass.arguments) : std::nullopt;
  // The trace reads "cmd" first, the histogram "command" first; mostly only one is given, and it
  // is decoded once for both.
  std::string_view command_span;
  if (raw_arguments) {
    if (arguments) command_span = JsonFields::raw_string(arguments->cmd) ? arguments->cmd : arguments->command;
  } else {
    command_span = call[kCallCommand];
  }
  codex_command_of(command_span, pass.command);
  const std::string& command = pass.command;
  if (!local_shell && !tool_name.empty()) {
    if (tool_name != "shell_command" && tool_name != "exec_command") {
      state.histogram.observe(tool_name);
    } else {
      std::string_view chosen;
      if (arguments) chosen = codex_truthy(arguments->command) ? arguments->command : arguments->cmd;
      const std::optional<std::string_view> raw = JsonFields::raw_string(chosen);
      const bool same = raw && chosen.data() == command_span.data() && chosen.size() == command_span.size();
      // The histogram keeps only commands of the tool's own, which start with its name once stripped.
      const bool own = raw && (same ? command.starts_with("tolvek") : true);
      state.histogram.observe("Bash", own ? Value(JsonReader::decode(*raw)) : Value());
    }
  }
  if (command.starts_with("tolvek ")) {
    const std::vector<std::string> words = core::split_whitespace(std::string_view(command).substr(7), 1);
    state.trace_agg.add("tolvek", words.empty() ? std::string() : words.front());
    return;
  }
  if (const std::string short_name = tool_histogram::tolvek_mcp_tool(tool_name); !short_name.empty()) {
    state.trace_agg.add("tolvek", short_name);
    return;
  }
  if (command.empty() && !namespace_text.empty()) {
    state.trace_agg.add(namespace_text, bare_name);
    return;
  }
  if (command.empty()) {
    state.trace_agg.add("Other", tool_name);
    return;
  }
  state.trace_agg.add("Bash", sd::bash_first_tokens(command));
  codex_milestone(state, command, JsonFields::raw_string(call[kCallId]));
}

// Whether a command's output reports a failure ("Process exited with code N", the first such
// report with digits counts), or nullopt without one. Read where the output lies: outputs of test
// runs are long.
std::optional<bool> codex_exit_failed(std::string_view raw) {
  static constexpr std::string_view kPhrase = "Process exited with code ";
  std::size_t from = 0;
  while (from < raw.size()) {
    const std::size_t found = core::JsonReader::raw_find(raw.substr(from), kPhrase);
    if (found == std::string_view::npos) return std::nullopt;
    std::size_t at = from + found;
    bool digits = false;
    bool failed = false;
    while (at < raw.size()) {
      std::size_t next = at;
      const char32_t c = core::JsonReader::raw_char(raw, next);
      if (c >= 0x80) {
        // A digit of another script counts as a digit; the pattern decides.
        const std::string text = core::JsonReader::decode(raw);
        const std::optional<core::RegexMatch> match = exit_code_re().search_match(text);
        if (!match) return std::nullopt;
        return match->str(1).find_first_not_of('0') != std::string::npos;
      }
      if (c < '0' || c > '9') break;
      digits = true;
      failed = failed || c != '0';
      at = next;
    }
    if (digits) return failed;
    from = at;
  }
  return std::nullopt;
}

void codex_shell_output(CodexSessionWalk& state, const std::string& call_id, std::optional<std::string_view> output) {
  const std::optional<PendingMilestone> pending = state.pending_milestones.take(call_id);
  if (!pending || !output) return;
  const std::optional<bool> failed = codex_exit_failed(*output);
  if (!failed) return;
  Value& entry = state.milestone_summary[pending->category];
  if (const Value* last = core::find(entry, "last_sequence");
      last && last->is_number_integer() && last->get<std::int64_t>() == pending->sequence) {
    entry["last_failed"] = *failed;
  }
}

void codex_patch_output(CodexSessionWalk& state, const std::string& call_id, std::optional<std::string_view> output) {
  std::optional<ProposedChanges> changes = state.pending_patch_changes.take(call_id);
  if (!changes || !output) return;
  if (custom_tool_success_re().match(core::JsonReader::decode(*output))) record_written_changes(state, *changes);
}

// A path of the session's own folder as the model names it, relative to that folder.
std::string codex_session_path(const CodexSessionWalk& state, std::string path) {
  const std::string& cwd = state.session_cwd;
  if (cwd.empty() || !path.starts_with(cwd)) return path;
  const std::size_t skip = cwd.ends_with('/') ? cwd.size() : cwd.size() + 1;
  if (path.size() <= skip || (!cwd.ends_with('/') && path[cwd.size()] != '/')) return path;
  return path.substr(skip);
}

// A "FileChange" item (current Codex's record of an applied patch): its changes keyed by absolute
// path, read like a patch event's. While the call's patch text still waits for its output, they
// refine that proposal, so the output still decides and the patch's own order stays.
void codex_file_change(CodexSessionWalk& state, std::string_view item) {
  using core::JsonFields;
  static const JsonFields item_fields{{"id"}, {"status"}, {"changes"}};
  static const JsonFields change_fields{{"type"}, {"move_path"}};
  std::array<std::string_view, 3> members;
  if (!item_fields.read(item, members, core::JsonReader::Mode::Skim)) return;
  const std::optional<std::string_view> id = JsonFields::raw_string(members[0]);
  if (!id || id->empty()) return;
  const std::string call_id = core::JsonReader::decode(*id);
  state.saw_tool_event = true;
  const std::optional<std::string_view> status = JsonFields::raw_string(members[1]);
  if (!status || !core::JsonReader::raw_equals(*status, "completed")) return;
  Value changes = Value::object();
  core::JsonReader reader(members[2], core::JsonReader::Mode::Skim);
  if (reader.peek() != '{' || !reader.enter_object()) return;
  std::string_view key;
  for (bool first = true; reader.next_member(first, key); first = false) {
    std::string_view span;
    if (!reader.skip_value(&span)) return;
    Value change;
    if (std::array<std::string_view, 2> fields; change_fields.read(span, fields, core::JsonReader::Mode::Skim)) {
      change = Value::object();
      if (!fields[0].empty()) change["type"] = core::JsonReader::build(fields[0]);
      if (const auto move = JsonFields::raw_string(fields[1])) {
        change["move_path"] = codex_session_path(state, core::JsonReader::decode(*move));
      } else if (!fields[1].empty()) {
        change["move_path"] = core::JsonReader::build(fields[1]);
      }
    }
    changes[codex_session_path(state, core::JsonReader::decode(key))] = std::move(change);
  }
  const Value applied = structured_patch_changes(Value{{"success", true}, {"changes", std::move(changes)}});
  if (ProposedChanges* proposal = state.pending_patch_changes.find(call_id)) {
    for (const Value& change : applied) {
      const std::string& path = change["path"].get_ref<const std::string&>();
      const std::string_view word = codex_change_word(change["change"].get_ref<const std::string&>());
      bool replaced = false;
      for (ProposedChange& held : *proposal) {
        if (held.path == path) {
          held.change = word;
          replaced = true;
        }
      }
      if (!replaced && proposal->size() < sd::MAX_WRITTEN_FILES) proposal->push_back({path, word});
    }
    return;
  }
  record_written_changes(state, applied);
}

void codex_custom_tool_call(CodexWalkPass& pass, const CodexCallSpans& call) {
  using core::JsonFields;
  using core::JsonReader;
  CodexSessionWalk& state = pass.state;
  state.saw_tool_event = true;
  const std::optional<std::string_view> name = JsonFields::raw_string(call[kCallName]);
  const std::string tool_name = name ? JsonReader::decode(*name) : "custom_tool";
  state.histogram.observe(tool_name);
  if (tool_name == "exec") {
    state.trace_agg.add("Exec", "code-mode cell");
  } else if (tool_name == "apply_patch") {
    const std::optional<std::string_view> call_id = JsonFields::raw_string(call[kCallId]);
    if (call_id && !call_id->empty()) {
      // Written into the place the map gives (a session parks hundreds a turn, most never
      // answered, and an evicted proposal's storage is reused).
      ProposedChanges& changes = state.pending_patch_changes.put(JsonReader::decode(*call_id));
      if (const std::optional<std::string_view> input = JsonFields::raw_string(call[kCallInput])) {
        JsonReader::decode_to(*input, pass.text);
        read_proposed_changes(pass.text, changes);
      } else {
        changes.clear();
      }
    }
  } else {
    state.trace_agg.add("Other", tool_name);
  }
}

// What one read of a rollout line tells (the last member of a name counts, as when the line is
// parsed): the record's type and payload, the payload's type, call id, output, token info and
// item, the item's type; a call's name, namespace, arguments, command and input; a token report's
// usage and context window. Long outputs are passed over once.
enum CodexLineField : std::size_t {
  kType,
  kPayload,
  kPayloadType,
  kLineCallId,
  kOutput,
  kInfo,
  kItem,
  kItemType,
  kLineName,
  kLineNamespace,
  kLineArguments,
  kLineCommand,
  kLineInput,
  kTotalUsage,
  kLastUsage,
  kLastInput,
  kWindow,
  kLineFields
};

// Each field's path, in the order of CodexLineField (the build checks it).
struct CodexLinePath {
  CodexLineField field;
  std::array<std::string_view, 4> keys;  // up to the first empty one
};
constexpr CodexLinePath kCodexLinePaths[] = {
    {kType, {"type"}},
    {kPayload, {"payload"}},
    {kPayloadType, {"payload", "type"}},
    {kLineCallId, {"payload", "call_id"}},
    {kOutput, {"payload", "output"}},
    {kInfo, {"payload", "info"}},
    {kItem, {"payload", "item"}},
    {kItemType, {"payload", "item", "type"}},
    {kLineName, {"payload", "name"}},
    {kLineNamespace, {"payload", "namespace"}},
    {kLineArguments, {"payload", "arguments"}},
    {kLineCommand, {"payload", "command"}},
    {kLineInput, {"payload", "input"}},
    {kTotalUsage, {"payload", "info", "total_token_usage"}},
    {kLastUsage, {"payload", "info", "last_token_usage"}},
    {kLastInput, {"payload", "info", "last_token_usage", "input_tokens"}},
    {kWindow, {"payload", "info", "model_context_window"}},
};
static_assert(std::size(kCodexLinePaths) == kLineFields);
static_assert([] {
  for (std::size_t i = 0; i < std::size(kCodexLinePaths); ++i) {
    if (kCodexLinePaths[i].field != i) return false;
  }
  return true;
}());

const core::JsonFields& codex_line_fields() {
  static const core::JsonFields fields = [] {
    std::vector<std::vector<std::string_view>> paths;
    for (const CodexLinePath& row : kCodexLinePaths) {
      std::vector<std::string_view>& path = paths.emplace_back();
      for (const std::string_view key : row.keys) {
        if (key.empty()) break;
        path.push_back(key);
      }
    }
    return core::JsonFields(paths);
  }();
  return fields;
}

using CodexLineSpans = std::array<std::string_view, kLineFields>;

// A line's members as a call reads them.
CodexCallSpans codex_call_spans(const CodexLineSpans& view) {
  return {view[kLineName],      view[kLineCallId],  view[kLineNamespace],
          view[kLineArguments], view[kLineCommand], view[kLineInput]};
}

// A checked token report. Only the last report counts, so its parts are kept as text until the end.
void codex_token_count(CodexWalkPass& pass, const CodexLineSpans& view) {
  using core::JsonFields;
  if (JsonFields::is_object(view[kTotalUsage])) {
    pass.last_total.assign(view[kTotalUsage]);
    ++pass.state.token_count_entries;
  }
  if (JsonFields::is_object(view[kLastUsage]) && JsonFields::is_number(view[kLastInput])) {
    pass.last_turn.assign(view[kLastUsage]);
    pass.last_window.assign(JsonFields::is_number(view[kWindow]) ? view[kWindow] : std::string_view());
  }
}

// Whether a line looks like a call, a token report or the output of a call the walk waits for, by
// the payload type (and call id) Codex writes first. Only a guess, to read such a line once in
// checking mode rather than skim it and then check it: the read, not the guess, tells what the
// record is. Without a state (on the sieve's helpers) no output is taken for an awaited one.
bool codex_looks_acted_on(const CodexSessionWalk* state, std::string_view text) {
  // The payload is the first object inside the record: found by its brace, then its name checked.
  static constexpr std::string_view kPayload = "\"payload\":";
  static constexpr std::string_view kType = "{\"type\":\"";
  const std::size_t at = text.substr(0, 256).find('{', 1);
  if (at == std::string_view::npos || at < kPayload.size()) return false;
  if (text.substr(at - kPayload.size(), kPayload.size()) != kPayload || !text.substr(at).starts_with(kType)) {
    return false;
  }
  const std::string_view rest = text.substr(at + kType.size());
  // An output's call id follows its type; an id written with escapes is left to the read.
  const auto waited_for = [&](auto pending, std::string_view type) {
    static constexpr std::string_view kCallId = ",\"call_id\":\"";
    if (state == nullptr || !rest.starts_with(type) || !rest.substr(type.size()).starts_with(kCallId)) return false;
    const std::string_view id = rest.substr(type.size() + kCallId.size());
    const std::size_t end = id.find_first_of("\"\\");
    return end != std::string_view::npos && id[end] == '"' && (state->*pending).contains(id.substr(0, end));
  };
  // Told apart by their first letter, each then compared whole.
  switch (rest.empty() ? '\0' : rest.front()) {
    case 'f':
      return rest.starts_with("function_call\"") ||
             waited_for(&CodexSessionWalk::pending_milestones, "function_call_output\"");
    case 'c':
      return rest.starts_with("custom_tool_call\"") ||
             waited_for(&CodexSessionWalk::pending_patch_changes, "custom_tool_call_output\"");
    case 't':
      return rest.starts_with("token_count\"");
    case 'l':
      return rest.starts_with("local_shell_call\"") ||
             waited_for(&CodexSessionWalk::pending_milestones, "local_shell_call_output\"");
    default:
      return false;
  }
}

// A record's type, and its payload's, as the walk tells them apart (-1 for others).
enum CodexRecord : int { kWorldState, kSessionMeta, kEventMsg, kResponseItem };
int codex_record(std::string_view raw_type) {
  return core::JsonReader::raw_one_of(raw_type, {"world_state", "session_meta", "event_msg", "response_item"});
}
enum CodexEvent : int { kTokenCount, kPatchApplyEnd, kItemCompleted };
int codex_event(std::string_view raw_kind) {
  return core::JsonReader::raw_one_of(raw_kind, {"token_count", "patch_apply_end", "item_completed"});
}
// The outputs come first: an item up to kPatchOutput is one.
enum CodexItem : int { kShellOutput, kLocalShellOutput, kPatchOutput, kCustomCall, kLocalShellCall, kFunctionCall };
int codex_item(std::string_view raw_kind) {
  return core::JsonReader::raw_one_of(
      raw_kind, {"function_call_output", "local_shell_call_output", "custom_tool_call_output", "custom_tool_call",
                 "local_shell_call", "function_call"});
}

// One trimmed rollout line. Most records are told apart by a skim, and only those that can change
// the walk are checked in full; a line that looks like a call, a token report or an awaited output
// is checked as it is read. Either way nothing is acted on before the whole line is checked.
void codex_walk_line(CodexWalkPass& pass, std::string_view text) {
  using core::JsonFields;
  using core::JsonReader;
  CodexSessionWalk& state = pass.state;
  const bool checked = codex_looks_acted_on(&state, text);
  CodexLineSpans view;
  if (!codex_line_fields().read(text, view, checked ? JsonReader::Mode::Check : JsonReader::Mode::Skim)) return;
  const auto valid = [&] { return checked || JsonReader::valid(text); };
  // The members of a line read on the skim's word, once the line is checked.
  const auto check = [&] { return checked || codex_line_fields().read(text, view); };
  const std::optional<std::string_view> type = JsonFields::raw_string(view[kType]);
  if (!type || view[kPayload].empty()) return;
  const int record = codex_record(*type);
  if (record == kWorldState) {
    if (valid()) codex_world_state(state, JsonReader::build(view[kPayload]));
    return;
  }
  if (record == kSessionMeta) {
    static const JsonFields meta_fields{{"payload", "cwd"}};
    std::array<std::string_view, 1> meta;
    if (!state.session_cwd.empty() || !meta_fields.read(text, meta)) return;
    if (const auto cwd = JsonFields::raw_string(meta[0])) state.session_cwd = JsonReader::decode(*cwd);
    return;
  }
  if (record < 0) return;
  const std::optional<std::string_view> kind = JsonFields::raw_string(view[kPayloadType]);
  if (!kind) return;
  if (record == kEventMsg) {
    switch (codex_event(*kind)) {
      case kTokenCount:
        if (check()) codex_token_count(pass, view);
        break;
      case kPatchApplyEnd:
        if (valid()) codex_patch_apply_end(state, JsonReader::build(view[kPayload]));
        break;
      case kItemCompleted:
        if (const std::optional<std::string_view> item_type = JsonFields::raw_string(view[kItemType]);
            item_type && JsonReader::raw_equals(*item_type, "FileChange") && valid()) {
          codex_file_change(state, view[kItem]);
        }
        break;
      default:
        break;
    }
    return;
  }
  const int item = codex_item(*kind);
  if (item < 0) return;
  if (item <= kPatchOutput) {
    const bool shell_output = item != kPatchOutput;
    const std::optional<std::string_view> raw_id = JsonFields::raw_string(view[kLineCallId]);
    if (!raw_id) return;
    JsonReader::decode_to(*raw_id, pass.text);
    const std::string& call_id = pass.text;
    const bool waited_for =
        shell_output ? state.pending_milestones.contains(call_id) : state.pending_patch_changes.contains(call_id);
    if (!waited_for || !valid()) return;
    if (shell_output) {
      codex_shell_output(state, call_id, JsonFields::raw_string(view[kOutput]));
    } else {
      codex_patch_output(state, call_id, JsonFields::raw_string(view[kOutput]));
    }
    return;
  }
  if (!check()) return;
  if (item == kCustomCall) {
    codex_custom_tool_call(pass, codex_call_spans(view));
  } else {
    codex_function_call(pass, codex_call_spans(view), item == kLocalShellCall);
  }
}

// What a line can do to the walk, whatever came before it: its mark from the sieve.
enum CodexLineUse : int {
  kPassedOver = 0,   // nothing, whatever the state
  kWalked,           // something: the walk reads it in full
  kShellOutputLine,  // something while its call is awaited (the note: the call id, decoded)
  kPatchOutputLine,  // the same, for a patch's output
  kTokenReportLine,  // a checked token report (the note: the report's members)
  kCustomCallLine,   // a checked call (the note: the call's members)
  kLocalShellCallLine,
  kFunctionCallLine,
  kPatchCallLine,  // a checked "apply_patch" call with a call id (the note: the id, then its changes)
};

// A note of spans: each as its size in four bytes, then its text. An absent member (an empty span)
// is one of size 0; a member's value is never empty.
void codex_note_spans(std::string& note, std::initializer_list<std::string_view> spans) {
  for (const std::string_view span : spans) {
    const auto size = static_cast<std::uint32_t>(span.size());
    note.append(reinterpret_cast<const char*>(&size), sizeof size);
    note.append(span);
  }
}

// The next span of a note, taken off its front.
std::string_view codex_note_span(std::string_view& note) {
  std::uint32_t size = 0;
  std::memcpy(&size, note.data(), sizeof size);
  const std::string_view span = note.substr(sizeof size, size);
  note.remove_prefix(sizeof size + size);
  return span;
}

template <std::size_t N>
void codex_read_note(std::string_view note, std::array<std::string_view*, N> spans) {
  for (std::string_view* span : spans) *span = codex_note_span(note);
}

// An "apply_patch" call with a call id, read as codex_custom_tool_call reads one: its note holds the
// id, decoded, then each change its patch proposes as a word and a path. Patch calls come hundreds a
// turn, and their patches are decoded and read here rather than on the walk.
bool codex_note_patch_call(const CodexCallSpans& call, std::string& note) {
  using core::JsonFields;
  using core::JsonReader;
  const std::optional<std::string_view> name = JsonFields::raw_string(call[kCallName]);
  const std::optional<std::string_view> call_id = JsonFields::raw_string(call[kCallId]);
  if (!name || !JsonReader::raw_equals(*name, "apply_patch") || !call_id || call_id->empty()) return false;
  thread_local std::string id;
  thread_local std::string patch;
  thread_local ProposedChanges changes;
  JsonReader::decode_to(*call_id, id);
  if (const std::optional<std::string_view> input = JsonFields::raw_string(call[kCallInput])) {
    JsonReader::decode_to(*input, patch);
    read_proposed_changes(patch, changes);
  } else {
    changes.clear();
  }
  codex_note_spans(note, {id});
  for (const ProposedChange& change : changes) codex_note_spans(note, {change.change, change.path});
  return true;
}

// Sets the change at `index` of `changes`, reusing the storage an earlier list left there.
void put_proposed_change(ProposedChanges& changes, std::size_t index, std::string_view path, std::string_view change) {
  if (index < changes.size()) {
    changes[index].path.assign(path);
    changes[index].change = change;
  } else {
    changes.push_back({std::string(path), change});
  }
}

// A patch call the sieve noted, walked as codex_custom_tool_call walks it.
void codex_noted_patch_call(CodexWalkPass& pass, std::string_view note) {
  CodexSessionWalk& state = pass.state;
  state.saw_tool_event = true;
  state.histogram.observe("apply_patch");
  pass.text.assign(codex_note_span(note));
  ProposedChanges& changes = state.pending_patch_changes.put(pass.text);
  std::size_t count = 0;
  while (!note.empty()) {
    const std::string_view change = codex_change_word(codex_note_span(note));
    const std::string_view path = codex_note_span(note);
    put_proposed_change(changes, count++, path, change);
  }
  changes.resize(count);
}

// Tells a line apart as codex_walk_line does, without the walk's state, on a helper thread: a line
// it passes over whatever the state; one it reads in full; the output of a call, which it acts on
// only while the call is awaited; or a call or token report, checked here, whose members the walk
// takes from the note. A line the skim cannot read is passed over: a check would fail on it too.
int codex_line_use(std::string_view line, std::string& note) {
  using core::JsonFields;
  using core::JsonReader;
  const std::string_view text = core::json_log_line(line);
  // A line that looks like a call or a token report is read once, checked, as the walk reads it.
  const bool checked = !text.empty() && codex_looks_acted_on(nullptr, text);
  CodexLineSpans view;
  if (text.empty() ||
      !codex_line_fields().read(text, view, checked ? JsonReader::Mode::Check : JsonReader::Mode::Skim)) {
    return kPassedOver;
  }
  const std::optional<std::string_view> type = JsonFields::raw_string(view[kType]);
  if (!type || view[kPayload].empty()) return kPassedOver;
  const int record = codex_record(*type);
  if (record < 0) return kPassedOver;
  if (record == kWorldState || record == kSessionMeta) return kWalked;
  const std::optional<std::string_view> kind = JsonFields::raw_string(view[kPayloadType]);
  if (!kind) return kPassedOver;
  if (record == kEventMsg) {
    const int event = codex_event(*kind);
    if (event != kTokenCount) return event < 0 ? kPassedOver : kWalked;
    if (!checked && !codex_line_fields().read(text, view)) return kPassedOver;
    codex_note_spans(note, {view[kTotalUsage], view[kLastUsage], view[kLastInput], view[kWindow]});
    return kTokenReportLine;
  }
  const int item = codex_item(*kind);
  if (item < 0) return kPassedOver;
  if (item <= kPatchOutput) {
    const std::optional<std::string_view> raw_id = JsonFields::raw_string(view[kLineCallId]);
    if (!raw_id) return kPassedOver;
    JsonReader::decode_to(*raw_id, note);
    return item == kPatchOutput ? kPatchOutputLine : kShellOutputLine;
  }
  if (!checked && !codex_line_fields().read(text, view)) return kPassedOver;
  const CodexCallSpans call = codex_call_spans(view);
  if (item == kCustomCall && codex_note_patch_call(call, note)) return kPatchCallLine;
  codex_note_spans(note, {call[0], call[1], call[2], call[3], call[4], call[5]});
  return item == kCustomCall ? kCustomCallLine : item == kLocalShellCall ? kLocalShellCallLine : kFunctionCallLine;
}

// A line the sieve marked, walked as codex_walk_line would walk it.
void codex_walk_marked_line(CodexWalkPass& pass, const core::LineSieve::Mark& mark, std::string_view text) {
  CodexSessionWalk& state = pass.state;
  switch (mark.mark) {
    case kWalked:
      codex_walk_line(pass, text);
      return;
    case kShellOutputLine:
      if (state.pending_milestones.contains(mark.note)) codex_walk_line(pass, text);
      return;
    case kPatchOutputLine:
      if (state.pending_patch_changes.contains(mark.note)) codex_walk_line(pass, text);
      return;
    case kTokenReportLine: {
      CodexLineSpans view;
      codex_read_note<4>(mark.note, {&view[kTotalUsage], &view[kLastUsage], &view[kLastInput], &view[kWindow]});
      codex_token_count(pass, view);
      return;
    }
    case kCustomCallLine:
    case kLocalShellCallLine:
    case kFunctionCallLine: {
      CodexCallSpans call;
      codex_read_note<6>(mark.note, {&call[0], &call[1], &call[2], &call[3], &call[4], &call[5]});
      if (mark.mark == kCustomCallLine) {
        codex_custom_tool_call(pass, call);
      } else {
        codex_function_call(pass, call, mark.mark == kLocalShellCallLine);
      }
      return;
    }
    case kPatchCallLine:
      codex_noted_patch_call(pass, mark.note);
      return;
    default:
      return;
  }
}

}  // namespace

void read_proposed_changes(std::string_view patch_text, ProposedChanges& out) {
  // Each line read as the pattern "^\\*\\*\\* (Add|Update|Delete) File: (.+)$" (multi-line) reads it:
  // a header and at least one character after it, up to the line's end.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kHeaders{{
      {"*** Add File: ", "added"},
      {"*** Update File: ", "modified"},
      {"*** Delete File: ", "deleted"},
  }};
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < sd::MAX_WRITTEN_FILES) {
    const std::size_t found = patch_text.find('\n', at);
    const std::size_t end = found == std::string_view::npos ? patch_text.size() : found;
    const std::string_view line = patch_text.substr(at, end - at);
    if (line.starts_with("*** ")) {
      for (const auto& [header, change] : kHeaders) {
        if (line.size() > header.size() && line.starts_with(header)) {
          const std::string_view path = core::strip_view(line.substr(header.size()));
          if (path.empty()) break;
          put_proposed_change(out, count++, path, change);
          break;
        }
      }
    }
    if (found == std::string_view::npos) break;
    at = found + 1;
  }
  out.resize(count);
}

ProposedChanges proposed_changes(std::string_view patch_text) {
  ProposedChanges changes;
  read_proposed_changes(patch_text, changes);
  return changes;
}

Value raw_patch_changes(const Value& patch_input) {
  Value changes = Value::array();
  if (!patch_input.is_string()) return changes;
  for (const ProposedChange& change : proposed_changes(patch_input.get_ref<const std::string&>())) {
    changes.push_back(sd::written_file(change.path, change.change));
  }
  return changes;
}

Value structured_patch_changes(const Value& payload) {
  Value changes = Value::array();
  if (!codex_is_true(core::find(payload, "success"))) return changes;
  const Value* raw = codex_object(payload, "changes");
  if (!raw) return changes;
  for (const auto& [key, value] : raw->items()) {
    if (changes.size() >= sd::MAX_WRITTEN_FILES) break;
    const std::string path = core::strip(key);
    if (path.empty() || !value.is_object()) continue;
    const Value* action = codex_string(value, "type");
    if (!action) continue;
    const std::string& kind = action->get_ref<const std::string&>();
    if (kind != "add" && kind != "update" && kind != "delete") continue;
    if (kind == "update") {
      const Value* move_path = codex_string(value, "move_path");
      const std::string destination = move_path ? core::strip(move_path->get_ref<const std::string&>()) : std::string();
      if (!destination.empty()) {
        changes.push_back(sd::written_file(path, "deleted"));
        if (changes.size() < sd::MAX_WRITTEN_FILES) changes.push_back(sd::written_file(destination, "added"));
        continue;
      }
    }
    changes.push_back(sd::written_file(path, kind == "add" ? "added" : kind == "update" ? "modified" : "deleted"));
  }
  return changes;
}

std::optional<CodexSessionWalk> walk_session(const fs::path& path, const core::LineSieve::Options& sieve_options) {
  core::UniqueFd fd = core::open_regular_file(path);
  if (!fd) {
    core::debug("codex_agent", "Codex session JSONL read failed: " + path.string() + ": cannot open a regular file");
    return std::nullopt;
  }
  core::LineReader reader(fd.get(), MAX_ROLLOUT_LINE_BYTES);
  // The lines of a long rollout are classified on helper threads ahead of the walk (where
  // processors are idle), which then reads in full only those that can act on it.
  core::LineSieve sieve(fd.get(), codex_line_use, sieve_options);
  CodexSessionWalk state;
  CodexWalkPass pass{state, {}, {}, {}, {}, {}, {}};
  std::string_view line;
  core::LineReader::Status status;
  while ((status = reader.next(line)) != core::LineReader::Status::End && status != core::LineReader::Status::Error) {
    if (status == core::LineReader::Status::TooLong) continue;
    const std::string_view text = core::json_log_line(line);
    if (text.empty()) continue;
    if (const std::optional<core::LineSieve::Mark> mark = sieve.mark(reader.offset(), line.size())) {
      codex_walk_marked_line(pass, *mark, text);
    } else {
      codex_walk_line(pass, text);
    }
  }
  if (status == core::LineReader::Status::Error) {
    core::debug("codex_agent", "Codex session JSONL read failed: " + path.string() + ": read error");
    return std::nullopt;
  }
  if (!pass.last_total.empty()) state.last_total_token_usage = core::JsonReader::build(pass.last_total);
  if (!pass.last_turn.empty()) {
    state.last_turn_usage = core::JsonReader::build(pass.last_turn);
    if (!pass.last_window.empty()) state.last_context_window = core::JsonReader::build(pass.last_window);
  }
  return state;
}

}  // namespace tolvek::agents::codex_agent
