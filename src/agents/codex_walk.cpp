// The one streaming pass over a Codex CLI rollout, and the readers of its patch records.
#include <array>
#include <string>
#include <string_view>

#include "agents/codex_agent_internal.hpp"
#include "agents/context_breakdown.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/line_reader.hpp"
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

void observe_codex_tool_call(tool_histogram::ToolHistogram& histogram, std::string_view tool_name,
                             const Value& raw_arguments) {
  if (tool_name != "shell_command" && tool_name != "exec_command") {
    histogram.observe(tool_name);
    return;
  }
  Value command;
  if (raw_arguments.is_string()) {
    const std::optional<Value> parsed = core::try_parse_json(raw_arguments.get_ref<const std::string&>());
    if (parsed && parsed->is_object()) {
      Value chosen = core::get(*parsed, "command");
      if (!core::truthy(chosen)) chosen = core::get(*parsed, "cmd");
      if (chosen.is_string()) command = std::move(chosen);
    }
  }
  histogram.observe("Bash", command);
}

const core::Regex& apply_patch_file_re() {
  static const core::Regex re("^\\*\\*\\* (Add|Update|Delete) File: (.+)$", {.multiline = true});
  return re;
}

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

void codex_event_msg(CodexSessionWalk& state, const Value& payload) {
  if (!payload.is_object()) return;
  const std::string type = core::get_string(payload, "type");
  if (type == "patch_apply_end") {
    const Value* call_id = core::find(payload, "call_id");
    if (!codex_non_empty_string(call_id)) return;
    state.saw_tool_event = true;
    if (codex_is_true(core::find(payload, "success"))) record_written_changes(state, structured_patch_changes(payload));
    // A later output record of the same call must not record the proposed changes again.
    static_cast<void>(state.pending_patch_changes.take(call_id->get_ref<const std::string&>()));
  } else if (type == "token_count") {
    const Value* info = codex_object(payload, "info");
    if (!info) return;
    if (const Value* total = codex_object(*info, "total_token_usage")) {
      state.last_total_token_usage = *total;
      ++state.token_count_entries;
    }
    if (const Value* last = codex_object(*info, "last_token_usage")) {
      const Value* input = core::find(*last, "input_tokens");
      if (input && input->is_number()) {
        state.last_turn_usage = *last;
        const Value* window = core::find(*info, "model_context_window");
        state.last_context_window = window && window->is_number() ? *window : Value();
      }
    }
  }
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

std::string codex_command_text(const Value& payload) {
  std::string command;
  const Value* arguments = core::find(payload, "arguments");
  if (arguments && arguments->is_string()) {
    const std::optional<Value> parsed = core::try_parse_json(arguments->get_ref<const std::string&>());
    if (parsed && parsed->is_object()) {
      const Value* cmd = core::find(*parsed, "cmd");
      const Value* cmd_list = core::find(*parsed, "command");
      if (cmd && cmd->is_string())
        command = cmd->get<std::string>();
      else if (cmd_list && cmd_list->is_string())
        command = cmd_list->get<std::string>();
      else if (cmd_list && cmd_list->is_array())
        command = codex_join_command(*cmd_list);
    }
  } else if (const Value* own = core::find(payload, "command")) {
    if (own->is_string())
      command = own->get<std::string>();
    else if (own->is_array())
      command = codex_join_command(*own);
  }
  return core::strip(command);
}

void codex_milestone(CodexSessionWalk& state, const std::string& command, const Value* call_id) {
  const std::optional<std::string> category = sd::classify_milestone_command(command);
  if (!category || category->empty()) return;
  const std::int64_t sequence = ++state.milestone_sequence;
  Value& summary = state.milestone_summary;
  if (!summary.contains(*category)) {
    summary[*category] =
        Value{{"count", 0}, {"last_failed", nullptr}, {"first_sequence", sequence}, {"last_sequence", sequence}};
  }
  Value& entry = summary[*category];
  entry["count"] = entry["count"].get<std::int64_t>() + 1;
  entry["last_sequence"] = sequence;
  if (codex_non_empty_string(call_id)) {
    remember_pending(state.pending_milestones, call_id->get<std::string>(), PendingMilestone{*category, sequence});
  }
}

void codex_function_call(CodexSessionWalk& state, const Value& payload, bool local_shell) {
  state.saw_tool_event = true;
  const Value* call_id = codex_string(payload, "call_id");
  const Value* name = codex_string(payload, "name");
  std::string tool_name = name ? name->get<std::string>() : local_shell ? "shell" : "tool";
  // Current Codex names an MCP call by the tool alone and puts its server ("mcp__tolvek") beside it.
  const Value* server = codex_string(payload, "namespace");
  const std::string namespace_text = server && name && !tool_name.empty() ? server->get<std::string>() : std::string();
  if (!namespace_text.empty()) {
    tool_name = namespace_text + (namespace_text.ends_with("__") ? "" : "__") + tool_name;
  }
  if (!local_shell && !tool_name.empty()) {
    observe_codex_tool_call(state.histogram, tool_name, core::get(payload, "arguments"));
  }
  const std::string command = codex_command_text(payload);
  if (command.starts_with("tolvek ")) {
    const std::vector<std::string> words = core::split_whitespace(std::string_view(command).substr(7));
    state.trace_agg.add("tolvek", words.empty() ? std::string() : words.front());
    return;
  }
  if (const std::string short_name = tool_histogram::tolvek_mcp_tool(tool_name); !short_name.empty()) {
    state.trace_agg.add("tolvek", short_name);
    return;
  }
  if (command.empty() && !namespace_text.empty()) {
    state.trace_agg.add(namespace_text, name->get<std::string>());
    return;
  }
  if (command.empty()) {
    state.trace_agg.add("Other", tool_name);
    return;
  }
  state.trace_agg.add("Bash", sd::bash_first_tokens(command));
  codex_milestone(state, command, call_id);
}

// The members named in `keys` of the object `text` (the last of each name), as value spans, empty
// when absent; nullopt when `text` is not an object. Skimmed: the caller checks a line before
// acting on what this gives.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> codex_members(std::string_view text,
                                                             const std::array<std::string_view, N>& keys) {
  core::JsonReader reader(text, core::JsonReader::Mode::Skim);
  if (reader.peek() != '{' || !reader.enter_object()) return std::nullopt;
  std::array<std::string_view, N> spans{};
  std::string_view key;
  for (bool first = true; reader.next_member(first, key); first = false) {
    std::string_view span;
    if (!reader.skip_value(&span)) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
      if (core::JsonReader::raw_equals(key, keys[i])) spans[i] = span;
    }
  }
  if (reader.failed() || !reader.at_end()) return std::nullopt;
  return spans;
}

// The raw text of a string value's span, or nullopt for any other value.
std::optional<std::string_view> codex_raw_string(std::string_view span) {
  if (span.size() < 2 || span.front() != '"') return std::nullopt;
  return span.substr(1, span.size() - 2);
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
  std::optional<Value> changes = state.pending_patch_changes.take(call_id);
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
  static constexpr std::array<std::string_view, 3> kItem = {"id", "status", "changes"};
  const auto members = codex_members(item, kItem);
  if (!members) return;
  const std::optional<std::string_view> id = codex_raw_string((*members)[0]);
  if (!id || id->empty()) return;
  const std::string call_id = core::JsonReader::decode(*id);
  state.saw_tool_event = true;
  const std::optional<std::string_view> status = codex_raw_string((*members)[1]);
  if (!status || !core::JsonReader::raw_equals(*status, "completed")) return;
  Value changes = Value::object();
  core::JsonReader reader((*members)[2], core::JsonReader::Mode::Skim);
  if (reader.peek() != '{' || !reader.enter_object()) return;
  std::string_view key;
  for (bool first = true; reader.next_member(first, key); first = false) {
    std::string_view span;
    if (!reader.skip_value(&span)) return;
    Value change;
    static constexpr std::array<std::string_view, 2> kChange = {"type", "move_path"};
    if (const auto fields = codex_members(span, kChange)) {
      change = Value::object();
      if (!(*fields)[0].empty()) change["type"] = core::JsonReader::build((*fields)[0]);
      if (const auto move = codex_raw_string((*fields)[1])) {
        change["move_path"] = codex_session_path(state, core::JsonReader::decode(*move));
      } else if (!(*fields)[1].empty()) {
        change["move_path"] = core::JsonReader::build((*fields)[1]);
      }
    }
    changes[codex_session_path(state, core::JsonReader::decode(key))] = std::move(change);
  }
  const Value applied = structured_patch_changes(Value{{"success", true}, {"changes", std::move(changes)}});
  if (Value* proposal = state.pending_patch_changes.find(call_id)) {
    for (const Value& change : applied) {
      bool replaced = false;
      for (Value& held : *proposal) {
        if (held["path"] == change["path"]) {
          held = change;
          replaced = true;
        }
      }
      if (!replaced && proposal->size() < sd::MAX_WRITTEN_FILES) proposal->push_back(change);
    }
    return;
  }
  record_written_changes(state, applied);
}

void codex_response_item(CodexSessionWalk& state, const Value& payload) {
  if (!payload.is_object()) return;
  const std::string type = core::get_string(payload, "type");
  if (type == "custom_tool_call") {
    state.saw_tool_event = true;
    const Value* name = codex_string(payload, "name");
    const std::string tool_name = name ? name->get<std::string>() : "custom_tool";
    state.histogram.observe(tool_name);
    if (tool_name == "exec") {
      state.trace_agg.add("Exec", "code-mode cell");
    } else if (tool_name == "apply_patch") {
      const Value* call_id = core::find(payload, "call_id");
      if (codex_non_empty_string(call_id)) {
        remember_pending(state.pending_patch_changes, call_id->get<std::string>(),
                         raw_patch_changes(core::get(payload, "input")));
      }
    } else {
      state.trace_agg.add("Other", tool_name);
    }
  } else if (type == "function_call" || type == "local_shell_call") {
    codex_function_call(state, payload, type == "local_shell_call");
  }
}

// What one skim of a rollout line tells (value spans, empty when absent; the last member of a
// name counts, as when the line is parsed): the record's type and payload, the payload's type,
// call id, output, token info and item, the item's type. Long outputs are passed over once.
struct CodexLineView {
  std::string_view type;
  std::string_view payload;
  std::string_view payload_type;
  std::string_view call_id;
  std::string_view output;
  std::string_view info;
  std::string_view item;
  std::string_view item_type;
};

std::optional<CodexLineView> codex_line_view(std::string_view text) {
  using core::JsonReader;
  JsonReader reader(text, JsonReader::Mode::Skim);
  if (reader.peek() != '{' || !reader.enter_object()) return std::nullopt;
  CodexLineView view;
  // The span of the value at the cursor, read as an object whose members `on_member` may take.
  const auto object = [&reader, text](std::string_view& span, auto&& on_member) {
    if (reader.peek() != '{') return reader.skip_value(&span);
    const std::size_t start = reader.position();
    static_cast<void>(reader.enter_object());  // cannot fail: the next byte is '{'
    std::string_view key;
    for (bool first = true; reader.next_member(first, key); first = false) {
      if (!on_member(key) && !reader.skip_value()) return false;
    }
    if (reader.failed()) return false;
    span = text.substr(start, reader.position() - start);
    return true;
  };
  const auto take = [&reader](std::string_view key, std::string_view name, std::string_view& span) {
    return JsonReader::raw_equals(key, name) && reader.skip_value(&span);
  };
  std::string_view key;
  for (bool first = true; reader.next_member(first, key); first = false) {
    if (take(key, "type", view.type)) continue;
    if (!JsonReader::raw_equals(key, "payload")) {
      if (!reader.skip_value()) return std::nullopt;
      continue;
    }
    const std::string_view kept_type = view.type;
    view = CodexLineView{};
    view.type = kept_type;
    const bool read = object(view.payload, [&](std::string_view member) {
      if (take(member, "type", view.payload_type) || take(member, "call_id", view.call_id) ||
          take(member, "output", view.output) || take(member, "info", view.info)) {
        return true;
      }
      if (!JsonReader::raw_equals(member, "item")) return false;
      view.item_type = {};
      return object(view.item, [&](std::string_view inner) { return take(inner, "type", view.item_type); });
    });
    if (!read) return std::nullopt;
  }
  if (reader.failed() || !reader.at_end()) return std::nullopt;
  return view;
}

// One trimmed rollout line. Records are told apart by a skim; only those that can change the
// walk are checked in full, and of those only the small parts are built as values.
void codex_walk_line(CodexSessionWalk& state, std::string_view text) {
  using core::JsonReader;
  const std::optional<CodexLineView> view = codex_line_view(text);
  if (!view) return;
  const std::optional<std::string_view> type = codex_raw_string(view->type);
  if (!type || view->payload.empty()) return;
  if (JsonReader::raw_equals(*type, "world_state")) {
    if (JsonReader::valid(text)) codex_world_state(state, JsonReader::build(view->payload));
    return;
  }
  if (JsonReader::raw_equals(*type, "session_meta")) {
    static constexpr std::array<std::string_view, 1> kMeta = {"cwd"};
    const auto meta = state.session_cwd.empty() ? codex_members(view->payload, kMeta) : std::nullopt;
    const std::optional<std::string_view> cwd = meta ? codex_raw_string((*meta)[0]) : std::nullopt;
    if (cwd && JsonReader::valid(text)) state.session_cwd = JsonReader::decode(*cwd);
    return;
  }
  const bool event = JsonReader::raw_equals(*type, "event_msg");
  if (!event && !JsonReader::raw_equals(*type, "response_item")) return;
  const std::optional<std::string_view> kind = codex_raw_string(view->payload_type);
  if (!kind) return;
  if (event) {
    if (JsonReader::raw_equals(*kind, "token_count")) {
      // Only the report's "info" is read (not the rate limits beside it).
      if (JsonReader::valid(text) && !view->info.empty()) {
        codex_event_msg(state, Value{{"type", "token_count"}, {"info", JsonReader::build(view->info)}});
      }
    } else if (JsonReader::raw_equals(*kind, "patch_apply_end")) {
      if (JsonReader::valid(text)) codex_event_msg(state, JsonReader::build(view->payload));
    } else if (JsonReader::raw_equals(*kind, "item_completed")) {
      const std::optional<std::string_view> item_type = codex_raw_string(view->item_type);
      if (item_type && JsonReader::raw_equals(*item_type, "FileChange") && JsonReader::valid(text)) {
        codex_file_change(state, view->item);
      }
    }
    return;
  }
  const bool shell_output =
      JsonReader::raw_equals(*kind, "function_call_output") || JsonReader::raw_equals(*kind, "local_shell_call_output");
  const bool patch_output = JsonReader::raw_equals(*kind, "custom_tool_call_output");
  if (shell_output || patch_output) {
    const std::optional<std::string_view> raw_id = codex_raw_string(view->call_id);
    if (!raw_id) return;
    const std::string call_id = JsonReader::decode(*raw_id);
    const bool waited_for =
        shell_output ? state.pending_milestones.contains(call_id) : state.pending_patch_changes.contains(call_id);
    if (!waited_for || !JsonReader::valid(text)) return;
    if (shell_output) {
      codex_shell_output(state, call_id, codex_raw_string(view->output));
    } else {
      codex_patch_output(state, call_id, codex_raw_string(view->output));
    }
    return;
  }
  if (JsonReader::raw_equals(*kind, "custom_tool_call") || JsonReader::raw_equals(*kind, "function_call") ||
      JsonReader::raw_equals(*kind, "local_shell_call")) {
    if (JsonReader::valid(text)) codex_response_item(state, JsonReader::build(view->payload));
  }
}

}  // namespace

Value raw_patch_changes(const Value& patch_input) {
  Value changes = Value::array();
  if (!patch_input.is_string()) return changes;
  const std::string& text = patch_input.get_ref<const std::string&>();
  std::size_t from = 0;
  while (changes.size() < sd::MAX_WRITTEN_FILES && from <= text.size()) {
    const std::optional<core::RegexMatch> match = apply_patch_file_re().search_match(text, from);
    if (!match) break;
    from = match->end > match->start ? match->end : match->end + 1;
    const std::string path = core::strip(match->str(2));
    if (path.empty()) continue;
    const std::string action = match->str(1);
    changes.push_back(sd::written_file(path, action == "Add" ? "added" : action == "Update" ? "modified" : "deleted"));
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

std::string_view trim_rollout_line(std::string_view line) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const std::size_t first = line.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kSpace) - first + 1);
}

std::optional<CodexSessionWalk> walk_session(const fs::path& path) {
  core::UniqueFd fd = core::open_regular_file(path);
  if (!fd) {
    core::debug("codex_agent", "Codex session JSONL read failed: " + path.string() + ": cannot open a regular file");
    return std::nullopt;
  }
  core::LineReader reader(fd.get(), MAX_ROLLOUT_LINE_BYTES);
  CodexSessionWalk state;
  std::string_view line;
  core::LineReader::Status status;
  while ((status = reader.next(line)) != core::LineReader::Status::End && status != core::LineReader::Status::Error) {
    if (status == core::LineReader::Status::TooLong) continue;
    const std::string_view text = trim_rollout_line(line);
    if (!text.empty()) codex_walk_line(state, text);
  }
  if (status == core::LineReader::Status::Error) {
    core::debug("codex_agent", "Codex session JSONL read failed: " + path.string() + ": read error");
    return std::nullopt;
  }
  return state;
}

}  // namespace tolvek::agents::codex_agent
