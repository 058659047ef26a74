#include "rules/rules.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <set>
#include <system_error>
#include <unordered_set>

#include "agents/agent_table.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "config/personal_store.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/hook_budget.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "display/markup.hpp"
#include "rules/hook_reply.hpp"
#include "rules/phases.hpp"
#include "rules/rules_index.hpp"
#include "utils/git_remotes.hpp"

namespace tolvek::rules {

namespace fs = std::filesystem;
namespace git_remotes = utils::git_remotes;
namespace ri = rules_index;

namespace {

// The entry's value under `key` when it is set and not empty (Python truthiness).
const Value* truthy_field(const Value& entry, std::string_view key) {
  const Value* value = core::find(entry, key);
  return value && core::truthy(*value) ? value : nullptr;
}

std::string text_or_empty(const Value& entry, std::string_view key) {
  const Value* value = truthy_field(entry, key);
  return value ? core::text_form(*value) : std::string();
}

// "tool_input" -> "command" of the hook payload; nullopt when there is no usable command.
std::optional<std::string> command_from_payload(const Value& payload) {
  if (!core::truthy(payload)) return std::nullopt;
  if (!payload.is_object()) throw core::InvalidInput("hook payload is not an object");
  const Value* tool_input = truthy_field(payload, "tool_input");
  if (!tool_input) return std::nullopt;
  if (!tool_input->is_object()) throw core::InvalidInput("hook payload's tool_input is not an object");
  const Value* command = core::find(*tool_input, "command");
  if (!command || !command->is_string() || command->get_ref<const std::string&>().empty()) return std::nullopt;
  return command->get<std::string>();
}

Value selected_for_phase(const Value& rules, const std::string& folded) {
  if (folded != "session_start") return phases::filter_by_phase(rules, folded);
  // Session start carries only the process rules that name it explicitly.
  Value selected = Value::array();
  for (const Value& rule : rules) {
    if (core::get_string(rule, "rule_type") != "process") continue;
    const Value* applies = core::find(rule, "applies_at");
    if (!applies || !applies->is_array()) continue;
    for (const Value& phase : *applies) {
      if (phase.is_string() && phase.get_ref<const std::string&>() == "session_start") {
        selected.push_back(rule);
        break;
      }
    }
  }
  return selected;
}

// ---- The rules in the encoded form the hook reads ----

// Every entry keeps its place, so a match's position names the entry of the map.
void add_enforcement_rules(ri::IndexBuilder& builder, const Value& enforcement_rules) {
  if (!enforcement_rules.is_object()) throw core::InvalidInput("enforcement rules are not a map");
  for (auto it = enforcement_rules.begin(); it != enforcement_rules.end(); ++it) {
    const Value& rule = it.value();
    const Value* enforcement = truthy_field(rule, "enforcement");
    const Value* pattern = truthy_field(rule, "command_pattern");
    const bool text = pattern && pattern->is_string();
    builder.add_enforcement(
        it.key(), enforcement ? core::text_form(*enforcement) : std::string("ask"), text_or_empty(rule, "description"),
        text ? std::string_view(pattern->get_ref<const std::string&>()) : std::string_view(),
        !pattern ? ri::PatternState::none : (text ? ri::PatternState::unchecked : ri::PatternState::not_text));
  }
}

// The hook's view of the cached document (absent: no file, or not a map) merged with the personal
// rules, as `rules show` and `rules check` merge them. With personal rules and no document the
// hook answers from the personal rules alone; with neither there is nothing to answer from.
ri::IndexBuilder encode_hook_rules(const std::optional<Value>& document, ri::Document state, const Value& personal) {
  if (state == ri::Document::invalid) return ri::IndexBuilder(state);
  std::optional<Value> rules = document;
  if (core::truthy(personal)) {
    Value merged = merge_rule_sections(personal, document ? *document : Value::object());
    if (document || !merged.empty()) rules = std::move(merged);
  }
  ri::IndexBuilder builder(rules ? ri::Document::map : state);
  add_enforcement_rules(builder, detail::effective_enforcement_rules(rules ? *rules : Value(nullptr)));
  if (!rules) return builder;
  std::vector<std::string> applies_at, folded;
  for (const Value& record : detail::flatten_cached_rules(*rules)) {
    applies_at.clear();
    folded.clear();
    if (const Value* applies = core::find(record, "applies_at"); applies && applies->is_array()) {
      for (const Value& phase : *applies) {
        if (!phase.is_string()) continue;
        applies_at.push_back(phase.get<std::string>());
        folded.push_back(phases::fold_phase(applies_at.back()));
      }
    }
    builder.add_rule(text_or_empty(record, "name"), core::get_string(record, "rule_type"),
                     text_or_empty(record, "description"), applies_at, folded);
  }
  return builder;
}

// Position of the first rule whose pattern is found in the command.
std::optional<std::size_t> first_enforcement_match(std::string_view command,
                                                   const std::vector<ri::EnforcementRule>& rules) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const ri::EnforcementRule& rule = rules[i];
    switch (rule.state) {
      case ri::PatternState::none:
      case ri::PatternState::invalid:
        continue;
      case ri::PatternState::not_text:
        throw core::InvalidInput("command_pattern of rule " + std::string(rule.slug) + " is not text");
      case ri::PatternState::valid:
        // What a match needs was recorded when the rules were encoded, so most patterns are never
        // compiled for a command they cannot find.
        if (!core::may_find(rule.needs, command)) continue;
        break;
      case ri::PatternState::unchecked:
        break;
    }
    // Compiled only when reached, and without machine code: each pattern runs once per process.
    auto regex = core::Regex::try_compile(rule.pattern, {.jit = false});
    if (regex && regex->search(command)) return i;
  }
  return std::nullopt;
}

// The enforcement rules of a map, through the same encoding the hook reads.
template <class Use>
auto with_enforcement_rules(const Value& enforcement_rules, Use use) {
  ri::IndexBuilder builder(ri::Document::map);
  add_enforcement_rules(builder, enforcement_rules);
  const std::string bytes = builder.finish({}, ri::Part::enforcement);
  const auto part = ri::open_part(bytes, {}, ri::Part::enforcement);
  auto rules = part ? ri::enforcement_rules(*part) : std::nullopt;
  if (!rules) throw core::Failure("the enforcement rules do not encode");
  return use(*rules);
}

// False when the local configuration switches command enforcement off.
bool enforcement_enabled(const Value& local_config) {
  if (!local_config.is_object()) throw core::InvalidInput("local configuration is not a map");
  if (const Value* harness = core::find(local_config, "harness")) {
    if (!harness->is_object()) throw core::InvalidInput("harness in the local configuration is not a map");
    const Value* enabled = core::find(*harness, "enforcement");
    if (enabled && enabled->is_boolean() && !enabled->get<bool>()) return false;
  }
  return true;
}

std::optional<Value> enforcement_decision(std::string_view command, const std::vector<ri::EnforcementRule>& rules,
                                          std::string_view agent) {
  const auto matched = first_enforcement_match(command, rules);
  if (!matched) return std::nullopt;
  const ri::EnforcementRule& rule = rules[*matched];
  const std::string level = core::lower(rule.enforcement);
  if (level != "ask" && level != "block") return std::nullopt;
  const std::string reason = "tolvek rule [" + std::string(rule.slug) + "]: " + std::string(rule.description);
  return detail::render_enforcement_decision(level == "block" ? "deny" : "ask", reason, agent);
}

// ---- The cached rules as the hook reads them ----

// Above this the cached rules document is not read at all: a hook must answer in milliseconds.
constexpr std::uintmax_t kRulesDocumentLimit = std::uintmax_t{8} << 20;
// An encoded part holds less than the document it comes from.
constexpr std::size_t kKeptPartLimit = std::size_t{16} << 20;
// A document changed this recently may change again within the same timestamp tick without its
// size changing, so its encoded form is not kept until it has rested (git's "racily clean").
constexpr auto kRestBeforeIndexing = std::chrono::seconds(2);

bool recently_changed(const struct stat& st) {
  const auto changed =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - changed < kRestBeforeIndexing;
}

fs::path kept_part_path(const fs::path& repo_root, ri::Part part) {
  return part == ri::Part::enforcement ? paths::rules_enforcement_index(repo_root)
                                       : paths::rules_context_index(repo_root);
}

// The user's personal rules file as a hook finds it (nothing is moved into place on a hook).
struct PersonalRulesFile {
  fs::path path;
  bool found = false;  // a regular file small enough to read on a hook
  ri::DocumentKey key;
};

PersonalRulesFile find_personal_rules() {
  PersonalRulesFile file;
  file.path = config::personal_store::rules_file_in_place();
  struct stat st {};
  if (::stat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) <= kRulesDocumentLimit) {
    file.found = true;
    file.key = ri::key_of(st);
  }
  return file;
}

// Whether the file is still the one `read` names and has rested since it last changed.
bool settled(const fs::path& path, const ri::DocumentKey& read) {
  struct stat now {};
  return ::stat(path.c_str(), &now) == 0 && ri::key_of(now) == read && !recently_changed(now);
}

// Best effort: kept only for a document and personal rules that stayed the same while they were
// read, never through a link.
void keep_rules_index(const fs::path& repo_root, const ri::SourcesKey& read, const PersonalRulesFile& personal,
                      const ri::IndexBuilder& builder) noexcept {
  try {
    if (!settled(paths::rules_yaml(repo_root), read.document)) return;
    if (personal.found && !settled(personal.path, read.personal)) return;
    for (ri::Part part : {ri::Part::enforcement, ri::Part::context}) {
      const fs::path kept = kept_part_path(repo_root, part);
      if (core::crosses_symlink(repo_root, kept)) return;
      const std::string bytes = builder.finish(read, part);
      core::HookBudgetHold hold;
      core::atomic_write(kept, bytes, {.mode = 0644, .keep_existing_mode = false, .fsync = false});
    }
  } catch (...) {
  }
}

// One part of the cached rules for a hook answer, opened on `bytes`, which this fills: the kept
// encoded form when it matches the document, else encoded afresh from the document (and kept).
// Throws when the document cannot be read, as the plain read does, or does not parse.
ri::IndexPart read_hook_rules(const fs::path& repo_root, ri::Part part, std::string& bytes) {
  const fs::path document = paths::rules_yaml(repo_root);
  // As the plain read refuses it: a linked document is no synchronisation's.
  if (core::crosses_symlink(repo_root, document)) throw core::Failure("the cached rules are a symbolic link");
  struct stat st {};
  const bool found = ::stat(document.c_str(), &st) == 0;
  const bool missing = !found && (errno == ENOENT || errno == ENOTDIR);
  const bool indexable = found && S_ISREG(st.st_mode);
  const PersonalRulesFile personal = find_personal_rules();
  ri::SourcesKey key;
  key.personal = personal.key;
  std::optional<ri::IndexPart> opened;
  if (indexable) {
    if (static_cast<std::uintmax_t>(st.st_size) > kRulesDocumentLimit)
      throw core::Failure("the cached rules are too large to read on a hook");
    key.document = ri::key_of(st);
    if (core::FileRead kept = core::read_workspace_file(repo_root, kept_part_path(repo_root, part), kKeptPartLimit);
        kept.ok()) {
      bytes = std::move(kept.bytes);
      opened = ri::open_part(bytes, key, part);
    }
  }
  if (!opened) {
    // A personal rules file that cannot be used counts as no personal rules, as everywhere.
    const Value personal_rules =
        personal.found ? config::personal_store::load_personal_rules_from(personal.path) : Value::object();
    std::optional<ri::IndexBuilder> builder;
    if (missing) {
      builder = encode_hook_rules(std::nullopt, ri::Document::not_a_map, personal_rules);
    } else {
      try {
        const std::optional<Value> read = read_rules_map(repo_root);
        builder = encode_hook_rules(read, read ? ri::Document::map : ri::Document::not_a_map, personal_rules);
      } catch (const core::ParseError&) {
        builder = encode_hook_rules(std::nullopt, ri::Document::invalid, personal_rules);
      }
      if (indexable) keep_rules_index(repo_root, key, personal, *builder);
    }
    bytes = builder->finish(key, part);
    opened = ri::open_part(bytes, key, part);
  }
  if (!opened) throw core::Failure("the cached rules do not encode");
  if (opened->document == ri::Document::invalid) throw core::InvalidInput("the cached rules do not parse");
  return *opened;
}

// Whether the phase context takes this rule: exactly the test of the phase selection below, so
// that the records built stop once the context is full.
bool chosen_at_phase(const ri::FlatRule& rule, std::string_view folded, bool session_start, bool gate) {
  if ((session_start || gate) && rule.rule_type != "process") return false;
  const auto& entries = session_start ? rule.applies_at : rule.phases;
  const std::string_view wanted = session_start ? std::string_view("session_start") : folded;
  return std::find(entries.begin(), entries.end(), wanted) != entries.end();
}

Value record_of(const ri::FlatRule& rule) {
  Value applies = Value::array();
  for (std::string_view phase : rule.applies_at) applies.push_back(std::string(phase));
  Value record = Value::object();
  record["name"] = std::string(rule.name);
  record["rule_type"] = std::string(rule.rule_type);
  record["description"] = std::string(rule.description);
  record["applies_at"] = std::move(applies);
  return record;
}

Value only_process_rules(const Value& rules) {
  Value kept = Value::array();
  for (const Value& rule : rules) {
    if (core::get_string(rule, "rule_type") == "process") kept.push_back(rule);
  }
  return kept;
}

}  // namespace

// ---- Hook-moment rule context ----

Value detail::flatten_cached_rules(const Value& data) {
  Value records = Value::array();
  if (!data.is_object()) return records;
  const Value empty_entry = Value::object();
  std::set<std::pair<std::string_view, std::string>> seen;
  for (const auto& section : RULE_SECTION_ORDER) {
    const Value* entries = core::find(data, section.key);
    if (!entries || !entries->is_object()) continue;
    for (auto it = entries->begin(); it != entries->end(); ++it) {
      // Seen before the status test: an inactive entry also hides a later one of the same key.
      if (!seen.emplace(section.rule_type, it.key()).second) continue;
      const Value& entry = it.value().is_object() ? it.value() : empty_entry;
      if (is_inactive(entry)) continue;
      Value record = Value::object();
      const Value* title = truthy_field(entry, "title");
      record["name"] = title ? *title : Value(it.key());
      record["rule_type"] = std::string(section.rule_type);
      const Value* description = truthy_field(entry, "description");
      record["description"] = description ? *description : Value("");
      const Value* applies_at = truthy_field(entry, "applies_at");
      record["applies_at"] = applies_at ? *applies_at : Value::array();
      records.push_back(std::move(record));
    }
  }
  return records;
}

std::string detail::render_phase_context(const Value& rules_for_phase, PhaseContextOptions options) {
  if (!rules_for_phase.is_array()) throw core::InvalidInput("phase rules are not a list");
  std::string text;
  if (options.session_start) {
    text = SESSION_START_CONTEXT_INTRO;
    if (!rules_for_phase.empty()) text += SESSION_START_RULES_HEADING;
  } else {
    text = PHASE_CONTEXT_HEADER;
  }
  std::size_t total = core::cp_length(text);
  for (const Value& rule : rules_for_phase) {
    if (!rule.is_object()) throw core::InvalidInput("a phase rule is not a map");
    const Value* type = truthy_field(rule, "rule_type");
    std::string block = "\n\n[" + (type ? core::upper(core::text_form(*type)) : std::string("RULE")) + "] " +
                        text_or_empty(rule, "name") + "\n" + text_or_empty(rule, "description");
    const std::size_t length = core::cp_length(block);
    if (total + length > PHASE_CONTEXT_MAX_CHARS) {
      text += PHASE_CONTEXT_OMITTED;
      break;
    }
    text += block;
    total += length;
  }
  return text;
}

std::optional<Value> hook_reply_for(const HookCall& call, const fs::path& repo_root,
                                    const std::function<Value()>& read_payload) {
  std::optional<std::string> command;
  if (call.event == "PreToolUse") command = command_from_payload(read_payload());
  // Every call that can only end in silence returns before the document is parsed: the gate rows
  // run before every shell command, and most commands open no gate.
  const bool has_phase = call.phase && !call.phase->empty();
  if (!has_phase && !command) return std::nullopt;
  const std::string phase = has_phase ? *call.phase : std::string();
  const bool gate = has_phase && phases::is_gate_phase(phase);
  if (gate && !(command && phases::command_matches_gate(*command, phase))) return std::nullopt;

  std::string bytes;
  if (!has_phase) {
    const auto rules = ri::enforcement_rules(read_hook_rules(repo_root, ri::Part::enforcement, bytes));
    if (!rules) throw core::Failure("the cached enforcement rules do not decode");
    if (!enforcement_enabled(config::load_local_config(repo_root))) return std::nullopt;
    return enforcement_decision(*command, *rules, core::lower(core::strip(call.agent)));
  }
  const ri::IndexPart context = read_hook_rules(repo_root, ri::Part::context, bytes);
  if (context.document != ri::Document::map) return std::nullopt;

  const std::string folded = phases::fold_phase(phase);
  const bool session_start = folded == "session_start";
  // Records only for the rules the selection keeps, and only as many as the context can show.
  Value candidates = Value::array();
  std::size_t length = 0;
  ri::FlatRuleCursor cursor(context);
  ri::FlatRule rule;
  while (length <= PHASE_CONTEXT_MAX_CHARS && cursor.next(rule)) {
    if (!chosen_at_phase(rule, folded, session_start, gate)) continue;
    candidates.push_back(record_of(rule));
    length += 6 + core::cp_length(rule.rule_type) + core::cp_length(rule.name) + core::cp_length(rule.description);
  }
  if (cursor.damaged()) throw core::Failure("the cached context rules do not decode");
  Value selected = selected_for_phase(candidates, folded);
  if (gate) selected = only_process_rules(selected);
  if (selected.empty() && !session_start) return std::nullopt;

  const std::string text = detail::render_phase_context(selected, {.session_start = session_start});
  // The allow decision skips the agent's permission prompt, so only a command that runs nothing
  // but git's own commit or push to a configured remote (see is_plain_gate_command), in a
  // repository whose own configuration makes it run no program, earns it; every other gets the
  // context alone.
  bool allow = false;
  if (gate && folded == "pre_push") {
    const auto targets = git_remotes::read_push_targets(repo_root);
    allow = phases::is_plain_gate_command(*command, phase, targets ? &*targets : nullptr);
  } else if (gate) {
    allow = phases::is_plain_gate_command(*command, phase) &&
            git_remotes::runs_only_git(repo_root, git_remotes::GitOperation::commit);
  }
  return hook_reply::render_hook_context(call.agent, call.event, text, {.gate = allow});
}

// ---- Command enforcement ----

Value detail::effective_enforcement_rules(const Value& cache) {
  Value rules = Value::object();
  for (const auto& rule : DEFAULT_ENFORCEMENT_RULES) {
    rules[std::string(rule.slug)] = {
        {"description", std::string(rule.description)},
        {"enforcement", std::string(rule.enforcement)},
        {"command_pattern", std::string(rule.command_pattern)},
    };
  }
  const Value* process = cache.is_object() ? core::find(cache, "process") : nullptr;
  if (!process || !process->is_object()) return rules;
  // Slugs are looked up in a set, not in the map: the map finds a key by scanning.
  std::unordered_set<std::string> present;
  for (const auto& rule : DEFAULT_ENFORCEMENT_RULES) present.emplace(rule.slug);
  auto& entries = rules.get_ref<Value::object_t&>();
  entries.reserve(entries.size() + process->size());
  for (auto it = process->begin(); it != process->end(); ++it) {
    const Value& entry = it.value();
    if (!entry.is_object()) continue;
    const std::string& slug = it.key();
    if (is_inactive(entry)) {
      if (present.erase(slug)) rules.erase(slug);  // retires a built-in rule of the same slug
      continue;
    }
    const Value* enforcement = truthy_field(entry, "enforcement");
    const Value* pattern = truthy_field(entry, "command_pattern");
    const Value* description = truthy_field(entry, "description");
    if (present.count(slug)) {
      Value& rule = rules[slug];
      if (enforcement) rule["enforcement"] = *enforcement;
      if (pattern) rule["command_pattern"] = *pattern;
      if (description) rule["description"] = *description;
    } else if (enforcement && pattern) {
      present.insert(slug);
      entries.emplace_back(slug, Value{
                                     {"description", description ? *description : Value("")},
                                     {"enforcement", *enforcement},
                                     {"command_pattern", *pattern},
                                 });
    }
  }
  return rules;
}

Value detail::render_enforcement_decision(std::string_view decision, std::string_view reason, std::string_view agent) {
  Value inner = Value::object();
  inner["hookEventName"] = "PreToolUse";
  const agents::AgentRow* row = agents::find_agent(agent);
  if (row && !row->hook_allow_and_ask && decision == "ask") {
    // Codex CLI's pre-tool-use hook cannot ask its user, so the ask travels as advice.
    inner["additionalContext"] =
        "Tolvek advisory (Codex PreToolUse cannot request confirmation): " + display::strip_control(reason);
  } else {
    inner["permissionDecision"] = std::string(decision);
    inner["permissionDecisionReason"] = display::strip_control(reason);
  }
  Value payload = Value::object();
  payload["hookSpecificOutput"] = std::move(inner);
  return payload;
}

std::optional<Value> detail::enforcement_payload(std::string_view command, const Value& cache,
                                                 const Value& local_config, std::string_view agent) {
  if (!enforcement_enabled(local_config)) return std::nullopt;
  return with_enforcement_rules(effective_enforcement_rules(cache), [&](const std::vector<ri::EnforcementRule>& rules) {
    return enforcement_decision(command, rules, agent);
  });
}

}  // namespace tolvek::rules
