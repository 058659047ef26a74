/*
 * Splits an agent's known starting token count into rows by measuring the characters behind each
 * part at four to a token. The entry operation gathers the instruction, skill and MCP rows first
 * and the base row last, because the base is the given total less what the others add up to. Each
 * step is caught on its own, so one that throws costs only its own row. A null Value stands for
 * "no row". The steps share no state in memory; what carries over between calls is the schema
 * cache on disk, which spares listing the tools again.
 */
#include "agents/context_breakdown.hpp"
#include "agents/context_breakdown_internal.hpp"

#include <exception>
#include <stdexcept>
#include <system_error>

#include "agents/agent_table.hpp"
#include "agents/base.hpp"
#include "config/personal_store.hpp"
#include "config/settings.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_pick.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "protocol/mcp_tool_list.hpp"

namespace tolvek::agents::context_breakdown {

using core::Value;

namespace {

constexpr std::string_view BREAKDOWN_LOG_MODULE = "context_breakdown";
// The agent whose context window is broken down, and where its context files lie.
constexpr const AgentRow& kContextRow = context_breakdown_agent();

void log_breakdown_failure(std::string_view text, const std::exception& e) {
  core::debug(BREAKDOWN_LOG_MODULE, std::string(text) + ": " + e.what());
}

// `cwd` absolute with links resolved as far as it exists; unchanged when that fails.
fs::path breakdown_resolved_folder(const fs::path& cwd) {
  std::error_code ec;
  // The second call resets `ec`, so a failed absolute() shows up as an empty path rather than as
  // an error; hence both tests below.
  fs::path out = fs::weakly_canonical(fs::absolute(cwd, ec), ec);
  if (ec || out.empty()) return cwd;
  // A trailing separator would make the text differ from the folder's own name.
  std::string text = out.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

bool is_regular_context_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::int64_t code_points_of(std::string_view text) { return static_cast<std::int64_t>(core::cp_length(text)); }

// The lazy `.*?` stops at the first closing fence, and dotall lets it cross line ends. Both fences
// need a newline of their own, so "---\n---" alone does not match, while "---\n---\nx\n---"
// matches as a whole, 13 characters.
const core::Regex& frontmatter_re() {
  static const core::Regex re("\\A---\\n.*?\\n---", {.dotall = true});
  return re;
}

// Adds each map entry of `servers` under a name not stored yet. A value that is neither a map
// nor empty (a list, a text, true, a number) is a broken configuration and fails the MCP step.
void merge_mcp_servers(Value& merged, const Value* servers) {
  // Null, 0 and an empty list count as no servers, not as a broken configuration.
  if (!servers || !core::truthy(*servers)) return;
  if (!servers->is_object()) throw std::runtime_error("\"mcpServers\" is not a map");
  for (const auto& [name, entry] : servers->items()) {
    // The first section merged wins a name, so the order of the calls sets the precedence. An
    // entry that is not a map does not take the name and leaves it to a later section.
    if (entry.is_object() && !merged.contains(name)) merged[name] = entry;
  }
}

// Gives a count only for an integer of 0 or more. A missing member, `true` or a negative number
// gives nullopt, which the caller treats as a cache miss.
std::optional<std::int64_t> schema_cache_count(const Value& cache, std::string_view key) {
  const Value* v = core::find(cache, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  const std::int64_t n = v->get<std::int64_t>();
  return n >= 0 ? std::optional<std::int64_t>(n) : std::nullopt;
}

Value context_row(std::string_view label, std::string_view kind, std::int64_t tokens, std::optional<std::int64_t> count,
                  std::string_view confidence) {
  Value r = Value::object();
  r["label"] = label;
  r["kind"] = kind;
  r["tokens"] = tokens;
  if (count) r["count"] = *count;
  r["confidence"] = confidence;
  return r;
}

}  // namespace

std::int64_t estimate_tokens_from_chars(std::int64_t chars) { return chars / CHARS_PER_TOKEN; }

std::optional<std::string> read_text(const fs::path& path) {
  try {
    return core::read_text(path, MAX_CONTEXT_FILE_BYTES);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Walks from the resolved folder up to the root, so the nearest file comes first, and adds the
// user-level file last. `seen` keeps each path tried, whether or not a file exists there, so a
// walk that passes through the user-level location does not list that file twice.
std::vector<fs::path> claude_instruction_files(const fs::path& cwd) {
  std::vector<fs::path> seen, found;
  fs::path folder = breakdown_resolved_folder(cwd);
  for (;;) {
    const fs::path candidate = folder / kContextRow.instruction_file;
    if (std::find(seen.begin(), seen.end(), candidate) == seen.end()) {
      seen.push_back(candidate);
      if (is_regular_context_file(candidate)) found.push_back(candidate);
    }
    const fs::path parent = folder.parent_path();
    // The root is its own parent, which ends the walk. An empty parent ends it for a relative
    // path, which is what remains when resolving failed.
    if (parent.empty() || parent == folder) break;
    folder = parent;
  }
  const fs::path user_level = core::home_dir() / kContextRow.user_context.instruction_file;
  if (std::find(seen.begin(), seen.end(), user_level) == seen.end() && is_regular_context_file(user_level)) {
    found.push_back(user_level);
  }
  return found;
}

Value instructions_row(const fs::path& cwd) {
  std::int64_t total = 0;
  bool any = false;
  for (const fs::path& path : claude_instruction_files(cwd)) {
    const auto text = read_text(path);
    if (!text) continue;
    any = true;
    total += code_points_of(*text);
  }
  // Only a total of no characters drops the row; a file of three characters still gives one, with
  // 0 tokens.
  if (!any || total == 0) return nullptr;
  // Rounded once, on the sum: files of 3 and 5 characters give 2 tokens, where rounding each would
  // give 1.
  return context_row("Custom instructions, rules & memory", "instructions", estimate_tokens_from_chars(total),
                     std::nullopt, "approx");
}

namespace {

std::vector<fs::path> skill_frontmatter_dirs() {
  std::vector<fs::path> dirs = {core::home_dir() / kContextRow.user_context.skills_dir};
  // When the personal store cannot be located, the agent's own skills folder is still scanned.
  try {
    dirs.push_back(config::personal_store::skills_dir());
  } catch (const std::exception& e) {
    log_breakdown_failure("Could not resolve tolvek personal skills dir", e);
  }
  return dirs;
}

}  // namespace

// Adds up the front matter of each skill folder's SKILL.md, both fences included. A skill whose
// file is unreadable or does not open with front matter is left out of the tokens and of the count
// alike.
Value skills_row() {
  std::int64_t total = 0, count = 0;
  for (const fs::path& dir : skill_frontmatter_dirs()) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    // A failing entry ends this folder's scan; what it added stays.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string sub = it->path().filename().string();
      if (sub.empty() || sub[0] == '.') continue;  // "*" does not match hidden names
      // Matches anywhere in the name: "old.disabled" and "x.disabled.y" are skipped, "disabled-ok"
      // is not.
      if (sub.find(".disabled") != std::string::npos) continue;
      const auto text = read_text(it->path() / "SKILL.md");
      if (!text) continue;
      const auto m = frontmatter_re().match_at_start(*text);
      if (!m) continue;
      // The match offsets cut the text by bytes, and the piece is then measured in code points:
      // "---\nnamé: ä\n---" is 17 bytes but counts as 15.
      total += code_points_of(std::string_view(*text).substr(m->start, m->end - m->start));
      ++count;
    }
  }
  if (count == 0) return nullptr;
  return context_row("Skill menu", "skills", estimate_tokens_from_chars(total), count, "approx");
}

namespace {

[[nodiscard]] std::optional<Value> read_json(const fs::path& path) {
  const auto text = read_text(path);
  if (!text) return std::nullopt;
  auto parsed = core::try_parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

// Merges three sections in falling precedence: the project file, the user file's global servers,
// then the user file's servers for this folder. If the project defines "x", a user entry "x" is
// ignored. A project file that does not parse is skipped, but a section of the wrong type throws.
Value mcp_server_entries(const fs::path& cwd) {
  Value merged = Value::object();
  // The project file: what `.mcp.json` in the folder holds, read like any repository file.
  const std::string container(kContextRow.mcp.container);
  const fs::path project_file = cwd / kContextRow.mcp.file;
  if (is_regular_context_file(project_file)) {
    const auto doc = read_json(project_file);
    if (doc && !doc->empty()) merge_mcp_servers(merged, core::find(*doc, container));
  }

  // ~/.claude.json runs to hundreds of megabytes: only the two server sections are taken.
  const std::string project_key = breakdown_resolved_folder(cwd).string();
  const auto user =
      core::pick_json_members(core::home_dir() / kContextRow.user_context.config_file,
                              {{container}, {"projects", project_key, container}}, MAX_USER_SERVERS_BYTES);
  if (!user || !user->top_is_object || user->top_member_count == 0) return merged;
  // The members come back in the order of the paths asked for: the global section first, this
  // folder's second.
  merge_mcp_servers(merged, user->members[0] ? &*user->members[0] : nullptr);
  merge_mcp_servers(merged, user->members[1] ? &*user->members[1] : nullptr);
  return merged;
}

namespace {

// Recognises the tool's server under whatever name it was configured, by looking for the word in
// the command and its text arguments in any letter case. Command "uvx" with the argument
// "tolvek[mcp]" counts; `args` given as a single text is ignored.
bool is_tolvek_server(const Value& entry) {
  if (!entry.is_object()) return false;
  std::vector<std::string> texts;
  if (const Value* command = core::find(entry, "command"); command && command->is_string()) {
    texts.push_back(command->get<std::string>());
  }
  if (const Value* args = core::find(entry, "args"); args && args->is_array()) {
    for (const Value& arg : *args) {
      if (arg.is_string()) texts.push_back(arg.get<std::string>());
    }
  }
  return core::lower(core::join(texts, " ")).find("tolvek") != std::string::npos;
}

}  // namespace

// Without a path the caller neither reads nor writes a cache and sizes the tools on each call.
std::optional<fs::path> schema_cache_path() {
  try {
    return config::get_config_dir() / "cache" / "mcp-schema.json";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::pair<std::int64_t, std::int64_t>> tolvek_tool_schema_rows() {
  return tolvek_tool_schema_rows(protocol::list_tools);
}

// Answers from the cache when its version and both counts hold up; otherwise lists the tools,
// sizes them and rewrites the cache. Only a failure to list or size gives nullopt, since trouble
// with the cache file is swallowed.
std::optional<std::pair<std::int64_t, std::int64_t>> tolvek_tool_schema_rows(
    const std::function<std::vector<protocol::ToolSchema>()>& list_tools) {
  const std::string version = TOLVEK_VERSION;
  const auto cache_path = schema_cache_path();

  if (cache_path) {
    try {
      const auto bytes = core::read_file(*cache_path, MAX_SCHEMA_CACHE_BYTES);
      const auto cache = bytes && core::is_valid_utf8(*bytes) ? core::try_parse_json(*bytes) : std::nullopt;
      if (cache && cache->is_object()) {
        const Value* cached_version = core::find(*cache, "version");
        const auto tools = schema_cache_count(*cache, "tool_count");
        const auto chars = schema_cache_count(*cache, "schema_chars");
        // Requiring an equal version makes a new build size its own tools instead of reusing an
        // older build's counts.
        if (cached_version && cached_version->is_string() && *cached_version == version && tools && chars) {
          return std::make_pair(*tools, *chars);
        }
      }
    } catch (const std::exception&) {
      // A cache that cannot be read is a miss.
    }
  }

  std::pair<std::int64_t, std::int64_t> size{0, 0};
  try {
    for (const protocol::ToolSchema& tool : list_tools()) {
      Value schema = Value::object();
      schema["name"] = tool.name;
      // An absent description is written as null, so its key and those four characters still
      // count.
      schema["description"] = tool.description ? Value(*tool.description) : Value(nullptr);
      schema["parameters"] = tool.parameters;
      ++size.first;
      // The length is that of the JSON text, so changing the dump style would change the counts; a
      // dash written as an escape counts six characters.
      size.second += code_points_of(core::dump_json(schema, core::JsonStyle::Default));
    }
  } catch (const std::exception& e) {
    log_breakdown_failure("tolvek MCP tool schema introspection failed", e);
    return std::nullopt;
  }

  if (cache_path) {
    try {
      // Reached only after sizing succeeded, so a failed listing never leaves counts behind.
      core::ensure_dir(cache_path->parent_path(), 0700);
      Value cache = Value::object();
      cache["version"] = version;
      cache["tool_count"] = size.first;
      cache["schema_chars"] = size.second;
      core::atomic_write(*cache_path, core::dump_json(cache, core::JsonStyle::Default));
    } catch (const std::exception&) {
      // The next call sizes again.
    }
  }
  return size;
}

Value mcp_rows(const fs::path& cwd) {
  Value rows = Value::array();
  const Value servers = mcp_server_entries(cwd);
  bool configured = false;
  for (const auto& [name, entry] : servers.items()) {
    // The name has to match in exact case: a server "Tolvek" that runs "node" does not count.
    if (name == "tolvek" || is_tolvek_server(entry)) configured = true;
  }
  // Leaving here means a setup without the server neither lists the tools nor touches the cache.
  if (!configured) return rows;
  const auto size = tolvek_tool_schema_rows();
  if (!size) return rows;
  rows.push_back(context_row("Tool schemas", "mcp", estimate_tokens_from_chars(size->second), size->first, "exact"));
  return rows;
}

// Whatever the measured rows do not explain: 5000 tokens less rows of 112, 74 and 1000 leave 3814.
Value base_row(std::optional<std::int64_t> first_stable_tokens, const Value& measured_rows) {
  if (!first_stable_tokens) return nullptr;
  std::int64_t measured = 0;
  for (const Value& r : measured_rows) measured += safe_int(core::find(r, "tokens"));
  std::int64_t base = *first_stable_tokens - measured;
  // The measured rows are estimates and may exceed the total: 130 measured against 100 gives 0,
  // not -30.
  if (base < 0) {
    core::debug(BREAKDOWN_LOG_MODULE, "context_breakdown: measured rows (" + std::to_string(measured) +
                                          " tokens) overshoot first_stable_tokens (" +
                                          std::to_string(*first_stable_tokens) + "); clamping base to 0");
    base = 0;
  }
  return context_row("System prompt & instructions", "base", base, std::nullopt, "opaque");
}

Value context_breakdown(const fs::path& cwd, std::optional<std::int64_t> first_stable_tokens, std::string_view agent) {
  // Compares addresses, so find_agent() has to return the table's own row, not a copy. A total of
  // 0 passes; only an absent one gives null.
  if (find_agent(agent) != &kContextRow || !first_stable_tokens) return nullptr;
  Value rows = Value::array();
  try {
    if (Value r = instructions_row(cwd); !r.is_null()) rows.push_back(std::move(r));
  } catch (const std::exception& e) {
    log_breakdown_failure("context_breakdown: instructions row failed", e);
  }
  try {
    if (Value r = skills_row(); !r.is_null()) rows.push_back(std::move(r));
  } catch (const std::exception& e) {
    log_breakdown_failure("context_breakdown: skills row failed", e);
  }
  try {
    for (Value& r : mcp_rows(cwd)) rows.push_back(std::move(r));
  } catch (const std::exception& e) {
    log_breakdown_failure("context_breakdown: mcp rows failed", e);
  }
  try {
    // Has to run last, as it subtracts the rows collected so far. The tokens of a step that failed
    // above therefore end up in the base row.
    if (Value r = base_row(first_stable_tokens, rows); !r.is_null()) rows.push_back(std::move(r));
  } catch (const std::exception& e) {
    log_breakdown_failure("context_breakdown: base row failed", e);
  }
  Value out = Value::object();
  out["rows"] = std::move(rows);
  return out;
}

}  // namespace tolvek::agents::context_breakdown
