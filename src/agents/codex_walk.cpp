// The one streaming pass over a Codex CLI rollout, and the readers of its patch records.
#include <array>
#include <string>

#include "agents/codex_agent_internal.hpp"
#include "agents/context_breakdown.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_peek.hpp"
#include "core/line_reader.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace tolvek::agents::codex_agent {

using core::Value;
namespace sd = session_digest;

namespace {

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


// Whether a line can change the walk: most records of a rollout (messages, reasoning, outputs
// of calls nobody waits for) cannot, and are passed over without being parsed.
bool codex_line_matters(std::string_view text, const CodexSessionWalk& state) {
  static constexpr std::array<std::string_view, 1> kTop = {"type"};
  static constexpr std::array<std::string_view, 2> kPayload = {"type", "call_id"};
  const auto peek = core::peek_json_object(text, kTop, "payload", kPayload);
  if (!peek) return true;
  if (!peek->is_object || !peek->top[0] || !peek->nested_is_object) return false;
  const std::string_view type = *peek->top[0];
  if (type == "world_state") return true;
  const std::optional<std::string_view> payload_type = peek->nested[0];
  if (!payload_type) return false;
  if (type == "event_msg") return *payload_type == "token_count" || *payload_type == "patch_apply_end";
  if (type != "response_item") return false;
  if (*payload_type == "custom_tool_call" || *payload_type == "function_call" || *payload_type == "local_shell_call") {
    return true;
  }
  const std::optional<std::string_view> call_id = peek->nested[1];
  if (!call_id) return false;
  // A call id whose bytes are not UTF-8 reads differently once parsed.
  if (!core::is_valid_utf8(*call_id)) return true;
  if (*payload_type == "custom_tool_call_output") return state.pending_patch_changes.contains(*call_id);
  if (*payload_type == "function_call_output" || *payload_type == "local_shell_call_output") {
    return state.pending_milestones.contains(*call_id);
  }
  return false;
}

void codex_world_state(CodexSessionWalk& state, const Value& payload) {
  if (!payload.is_object() || !codex_is_true(core::find(payload, "full"))) return;
  std::optional<std::int64_t> instructions;
  std::optional<std::int64_t> skills;
  if (const Value* world = codex_object(payload, "state")) {
    if (const Value* agents_md = codex_object(*world, "agents_md")) {
      const Value* text = core::find(*agents_md, "text");
      if (codex_non_empty_string(text)) {
        instructions = context_breakdown::estimate_tokens_from_chars(codex_char_count(text->get_ref<const std::string&>()));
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
    if (codex_is_true(core::find(payload, "success"))) _record_written_changes(state, _structured_patch_changes(payload));
    // A later output record of the same call must not record the proposed changes again.
    state.pending_patch_changes.take(call_id->get_ref<const std::string&>());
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
      if (cmd && cmd->is_string()) command = cmd->get<std::string>();
      else if (cmd_list && cmd_list->is_string()) command = cmd_list->get<std::string>();
      else if (cmd_list && cmd_list->is_array()) command = codex_join_command(*cmd_list);
    }
  } else if (const Value* own = core::find(payload, "command")) {
    if (own->is_string()) command = own->get<std::string>();
    else if (own->is_array()) command = codex_join_command(*own);
  }
  return core::strip(command);
}

void codex_milestone(CodexSessionWalk& state, const std::string& command, const Value* call_id) {
  const std::optional<std::string> category = sd::classify_milestone_command(command);
  if (!category || category->empty()) return;
  const std::int64_t sequence = ++state.milestone_sequence;
  Value& summary = state.milestone_summary;
  if (!summary.contains(*category)) {
    summary[*category] = Value{{"count", 0}, {"last_failed", nullptr}, {"first_sequence", sequence}, {"last_sequence", sequence}};
  }
  Value& entry = summary[*category];
  entry["count"] = entry["count"].get<std::int64_t>() + 1;
  entry["last_sequence"] = sequence;
  if (codex_non_empty_string(call_id)) {
    _remember_pending(state.pending_milestones, call_id->get<std::string>(), PendingMilestone{*category, sequence});
  }
}

void codex_function_call(CodexSessionWalk& state, const Value& payload, bool local_shell) {
  state.saw_tool_event = true;
  const Value* call_id = codex_string(payload, "call_id");
  const Value* name = codex_string(payload, "name");
  const std::string tool_name = name ? name->get<std::string>() : local_shell ? "shell" : "tool";
  if (!local_shell && !tool_name.empty()) {
    _observe_codex_tool_call(state.histogram, tool_name, core::get(payload, "arguments"));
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
  if (command.empty()) {
    state.trace_agg.add("Other", tool_name);
    return;
  }
  state.trace_agg.add("Bash", sd::bash_first_tokens(command));
  codex_milestone(state, command, call_id);
}

void codex_shell_output(CodexSessionWalk& state, const Value& payload) {
  const Value* call_id = codex_string(payload, "call_id");
  if (!call_id) return;
  const std::optional<PendingMilestone> pending = state.pending_milestones.take(call_id->get_ref<const std::string&>());
  const Value* output = codex_string(payload, "output");
  if (!pending || !output) return;
  const std::optional<core::RegexMatch> match = exit_code_re().search_match(output->get_ref<const std::string&>());
  if (!match) return;
  Value& entry = state.milestone_summary[pending->category];
  if (const Value* last = core::find(entry, "last_sequence"); last && last->is_number_integer() &&
                                                               last->get<std::int64_t>() == pending->sequence) {
    const std::string digits = match->str(1);
    entry["last_failed"] = digits.find_first_not_of('0') != std::string::npos;
  }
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
        _remember_pending(state.pending_patch_changes, call_id->get<std::string>(),
                          _raw_patch_changes(core::get(payload, "input")));
      }
    } else {
      state.trace_agg.add("Other", tool_name);
    }
  } else if (type == "custom_tool_call_output") {
    const Value* call_id = codex_string(payload, "call_id");
    if (!call_id) return;
    std::optional<Value> changes = state.pending_patch_changes.take(call_id->get_ref<const std::string&>());
    if (!changes) return;
    const Value* output = codex_string(payload, "output");
    if (output && custom_tool_success_re().match(output->get_ref<const std::string&>())) {
      _record_written_changes(state, *changes);
    }
  } else if (type == "function_call_output" || type == "local_shell_call_output") {
    codex_shell_output(state, payload);
  } else if (type == "function_call" || type == "local_shell_call") {
    codex_function_call(state, payload, type == "local_shell_call");
  }
}

}  // namespace

Value _raw_patch_changes(const Value& patch_input) {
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

Value _structured_patch_changes(const Value& payload) {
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

std::optional<Value> parse_rollout_line(std::string_view text) {
  // The rollout is read as UTF-8 with bad bytes replaced; the parser refuses bad bytes, so only a
  // refused line is looked at again.
  if (std::optional<Value> value = core::try_parse_json(text)) return value;
  if (core::is_valid_utf8(text)) return std::nullopt;
  return core::try_parse_json(core::to_valid_utf8(text));
}

void _record_written_changes(CodexSessionWalk& state, const Value& changes) {
  for (const Value& change : changes) {
    const std::string path = core::get_string(change, "path");
    if (state.written.contains(path)) {
      state.written[path] = change;
    } else if (state.written.size() < sd::MAX_WRITTEN_FILES) {
      state.written[path] = change;
    }
  }
}

void _observe_codex_tool_call(tool_histogram::ToolHistogram& histogram, std::string_view tool_name,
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

std::optional<CodexSessionWalk> _walk_session(const fs::path& path) {
  core::UniqueFd fd = core::open_regular_file(path);
  if (!fd) {
    core::debug("codex_agent", "Codex session JSONL read failed: " + path.string() + ": cannot open a regular file");
    return std::nullopt;
  }
  core::LineReader reader(fd.get(), MAX_ROLLOUT_LINE_BYTES);
  CodexSessionWalk state;
  std::string_view line;
  core::LineReader::Status status;
  while ((status = reader.next(line)) != core::LineReader::Status::End &&
         status != core::LineReader::Status::Error) {
    if (status == core::LineReader::Status::TooLong) continue;
    const std::string_view text = trim_rollout_line(line);
    if (text.empty() || !codex_line_matters(text, state)) continue;
    const std::optional<Value> record = parse_rollout_line(text);
    if (!record || !record->is_object()) continue;
    const Value* type = codex_string(*record, "type");
    if (!type) continue;
    static const Value kNoPayload;
    const Value* found = core::find(*record, "payload");
    const Value& payload = found ? *found : kNoPayload;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "world_state") codex_world_state(state, payload);
    else if (kind == "event_msg") codex_event_msg(state, payload);
    else if (kind == "response_item") codex_response_item(state, payload);
  }
  if (status == core::LineReader::Status::Error) {
    core::debug("codex_agent", "Codex session JSONL read failed: " + path.string() + ": read error");
    return std::nullopt;
  }
  return state;
}

}  // namespace tolvek::agents::codex_agent
