#include "rules/phases.hpp"

#include <cctype>
#include <optional>
#include <vector>

#include "core/regex.hpp"
#include "core/text.hpp"

namespace tolvek::rules::phases {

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

namespace {

// The command's words after the shell's quote removal, or nullopt when the shell would do
// anything but split plain words: chaining, redirection, substitution, expansion (variables,
// globs, braces, tilde), comments, or an unclosed quote. What the shell would change after this
// check could otherwise turn an allowed word into another option.
std::optional<std::vector<std::string>> gate_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view quoted = command.substr(i + 1, close - i - 1);
      if (quoted.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
      word.append(quoted);
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= command.size()) return std::nullopt;
        const char q = command[i];
        if (q == '"') break;
        if (q == '$' || q == '`' || q == '\n' || q == '\r') return std::nullopt;
        // Inside double quotes a backslash escapes only these (and "$" and "`", refused above).
        if (q == '\\' && i + 1 < command.size() && (command[i + 1] == '"' || command[i + 1] == '\\')) ++i;
        word.push_back(command[i]);
      }
    } else if (c == '\\') {
      if (i + 1 >= command.size() || command[i + 1] == '\n' || command[i + 1] == '\r') return std::nullopt;
      word.push_back(command[++i]);
    } else if (std::string_view(";&|<>()`$*?[]{}#!\n\r").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else if (c == '~' && (word.empty() || word.back() == '=' || word.back() == ':')) {
      return std::nullopt;  // expands to a home folder ("HEAD~2" stays as it is)
    } else {
      word.push_back(c);
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Options of one git subcommand that may run without a prompt. None of them names a program or
// another repository; options that run one (signing, an editor, hooks skipped, a receive-pack, a
// submodule push) or rewrite or delete what others see (force, delete, mirror, prune) are absent.
struct GateOptions {
  std::string_view bare_long;     // "--x", space-separated
  std::string_view valued_long;   // "--x=v" or "--x v"
  std::string_view bare_short;    // letters
  std::string_view valued_short;  // letters taking the rest of the word or the next word
};

constexpr GateOptions COMMIT_GATE_OPTIONS{
    "all quiet verbose signoff no-signoff amend no-edit allow-empty allow-empty-message only include dry-run "
    "short branch porcelain long null status no-status reset-author no-gpg-sign no-post-rewrite "
    "pathspec-file-nul untracked-files",
    "message file reuse-message fixup squash author date cleanup trailer template pathspec-from-file",
    "aqvsoizu",
    "mFCt",
};

constexpr GateOptions PUSH_GATE_OPTIONS{
    "set-upstream tags follow-tags no-follow-tags quiet verbose dry-run porcelain atomic no-atomic progress "
    "no-progress ipv4 ipv6",
    "push-option",
    "uqvn46",
    "o",
};

bool in_word_list(std::string_view list, std::string_view name) {
  for (std::string_view rest = list; !rest.empty();) {
    const std::size_t space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

// A remote's name: not a URL ("ext::", "host:path"), not a path to another repository.
bool is_plain_remote_name(std::string_view word) {
  if (word.empty() || word[0] == '.' || word[0] == '-') return false;
  for (char c : word) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// A refspec that neither forces ("+") nor deletes (an empty source, ":branch").
bool is_plain_refspec(std::string_view word) {
  if (word.empty() || word[0] == ':' || word[0] == '-') return false;
  for (char c : word) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("._/@^-:").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// `remote` is set to the push's remote word, when it has one.
bool gate_arguments_allowed(const std::vector<std::string>& words, std::size_t first, bool push,
                            std::optional<std::string>* remote = nullptr) {
  const GateOptions& allowed = push ? PUSH_GATE_OPTIONS : COMMIT_GATE_OPTIONS;
  std::size_t positional = 0;
  bool options_done = false;
  for (std::size_t i = first; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (options_done || word.empty() || word[0] != '-' || word == "-") {
      // Commit takes pathspecs; push a remote, then refspecs.
      if (push && !(positional == 0 ? is_plain_remote_name(word) : is_plain_refspec(word))) return false;
      if (push && positional == 0 && remote) *remote = std::string(word);
      ++positional;
      continue;
    }
    if (word == "--") {
      if (push) return false;
      options_done = true;
      continue;
    }
    if (word.substr(0, 2) == "--") {
      const std::string_view body = word.substr(2);
      const std::size_t eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      if (in_word_list(allowed.valued_long, name)) {
        if (eq == std::string_view::npos && ++i >= words.size()) return false;
        continue;
      }
      // --untracked-files=<mode> is the one bare option with an attached value.
      if (in_word_list(allowed.bare_long, name) && (eq == std::string_view::npos || name == "untracked-files"))
        continue;
      return false;
    }
    // A bundle of short options ("-am"): a valued letter takes the rest of the word, or the next.
    for (std::size_t k = 1; k < word.size(); ++k) {
      const char letter = word[k];
      if (allowed.valued_short.find(letter) != std::string_view::npos) {
        if (k + 1 == word.size() && ++i >= words.size()) return false;
        break;
      }
      if (allowed.bare_short.find(letter) == std::string_view::npos) return false;
      if (!push && letter == 'u') break;  // -u<mode>
    }
  }
  return true;
}

}  // namespace

namespace {

// The allowlist check for `verb`; for push, `remote` gets the remote word when there is one.
bool plain_gate(std::string_view command, std::string_view verb, std::optional<std::string>* remote) {
  if (verb.empty()) return false;
  const std::optional<std::vector<std::string>> words = gate_words(command);
  // No git option before the subcommand: -c, -C, --exec-path, --git-dir and their kin can all
  // run a program or point at another repository.
  if (!words || words->size() < 2 || (*words)[0] != "git" || (*words)[1] != verb) return false;
  return gate_arguments_allowed(*words, 2, verb == "push", remote);
}

}  // namespace

bool is_plain_gate_command(std::string_view command, std::string_view phase) {
  return plain_gate(command, gate_verb(fold_phase(phase)), nullptr);
}

bool is_plain_gate_command(std::string_view command, std::string_view phase, const PushTargets* targets) {
  const std::string_view verb = gate_verb(fold_phase(phase));
  if (verb != "push") return plain_gate(command, verb, nullptr);
  std::optional<std::string> remote;
  if (!targets || !plain_gate(command, verb, &remote)) return false;
  return remote ? targets->remotes.count(*remote) > 0 : targets->default_configured;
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

}  // namespace tolvek::rules::phases
