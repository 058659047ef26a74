// The classifiers of tool calls, writes, shell commands and written files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "agents/session_digest.hpp"
#include "agents/tool_histogram.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace tolvek::agents::session_digest {

using core::Value;

namespace {

// The milestone patterns, in the order they are tried, each written as its alternatives. Every
// alternative starts with a word, whole (at the start of the command, or at a word boundary where
// the pattern is searched for), and ends it at a word boundary, so ASCII text can match only where
// one of its words is one of them, in any case: the pre-check's words are read from this table.
enum MilestoneKind : unsigned { kTestKind, kCommitKind, kPushKind, kInstallKind, kLintKind, kMilestoneKinds };

struct MilestoneCategory {
  std::string_view name;
  bool anywhere;  // searched for anywhere in the command, else matched at its start
};
constexpr MilestoneCategory kMilestoneCategories[kMilestoneKinds] = {
    {"test", true}, {"commit", false}, {"push", false}, {"install", false}, {"lint", true}};

struct MilestoneAlternative {
  MilestoneKind kind;
  std::string_view word;  // lower-case letters
  std::string_view rest;  // the pattern after the word: from "\\b" or "\\s"
};
constexpr MilestoneAlternative kMilestoneAlternatives[] = {
    {kTestKind, "vitest", "\\b"},
    {kTestKind, "jest", "\\b"},
    {kTestKind, "pytest", "\\b"},
    {kTestKind, "npm", "\\s+(run\\s+)?test\\b"},
    {kTestKind, "tsc", "\\b[^|;&]*--noemit\\b"},
    {kCommitKind, "git", "\\s+commit\\b"},
    {kPushKind, "git", "\\s+push\\b"},
    {kInstallKind, "npm", "\\s+install\\b"},
    {kInstallKind, "pnpm", "\\s+install\\b"},
    {kInstallKind, "yarn", "\\s+install\\b"},
    {kInstallKind, "pip", "\\s+install\\b"},
    {kInstallKind, "uv", "\\s+(pip\\s+install|add)\\b"},
    {kLintKind, "eslint", "\\b"},
    {kLintKind, "ruff", "\\b"},
    {kLintKind, "prettier", "\\b"},
};

// The words the pre-check looks for, each with the patterns (as bits) that start with it.
struct MilestoneWord {
  std::string_view text;
  unsigned kinds = 0;
};
struct MilestoneWordTable {
  std::array<MilestoneWord, std::size(kMilestoneAlternatives)> words{};
  std::size_t count = 0;
  std::uint32_t first = 0;  // the letters the words start with, as bits of 'a' to 'z'
  std::size_t longest = 0;
};
constexpr MilestoneWordTable kMilestoneWords = [] {
  MilestoneWordTable table;
  for (const MilestoneAlternative& alternative : kMilestoneAlternatives) {
    std::size_t at = 0;
    while (at < table.count && table.words[at].text != alternative.word) ++at;
    if (at == table.count) table.words[table.count++].text = alternative.word;
    table.words[at].kinds |= 1U << alternative.kind;
    table.first |= 1U << (alternative.word.front() - 'a');
    table.longest = std::max(table.longest, alternative.word.size());
  }
  return table;
}();
constexpr unsigned kAnyKind = (1U << kMilestoneKinds) - 1;

// What the pre-check relies on, checked by the build.
static_assert([] {
  for (const MilestoneAlternative& alternative : kMilestoneAlternatives) {
    if (alternative.word.size() < 2 || !(alternative.rest.starts_with("\\b") || alternative.rest.starts_with("\\s"))) {
      return false;
    }
    for (const char c : alternative.word) {
      if (c < 'a' || c > 'z') return false;
    }
  }
  return true;
}());

// Compiled on first use, never while the program starts.
struct DigestPatterns {
  core::Regex cd_prefix{"^cd\\s+(?:'[^']*'|\"[^\"]*\"|\\S+)\\s*&&\\s*"};
  std::vector<core::Regex> milestones;  // by MilestoneKind
  core::Regex test_file{"(\\.test\\.[jt]sx?$|\\.spec\\.[jt]sx?$|(^|/)__tests__/)"};
  core::Regex migration_file{"(^|/)migrations/"};

  DigestPatterns() {
    milestones.reserve(kMilestoneKinds);
    for (unsigned kind = 0; kind < kMilestoneKinds; ++kind) {
      std::string pattern;
      for (const MilestoneAlternative& alternative : kMilestoneAlternatives) {
        if (alternative.kind != kind) continue;
        if (!pattern.empty()) pattern += '|';
        pattern += kMilestoneCategories[kind].anywhere ? "\\b" : "^";
        pattern += alternative.word;
        pattern += alternative.rest;
      }
      milestones.emplace_back(pattern, core::RegexFlags{.ignore_case = true});
    }
  }
};

const DigestPatterns& digest_patterns() {
  static const DigestPatterns patterns;
  return patterns;
}

constexpr std::string_view OWN_COMMAND_PREFIX = "tolvek ";

// Which milestone patterns can match, as bits of MilestoneKind. Text beyond ASCII may spell the
// words with letters that fold to ASCII ones, so it may match any.
unsigned milestone_words(std::string_view text) {
  const auto word_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  unsigned found = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) >= 0x80) return kAnyKind;
    if (!word_byte(text[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && word_byte(text[at])) ++at;
    const std::string_view run = text.substr(start, at - start);
    // Most words are told apart by their length and first letter.
    const char first = lower(run[0]);
    if (run.size() < 2 || run.size() > kMilestoneWords.longest || first < 'a' || first > 'z' ||
        ((kMilestoneWords.first >> (first - 'a')) & 1U) == 0) {
      continue;
    }
    for (std::size_t w = 0; w < kMilestoneWords.count; ++w) {
      const MilestoneWord& word = kMilestoneWords.words[w];
      if (word.text.size() != run.size() || word.text[0] != first) continue;
      std::size_t i = 1;
      while (i < run.size() && lower(run[i]) == word.text[i]) ++i;
      if (i == run.size()) found |= word.kinds;
    }
  }
  return found;
}

// Python's str.isspace() for an ASCII byte; a byte beyond ASCII is none.
bool is_ascii_space(char c) {
  return static_cast<unsigned char>(c) < 0x80 && core::is_space_cp(static_cast<unsigned char>(c));
}

// The first three words of an ASCII command, as views; false when a byte beyond ASCII comes
// before they are told (its whitespace is Unicode's).
bool ascii_first_words(std::string_view cmd, std::array<std::string_view, 3>& words, std::size_t& count) {
  count = 0;
  std::size_t at = 0;
  while (count < words.size()) {
    while (at < cmd.size() && is_ascii_space(cmd[at])) ++at;
    if (at == cmd.size()) return true;
    const std::size_t start = at;
    while (at < cmd.size() && !is_ascii_space(cmd[at])) {
      if (static_cast<unsigned char>(cmd[at]) >= 0x80) return false;
      ++at;
    }
    words[count++] = cmd.substr(start, at - start);
  }
  return true;
}

}  // namespace

std::string strip_leading_cd(std::optional<std::string_view> cmd) {
  if (!cmd) return {};
  const std::string_view trimmed = core::strip_view(*cmd);
  // The pattern starts with "cd": most commands are told apart before it runs.
  if (!trimmed.starts_with("cd")) return std::string(trimmed);
  if (const auto m = digest_patterns().cd_prefix.match_at_start(trimmed)) return std::string(trimmed.substr(m->end));
  return std::string(trimmed);
}

std::optional<std::string_view> detail::first_str(const Value& tool_input, NameList keys) {
  if (!tool_input.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const Value* v = core::find(tool_input, key);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get_ref<const std::string&>();
  }
  return std::nullopt;
}

std::string basename(std::string_view label) {
  const std::size_t slash = label.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? label : label.substr(slash + 1);
  return std::string(last.empty() ? label : last);
}

std::string bash_first_tokens(std::string_view cmd) {
  // Three words tell; the rest of a long command is not split, nor copied.
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::vector<std::string> split;
  if (!ascii_first_words(cmd, parts, count)) {
    split = core::split_whitespace(cmd, 3);
    count = std::min<std::size_t>(split.size(), parts.size());
    for (std::size_t i = 0; i < count; ++i) parts[i] = split[i];
  }
  if (count == 0) return {};
  if ((parts[0] == "npm" || parts[0] == "pnpm" || parts[0] == "yarn") && count >= 3 && parts[1] == "run") {
    return std::string(parts[0]) + " run " + std::string(parts[2]);
  }
  return std::string(parts[0]);
}

void classify_tool(std::string_view name, const Value& tool_input, TraceAgg& agg, const ToolVocabulary& vocab) {
  if (names_contain(vocab.read_tools, name)) {
    if (const auto path = detail::first_str(tool_input, vocab.read_path_keys)) {
      agg.add(name, basename(*path), *path);
    } else {
      const auto label = detail::first_str(tool_input, vocab.read_label_keys);
      agg.add(name, label ? *label : name);
    }
    return;
  }
  if (names_contain(vocab.write_tools, name) || names_contain(vocab.delete_tools, name)) {
    const auto path = detail::first_str(tool_input, vocab.write_path_keys);
    agg.add(name, path ? basename(*path) : std::string(name), path);
    return;
  }
  if (names_contain(vocab.agent_tools, name)) {
    const auto label = detail::first_str(tool_input, vocab.agent_label_keys);
    agg.add("Agent", label ? *label : name);
    return;
  }
  if (names_contain(vocab.web_tools, name)) {
    const auto label = detail::first_str(tool_input, vocab.web_label_keys);
    agg.add(name, label ? *label : name);
    return;
  }
  if (const std::string own = tool_histogram::tolvek_mcp_tool(name); !own.empty()) {
    agg.add("tolvek", own);
    return;
  }
  if (names_contain(vocab.shell_tools, name)) {
    const std::string_view raw = detail::first_str(tool_input, vocab.command_keys).value_or("");
    const std::string command = vocab.strip_cd ? strip_leading_cd(raw) : core::strip(raw);
    if (command.rfind(OWN_COMMAND_PREFIX, 0) == 0) {
      const std::vector<std::string> words =
          core::split_whitespace(std::string_view(command).substr(OWN_COMMAND_PREFIX.size()));
      agg.add("tolvek", words.empty() ? std::string("tolvek") : words[0]);
    } else if (!command.empty()) {
      agg.add(name, bash_first_tokens(command));
    } else {
      agg.add(name, name);
    }
    return;
  }
  agg.add("Other", name);
}

void classify_generic_tool(std::string_view name, TraceAgg& agg) {
  if (const std::string own = tool_histogram::tolvek_mcp_tool(name); !own.empty()) {
    agg.add("tolvek", own);
  } else {
    agg.add(name, name);
  }
}

std::string classify_write(std::string_view name, std::string_view fp, const ToolVocabulary& vocab) {
  if (names_contain(vocab.delete_tools, name)) return "deleted";
  if (name != "Write") return "modified";
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(std::string(fp)), ec)) return "deleted";
  return "added";
}

std::optional<std::string> classify_milestone_command(std::string_view cmd) {
  // Stripping takes only whitespace, which spells none of the words. Only the patterns whose
  // words the command names run, in their order.
  const unsigned words = milestone_words(cmd);
  if (words == 0) return std::nullopt;
  const std::string text = core::strip(cmd);
  if (text.empty()) return std::nullopt;
  const DigestPatterns& p = digest_patterns();
  for (unsigned kind = 0; kind < kMilestoneKinds; ++kind) {
    if ((words & (1U << kind)) == 0) continue;
    const core::Regex& pattern = p.milestones[kind];
    if (kMilestoneCategories[kind].anywhere ? pattern.search(text) : pattern.match(text)) {
      return std::string(kMilestoneCategories[kind].name);
    }
  }
  return std::nullopt;
}

std::optional<std::string> classify_written_file_kind(std::string_view path) {
  const DigestPatterns& p = digest_patterns();
  if (p.test_file.search(path)) return "test";
  if (p.migration_file.search(path)) return "migration";
  return std::nullopt;
}

}  // namespace tolvek::agents::session_digest
