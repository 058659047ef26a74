#include "utils/phases.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"

namespace tolvek::utils::phases {

namespace {

// `git [global options] <verb>`, where global options are flags or "-C dir" / "-c key=value".
const core::Regex& git_verb_pattern(std::string_view verb) {
  // A hook process matches each once: machine code would cost more than it saves.
  static const core::Regex commit(R"((?:^|[\s;&|(`])git(?:\s+(?:-[Cc]\s+\S+|--?[\w-]+(?:=\S+)?))*\s+commit\b)",
                                  {.jit = false});
  static const core::Regex push(R"((?:^|[\s;&|(`])git(?:\s+(?:-[Cc]\s+\S+|--?[\w-]+(?:=\S+)?))*\s+push\b)",
                                {.jit = false});
  return verb == "commit" ? commit : push;
}

std::string_view gate_verb(std::string_view folded) {
  if (folded == "pre_commit") return "commit";
  if (folded == "pre_push") return "push";
  return {};
}

}  // namespace

std::string fold_phase(std::string_view phase) {
  std::string folded = core::lower(core::strip(phase));
  for (char& c : folded) {
    if (c == '-' || c == ' ') c = '_';
  }
  if (folded == "commit" || folded == "precommit") return "pre_commit";
  if (folded == "push" || folded == "prepush") return "pre_push";
  if (folded == "start" || folded == "sessionstart") return "session_start";
  return folded;
}

bool is_gate_phase(std::string_view phase) { return !gate_verb(fold_phase(phase)).empty(); }

bool command_matches_gate(std::string_view command, std::string_view phase) {
  std::string_view verb = gate_verb(fold_phase(phase));
  return !verb.empty() && git_verb_pattern(verb).search(command);
}

bool is_plain_gate_command(std::string_view command, std::string_view phase) {
  std::string_view verb = gate_verb(fold_phase(phase));
  if (verb.empty()) return false;
  std::string trimmed = core::strip(command);
  // Anything that can start or feed a second program disqualifies the command, quoted or not:
  // a wrongly granted allow is worse than an extra prompt.
  static const core::Regex chaining(R"([;&|`<>\n\r]|\$\()", {.jit = false});
  if (chaining.search(trimmed)) return false;
  static const core::Regex commit(R"(git(?:\s+(?:-[Cc]\s+\S+|--?[\w-]+(?:=\S+)?))*\s+commit(?:\s.*)?)",
                                  {.dotall = true, .jit = false});
  static const core::Regex push(R"(git(?:\s+(?:-[Cc]\s+\S+|--?[\w-]+(?:=\S+)?))*\s+push(?:\s.*)?)",
                                {.dotall = true, .jit = false});
  return (verb == "commit" ? commit : push).full_match(trimmed);
}

core::Value filter_by_phase(const core::Value& rules, std::string_view phase) {
  core::Value selected = core::Value::array();
  if (!rules.is_array()) return selected;
  std::string wanted = fold_phase(phase);
  for (const auto& rule : rules) {
    const core::Value* applies = core::find(rule, "applies_at");
    if (!applies || !applies->is_array()) continue;
    for (const auto& entry : *applies) {
      if (entry.is_string() && fold_phase(entry.get<std::string>()) == wanted) {
        selected.push_back(rule);
        break;
      }
    }
  }
  return selected;
}

}  // namespace tolvek::utils::phases
