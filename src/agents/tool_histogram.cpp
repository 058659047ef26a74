/*
 * Reduces tool calls to counters in which argument text survives only if it passes a pattern, a
 * fixed table or a set of known keys. observe() sorts one call into several JSON objects through
 * histogram_bump, which also bounds how many names each can hold. merge() feeds another
 * histogram's counts through the same function, so the bound holds there too, and result() packs
 * the totals. governed_memory_keys() reads from disk the kind of key set the constructor takes,
 * which decides the memory keys that are counted by name.
 */
#include "agents/tool_histogram.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "config/personal_store.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace tolvek::agents::tool_histogram {

namespace fs = std::filesystem;
using core::Value;

namespace {

// Distinct names kept per collection; a log with more (a damaged or hostile one) counts the rest
// under "other" rather than growing without bound.
constexpr std::size_t HISTOGRAM_MAX_NAMES = 200;

// Groups with fewer than eight subcommands leave the remaining slots as empty views, which
// own_command_words has to skip.
struct OwnCommandGroup {
  std::string_view name;
  std::array<std::string_view, 8> subcommands;
};

// The tool's own commands, the only command words the histogram keeps.
constexpr std::array<OwnCommandGroup, 14> OWN_COMMANDS = {{
    {"rules", {"show", "check", "add", "context"}},
    {"setup", {"auth", "project", "doctor", "hooks", "ensure", "remove", "mcp"}},
    {"mcp", {"serve", "install"}},
    {"loop", {"start", "status", "advance", "gate", "release", "report", "watch"}},
    {"spec", {"new", "show", "list"}},
    {"docs", {"show"}},
    {"context", {"show", "status", "import-personal"}},
    {"session", {"list", "context", "ids", "status"}},
    {"attention", {"record", "show"}},
    {"ledger", {"mark"}},
    {"log", {}},
    {"attest", {}},
    {"connect", {}},
    {"sync", {}},
}};

// Needs at least one character and admits no space, slash or dot, so a bare prefix or free text
// gives no short name.
const core::Regex& short_name_re() {
  static const core::Regex re("^[A-Za-z0-9_-]{1,64}$");
  return re;
}

// The first character must be a letter or digit, which rules out absolute paths; spaces and
// slashes are refused throughout. The colon lets names such as "tolvek:x" pass.
const core::Regex& skill_name_re() {
  static const core::Regex re("^[A-Za-z0-9][A-Za-z0-9._:-]{0,99}$");
  return re;
}

// With 200 names held, a new one goes to "other", which may itself become the 201st key. Names
// already held keep counting, so totals stay right and only the detail is lost.
void histogram_bump(Value& counts, const std::string& key, std::int64_t by = 1) {
  // A freshly inserted entry is null, not an integer, so it starts from zero.
  const auto add = [by](Value& entry) { entry = (entry.is_number_integer() ? entry.get<std::int64_t>() : 0) + by; };
  // A name already counted is looked up once: a long session counts the same few names over and over.
  if (const auto held = counts.find(key); held != counts.end()) {
    add(*held);
    return;
  }
  add(counts[counts.size() < HISTOGRAM_MAX_NAMES ? key : std::string("other")]);
}

// "rules context" for "tolvek rules context --event X", "rules" when the second word is not one
// of the group's subcommands, nothing for a word that is not one of the tool's commands.
std::optional<std::string> own_command_words(std::string_view command) {
  // A cheap test that spares splitting unrelated commands. It also lets "tolvekx" through, so the
  // first word is compared in full below.
  if (!command.starts_with("tolvek")) return std::nullopt;
  const std::vector<std::string> words = core::split_whitespace(command, 3);
  if (words.size() < 2 || words[0] != "tolvek") return std::nullopt;
  for (const OwnCommandGroup& group : OWN_COMMANDS) {
    if (group.name != words[1]) continue;
    std::string kept(group.name);
    if (words.size() > 2) {
      for (std::string_view sub : group.subcommands) {
        // Appends only a word equal to a table entry, so "tolvek docs show secret-plan" gives
        // "docs show". There is no break: subcommands must stay distinct within a group, or a word
        // would be added twice.
        if (!sub.empty() && sub == words[2]) kept += " " + words[2];
      }
    }
    return kept;
  }
  return std::nullopt;
}

}  // namespace

std::string tolvek_mcp_tool(std::string_view tool_name) {
  for (std::string_view prefix : {std::string_view("mcp__tolvek__"), std::string_view("tolvek__")}) {
    if (tool_name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = tool_name.substr(prefix.size());
    if (short_name_re().full_match(rest)) return std::string(rest);
  }
  return {};
}

// The stem "memor" covers both "memory" and "memories". Names of other servers come back empty
// from tolvek_mcp_tool and so never match.
bool is_tolvek_memory_tool(std::string_view tool_name) {
  return tolvek_mcp_tool(tool_name).find("memor") != std::string::npos;
}

std::set<std::string> governed_memory_keys(const fs::path&) {
  namespace store = config::personal_store;
  std::set<std::string> keys;
  const fs::path folder = store::memory_dir();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return keys;
  // A failed open or step sets ec and ends the loop; the check after it turns that into an
  // exception, so a partial set is never returned as complete.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test keeps the subtraction from wrapping on short names and drops a bare ".md",
    // which would give an empty key.
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".md") != 0) continue;
    const std::string key = name.substr(0, name.size() - 3);
    if (store::detail::is_memory_key(key)) keys.insert(key);
  }
  if (ec) throw std::system_error(ec, "cannot list " + folder.string());
  return keys;
}

ToolHistogram::ToolHistogram(std::optional<std::set<std::string>> memory_keys) : memory_keys_(std::move(memory_keys)) {}

// The checks are independent, so one call can count in several places: a governed memory read
// raises the breakdown, the MCP tools, own_calls_ and the memory reads.
void ToolHistogram::observe(std::string_view name, const Value& command, const Value& skill, const Value& memory_key) {
  const std::string tool(name);
  histogram_bump(breakdown_, tool.size() <= 100 ? tool : std::string("other"));

  if (const std::string mcp = tolvek_mcp_tool(name); !mcp.empty()) {
    ++own_calls_;
    histogram_bump(mcp_tools_, mcp);
  }
  if (command.is_string()) {
    // Stripped first because the match is anchored at the start; a command that reaches the tool
    // after something else, as in "cd x && tolvek rules", is not counted.
    if (const auto own = own_command_words(core::strip_view(command.get_ref<const std::string&>()))) {
      ++own_calls_;
      histogram_bump(cli_commands_, *own);
    }
  }
  if (skill.is_string() && skill_name_re().full_match(skill.get_ref<const std::string&>())) {
    const std::string& skill_name = skill.get_ref<const std::string&>();
    histogram_bump(skill_calls_, skill_name);
    const bool own = skill_name.rfind("tolvek-", 0) == 0 || skill_name.rfind("tolvek:", 0) == 0;
    // An array keeps first-use order, at the price of a linear search bounded by the cap. Names
    // past the cap are dropped here rather than folded into "other", and a skill does not raise
    // own_calls_.
    if (own && std::find(tolvek_skills_.begin(), tolvek_skills_.end(), skill) == tolvek_skills_.end() &&
        tolvek_skills_.size() < HISTOGRAM_MAX_NAMES) {
      tolvek_skills_.push_back(skill_name);
    }
  }
  if (is_tolvek_memory_tool(name)) {
    // Without a key set, or with a key outside it, the read still counts but the key text is not
    // kept.
    const bool governed =
        memory_key.is_string() && memory_keys_ && memory_keys_->count(memory_key.get_ref<const std::string&>()) > 0;
    histogram_bump(memory_reads_, governed ? memory_key.get<std::string>() : std::string("other"));
  }
}

std::pair<Value, Value> ToolHistogram::result() const {
  Value usage = Value::object();
  usage["calls"] = own_calls_;
  usage["mcp_tools"] = mcp_tools_;
  usage["cli_commands"] = cli_commands_;
  usage["memory_reads"] = memory_reads_;
  if (!tolvek_skills_.empty()) usage["skills"] = tolvek_skills_;
  return {breakdown_.empty() ? Value(nullptr) : breakdown_, std::move(usage)};
}

Value ToolHistogram::skill_calls() const { return skill_calls_; }

Value ToolHistogram::memory_reads() const { return memory_reads_; }

// Counts are added whole: a name with 3 calls that finds a full object adds 3 to "other". Memory
// keys arrive as the other histogram filed them and are not checked against this one's set. Skills
// already listed keep their place, and new ones follow in the other's order.
void ToolHistogram::merge(const ToolHistogram& other) {
  const auto add_all = [](Value& into, const Value& from) {
    for (const auto& [key, count] : from.items()) histogram_bump(into, key, count.get<std::int64_t>());
  };
  add_all(breakdown_, other.breakdown_);
  add_all(mcp_tools_, other.mcp_tools_);
  add_all(cli_commands_, other.cli_commands_);
  add_all(skill_calls_, other.skill_calls_);
  add_all(memory_reads_, other.memory_reads_);
  own_calls_ += other.own_calls_;
  for (const Value& skill : other.tolvek_skills_) {
    if (std::find(tolvek_skills_.begin(), tolvek_skills_.end(), skill) == tolvek_skills_.end() &&
        tolvek_skills_.size() < HISTOGRAM_MAX_NAMES) {
      tolvek_skills_.push_back(skill);
    }
  }
}

}  // namespace tolvek::agents::tool_histogram
