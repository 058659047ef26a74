#include "wiring/mcp_entries.hpp"

#include <system_error>
#include <utility>

#include "agents/agent_table.hpp"
#include "agents/registry.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/toml.hpp"
#include "wiring/setup_record.hpp"

namespace tolvek::wiring::mcp_entries {

namespace {

constexpr std::string_view kOldServerPackage = "@tolvek/mcp-server";
constexpr std::string_view kCodexHeader = "[mcp_servers.tolvek]";
// The one limit for reading and writing the agents' MCP configurations (`setup remove` reads them
// with it too): setup never writes a file that removal could not read back.
constexpr std::size_t kMaxConfigBytes = core::DOCUMENT_READ_LIMIT;
// The project's own configuration (.mcp.json) and its servers' member, from the agent table.
constexpr const agents::McpConfig& kProjectMcp = agents::project_mcp_agent().mcp;

std::string shown(const fs::path& path) { return path.string(); }

// Where a configuration file is really read and written. A workspace file goes through the
// checked join (no link out of the workspace or into its git folder); a home file is followed to
// its target.
fs::path resolve_target(const fs::path& config_path, const std::optional<fs::path>& workspace) {
  std::error_code ec;
  fs::path target =
      fs::weakly_canonical(workspace ? core::resolve_in_workspace(*workspace, config_path) : config_path, ec);
  if (ec) throw core::Failure(shown(config_path) + ": cannot resolve the path: " + ec.message());
  return target;
}

// The file's text, or nullopt when nothing is there. A file that exists but cannot be read, or
// whose bytes are not UTF-8, is an error.
std::optional<std::string> read_config_text(const fs::path& config_path, const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return std::nullopt;
  std::optional<std::string> bytes = core::read_file(target, kMaxConfigBytes);
  if (!bytes) throw core::Failure(shown(config_path) + ": cannot be read");
  if (!core::is_valid_utf8(*bytes)) throw core::Failure(shown(config_path) + ": not valid UTF-8");
  return bytes;
}

Value parse_config_object(const fs::path& config_path, const std::string& text) {
  Value doc;
  try {
    doc = core::parse_json(text);
  } catch (const core::ParseError& e) {
    throw core::Failure(shown(config_path) + ": not valid JSON (" + e.what() + "); left untouched");
  }
  if (!doc.is_object()) throw core::Failure(shown(config_path) + ": the top level is not a JSON object");
  return doc;
}

void write_config(const fs::path& config_path, const fs::path& target, std::string_view text) {
  if (text.size() > kMaxConfigBytes) {
    throw core::Failure(shown(config_path) + ": would grow past " + std::to_string(kMaxConfigBytes >> 20) +
                        " MiB, more than tolvek reads back to remove its entry; left untouched");
  }
  try {
    core::ensure_dir(target.parent_path());
    core::atomic_write(target, text);
  } catch (const std::system_error& e) {
    throw core::Failure(shown(config_path) + ": cannot be written: " + e.what());
  }
}

// Every configuration file is written in one layout, whatever layout it was found in.
std::string json_document(const Value& doc) { return core::dump_json(doc, core::JsonStyle::Indent2); }

// A container member `name` of `doc` as an object to merge into (created, last, when absent).
Value& server_map(Value& doc, std::string_view name, const fs::path& config_path) {
  const std::string key(name);
  if (!doc.contains(key)) doc[key] = Value::object();
  Value& servers = doc[key];
  if (!servers.is_object()) throw core::Failure(shown(config_path) + ": \"" + key + "\" is not a JSON object");
  return servers;
}

// The text the tool's command line gives: "command" and the text items of "args".
bool names_the_tool(const Value& entry) {
  if (!entry.is_object()) return false;
  std::vector<std::string> texts;
  if (const Value* command = core::find(entry, "command")) {
    if (command->is_string()) texts.push_back(command->get<std::string>());
    if (command->is_array()) {  // opencode's form holds the whole command line in "command"
      for (const Value& part : *command) {
        if (part.is_string()) texts.push_back(part.get<std::string>());
      }
    }
  }
  if (const Value* args = core::find(entry, "args"); args && args->is_array()) {
    for (const Value& arg : *args) {
      if (arg.is_string()) texts.push_back(arg.get<std::string>());
    }
  }
  return core::lower(core::join(texts, " ")).find("tolvek") != std::string::npos;
}

// A server of the tool's name that runs another program is the user's, in every format: it is
// never replaced, and the registration is not done.
core::Failure runs_another_program(const fs::path& config_path) {
  return core::Failure(shown(config_path) + ": its \"" + std::string(SERVER_NAME) +
                       "\" server runs another program; left untouched");
}

bool old_package_in(const Value& item) {
  if (item.is_string()) return item.get_ref<const std::string&>().find(kOldServerPackage) != std::string::npos;
  if (item.is_array()) {
    for (const Value& v : item) {
      if (v.is_string() && v.get_ref<const std::string&>() == kOldServerPackage) return true;
    }
    return false;
  }
  if (item.is_object()) return item.contains(std::string(kOldServerPackage));
  throw core::Failure("the \"tolvek\" entry's \"args\" hold a value that is not text");
}

bool is_separator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

std::string last_component(std::string_view path, bool windows) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1], windows)) --end;
  std::size_t start = end;
  while (start > 0 && !is_separator(path[start - 1], windows)) --start;
  return std::string(path.substr(start, end - start));
}

bool windows_absolute(std::string_view path) {
  auto sep = [&](std::size_t i) { return i < path.size() && is_separator(path[i], true); };
  if (path.size() >= 3 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
      path[1] == ':') {
    return sep(2);
  }
  if (sep(0) && sep(1)) {  // \\server\share\...
    std::size_t i = 2;
    const std::size_t server = i;
    while (i < path.size() && !sep(i)) ++i;
    if (i == server || !sep(i)) return false;
    const std::size_t share = ++i;
    while (i < path.size() && !sep(i)) ++i;
    return i > share && sep(i);
  }
  return false;
}

bool is_tool_executable_name(const std::string& name) {
  const std::string folded = core::casefold(name);
  return folded == "tolvek" || folded == "tolvek.exe";
}

Value entry_for(agents::McpEntry shape, const LaunchPair& launch) {
  Value args = Value::array();
  for (const std::string& arg : launch.args) args.push_back(arg);
  switch (shape) {
    case agents::McpEntry::StdioTyped:
      return Value{{"type", "stdio"}, {"command", launch.command}, {"args", args}};
    case agents::McpEntry::LocalCommand: {
      Value command = Value::array({launch.command});
      for (const std::string& arg : launch.args) command.push_back(arg);
      return Value{{"type", "local"}, {"command", command}, {"enabled", true}};
    }
    case agents::McpEntry::CommandArgsEnv:
      return Value{{"command", launch.command}, {"args", args}, {"env", Value::object()}};
    default:
      return Value{{"command", launch.command}, {"args", args}};
  }
}

struct AgentPlace {
  const agents::AgentRow* row = nullptr;
  fs::path path;
  std::optional<fs::path> workspace;  // nullopt: the file lies in the home folder
};

std::optional<AgentPlace> mcp_place(std::string_view agent, const fs::path& repo_root) {
  const agents::AgentRow* row = agents::find_agent(agents::registry::normalize_agent_name(agent));
  if (!row || row->mcp.file.empty() || row->mcp.format == agents::McpFormat::None) return std::nullopt;
  if (row->mcp.base == agents::PathBase::Home) return AgentPlace{row, core::home_dir() / row->mcp.file, std::nullopt};
  return AgentPlace{row, repo_root / row->mcp.file, repo_root};
}

// ---- TOML ----

std::string line_break_of(const std::string& text) { return text.find("\r\n") != std::string::npos ? "\r\n" : "\n"; }

// Whether the parsed document defines the tool's server, and whether a [mcp_servers.tolvek]
// table can be added to it.
enum class CodexServer { Present, Addable, Blocked };

CodexServer codex_server_state(const toml::table& doc, std::string& why) {
  const toml::node* servers = doc.get("mcp_servers");
  if (!servers) return CodexServer::Addable;
  const toml::table* table = servers->as_table();
  if (!table) {
    why = "\"mcp_servers\" is not a table";
    return CodexServer::Blocked;
  }
  if (table->contains(SERVER_NAME)) return CodexServer::Present;
  if (table->is_inline()) {
    why =
        "\"mcp_servers\" is an inline table, which a [mcp_servers.tolvek] table cannot extend; "
        "add the server to it by hand";
    return CodexServer::Blocked;
  }
  return CodexServer::Addable;
}

// A Codex server table's command line in the shape of a JSON entry, for names_the_tool.
Value codex_server_entry(const toml::table& server) {
  Value entry = Value::object();
  if (const auto command = server["command"].value<std::string>()) entry["command"] = *command;
  if (const toml::array* args = server["args"].as_array()) {
    Value list = Value::array();
    for (const toml::node& arg : *args) {
      if (const auto text = arg.value<std::string>()) list.push_back(*text);
    }
    entry["args"] = std::move(list);
  }
  return entry;
}

// Whether Codex's config holds a "tolvek" server that runs the tool.
bool holds_the_tools_server(const toml::table& doc) {
  const toml::table* server = doc["mcp_servers"][SERVER_NAME].as_table();
  return server && names_the_tool(codex_server_entry(*server));
}

// Whether the tool's server in Codex's config is the table install appends, and nothing more.
bool is_appended_table(const toml::table& doc, const LaunchPair& launch) {
  const toml::table* server = doc["mcp_servers"][SERVER_NAME].as_table();
  const toml::array* args = server ? (*server)["args"].as_array() : nullptr;
  return server && args && server->size() == 2 && args->size() == launch.args.size() &&
         core::values_equal(codex_server_entry(*server), entry_for(agents::McpEntry::ProjectEntry, launch));
}

std::string toml_string(const std::string& text) { return core::dump_json(Value(text)); }

}  // namespace

std::optional<fs::path> find_mcp_config(const std::optional<fs::path>& repo_root) {
  std::error_code ec;
  const fs::path path = (repo_root ? *repo_root : fs::current_path(ec)) / kProjectMcp.file;
  if (fs::exists(fs::symlink_status(path, ec))) return path;
  return std::nullopt;
}

bool tolvek_on_search_path() { return core::which("tolvek").has_value(); }

LaunchPair tolvek_mcp_command() { return {"tolvek", {"mcp", "serve"}}; }

Value project_entry() { return entry_for(agents::McpEntry::ProjectEntry, tolvek_mcp_command()); }

bool is_old_ts_server(const Value& entry) {
  const Value* command = core::find(entry, "command");
  if (!command || !command->is_string() || command->get_ref<const std::string&>() != "npx") return false;
  const Value* args = core::find(entry, "args");
  if (!args) return false;
  if (args->is_string()) return false;  // its single characters never hold the package name
  if (args->is_array()) {
    for (const Value& arg : *args) {
      if (old_package_in(arg)) return true;
    }
    return false;
  }
  if (args->is_object()) {
    for (auto it = args->begin(); it != args->end(); ++it) {
      if (it.key().find(kOldServerPackage) != std::string::npos) return true;
    }
    return false;
  }
  throw core::Failure("the \"tolvek\" entry's \"args\" is not a list");
}

bool is_broken_uvx_entry(const Value& entry) {
  const Value* command = core::find(entry, "command");
  const Value* args = core::find(entry, "args");
  return command && *command == "uvx" && args && *args == Value::array({"tolvek[mcp]", "mcp", "serve"});
}

bool is_machine_specific_tolvek_entry(const Value& entry) {
  const Value* command = core::find(entry, "command");
  if (!command || !command->is_string()) return false;
  const std::string& text = command->get_ref<const std::string&>();
  if (!text.empty() && text[0] == '/' && is_tool_executable_name(last_component(text, false))) return true;
  return windows_absolute(text) && is_tool_executable_name(last_component(text, true));
}

bool install_tolvek_entry(const fs::path& repo_root) {
  const fs::path config_path = repo_root / kProjectMcp.file;
  const fs::path target = resolve_target(config_path, repo_root);
  Value config = Value::object();
  const std::optional<std::string> text = read_config_text(config_path, target);
  if (text) config = parse_config_object(config_path, *text);

  Value& servers = server_map(config, kProjectMcp.container, config_path);
  const Value existing = core::get(servers, SERVER_NAME, Value::object());
  if (core::truthy(existing)) {
    if (!existing.is_object()) {
      throw core::Failure(shown(config_path) + ": the \"tolvek\" server is not a JSON object");
    }
    if (!names_the_tool(existing)) throw runs_another_program(config_path);
    if (!is_old_ts_server(existing) && !is_broken_uvx_entry(existing) && !is_machine_specific_tolvek_entry(existing)) {
      // The user's own entry for the tool: removal leaves the file while it holds this.
      if (!core::values_equal(existing, project_entry())) setup_record::note_kept(repo_root, target, *text);
      return false;
    }
  }
  servers[std::string(SERVER_NAME)] = project_entry();
  const std::string written = json_document(config);
  setup_record::note_write(repo_root, target, text, written);
  write_config(config_path, target, written);
  return true;
}

bool install_mcp_json(const fs::path& config_path, std::string_view key, const Value& entry,
                      const std::optional<fs::path>& workspace) {
  const fs::path target = resolve_target(config_path, workspace);
  Value config = Value::object();
  const std::optional<std::string> text = read_config_text(config_path, target);
  if (text) config = parse_config_object(config_path, *text);
  Value& servers = server_map(config, key, config_path);
  if (const Value* current = core::find(servers, SERVER_NAME)) {
    if (core::values_equal(*current, entry)) return false;
    if (!names_the_tool(*current)) throw runs_another_program(config_path);
  }
  servers[std::string(SERVER_NAME)] = entry;
  const std::string written = json_document(config);
  if (workspace) setup_record::note_write(*workspace, target, text, written);
  write_config(config_path, target, written);
  return true;
}

bool install_mcp_codex_toml(const fs::path& config_path, const LaunchPair& launch,
                            const std::optional<fs::path>& workspace) {
  const fs::path target = resolve_target(config_path, workspace);
  const std::optional<std::string> before = read_config_text(config_path, target);
  const std::string existing = before.value_or("");

  std::string why;
  try {
    const toml::table doc = core::parse_toml(existing);
    if (codex_server_state(doc, why) == CodexServer::Present) {
      if (!holds_the_tools_server(doc)) throw runs_another_program(config_path);
      // The user's own server for the tool: removal leaves the file while it holds this.
      if (workspace && !is_appended_table(doc, launch)) setup_record::note_kept(*workspace, target, existing);
      return false;
    }
  } catch (const core::ParseError& e) {
    throw core::Failure(shown(config_path) + ": cannot be read as TOML (" + e.what() + "); left untouched");
  }
  if (!why.empty()) throw core::Failure(shown(config_path) + ": " + why);

  const std::string nl = line_break_of(existing);
  std::vector<std::string> args;
  for (const std::string& arg : launch.args) args.push_back(toml_string(arg));
  std::string text = existing;
  if (!text.empty() && text.back() != '\n') text += nl;
  text += nl + std::string(kCodexHeader) + nl + "command = " + toml_string(launch.command) + nl + "args = [" +
          core::join(args, ", ") + "]" + nl;

  // The appended table must leave a file Codex CLI still reads, holding the server.
  try {
    std::string ignored;
    if (codex_server_state(core::parse_toml(text), ignored) != CodexServer::Present) {
      throw core::Failure(shown(config_path) + ": the server table cannot be added to this file");
    }
  } catch (const core::ParseError& e) {
    throw core::Failure(shown(config_path) + ": adding the server table would break the file (" + e.what() +
                        "); left untouched");
  }
  if (workspace) setup_record::note_write(*workspace, target, before, text);
  write_config(config_path, target, text);
  return true;
}

bool install_mcp_for_agent(std::string_view agent, const fs::path& repo_root) {
  const std::optional<AgentPlace> place = mcp_place(agent, repo_root);
  if (!place) return false;
  const agents::McpConfig& mcp = place->row->mcp;
  if (mcp.entry == agents::McpEntry::ProjectEntry) return install_tolvek_entry(repo_root);
  const LaunchPair launch = tolvek_mcp_command();
  if (mcp.format == agents::McpFormat::Toml) return install_mcp_codex_toml(place->path, launch, place->workspace);
  return install_mcp_json(place->path, mcp.container, entry_for(mcp.entry, launch), place->workspace);
}

std::vector<AgentFailure> install_mcp_for_agents(const fs::path& repo_root, const std::vector<std::string>& agents) {
  std::vector<AgentFailure> failures;
  for (const std::string& agent : agents) {
    try {
      // Only failures are reported here; whether a file changed does not matter to the caller.
      static_cast<void>(install_mcp_for_agent(agent, repo_root));
    } catch (const std::exception& e) {
      failures.push_back({agent, e.what()});
    }
  }
  return failures;
}

std::string_view activation_note(std::string_view agent) {
  const agents::AgentRow* row = agents::find_agent(agents::registry::normalize_agent_name(agent));
  return row ? row->mcp.activation : std::string_view{};
}

namespace {

bool is_codex_table_header(const std::string& trimmed) { return !trimmed.empty() && trimmed[0] == '['; }

// Whether the lines of one [mcp_servers.tolvek] block (its header, keys and sub-tables) define a
// server the tool wrote: read alone, the table's command line names the tool. A block that does
// not read as TOML on its own is somebody else's.
bool codex_block_is_the_tools(const std::vector<std::string>& block) {
  toml::table doc;
  try {
    doc = core::parse_toml(core::join(block, "\n") + "\n");
  } catch (const core::ParseError&) {
    return false;
  }
  return holds_the_tools_server(doc);
}

}  // namespace

// The file a removal would rewrite (links resolved) and its text; nullopt when it is missing or is
// one the tool may not touch, which leaves nothing to remove.
std::optional<std::pair<fs::path, std::string>> config_to_clean(const fs::path& config_path,
                                                                const std::optional<fs::path>& workspace) {
  try {
    fs::path target = resolve_target(config_path, workspace);
    std::optional<std::string> text = read_config_text(config_path, target);
    if (!text) return std::nullopt;
    return std::make_pair(std::move(target), std::move(*text));
  } catch (const core::Failure&) {
    return std::nullopt;
  }
}

void remove_mcp_json_entry(const fs::path& config_path, std::string_view key,
                           const std::optional<fs::path>& workspace) {
  const auto found = config_to_clean(config_path, workspace);
  if (!found) return;
  const auto& [target, text] = *found;
  const std::optional<Value> parsed = core::try_parse_json(text);
  if (!parsed || !parsed->is_object()) return;
  Value config = *parsed;
  const std::string member(key);
  Value* servers = config.contains(member) ? &config[member] : nullptr;
  if (!servers || !servers->is_object()) return;
  const Value* entry = core::find(*servers, SERVER_NAME);
  if (!entry || !names_the_tool(*entry)) return;

  servers->erase(std::string(SERVER_NAME));
  if (servers->empty()) config.erase(member);
  std::optional<std::string> result = setup_record::json_after_removal(workspace, target, text, config);
  if (result == text) return;
  std::error_code ec;
  if (!result) {
    if (fs::is_symlink(config_path, ec)) {
      result = json_document(config);
    } else {
      if (fs::remove(target, ec)) core::remove_emptied_folders(target, workspace ? *workspace : core::home_dir());
      return;
    }
  }
  try {
    write_config(config_path, target, *result);
  } catch (const core::Failure&) {
  }
}

void remove_tolvek_entry(const fs::path& repo_root) {
  remove_mcp_json_entry(repo_root / kProjectMcp.file, kProjectMcp.container, repo_root);
}

void remove_mcp_codex_toml(const fs::path& config_path, const std::optional<fs::path>& workspace) {
  const auto found = config_to_clean(config_path, workspace);
  if (!found || found->second.find(kCodexHeader) == std::string::npos) return;
  const auto& [target, text] = *found;
  // Still as setup left it: the bytes setup found come back whole, whatever they held.
  std::error_code link_ec;
  if (workspace && !fs::is_symlink(config_path, link_ec)) {
    if (const auto was = setup_record::restorable(*workspace, target, text)) {
      if (*was == text) return;
      try {
        setup_record::give_back(*workspace, target, *was);
      } catch (const std::exception&) {
      }
      return;
    }
  }

  // The block is the header line and every line up to the next table that is not one of its own
  // sub-tables; the blank line before a header that another table follows is the neighbour's.
  const std::vector<std::string> lines = core::split(text, "\n");
  std::vector<bool> drop(lines.size(), false);
  for (std::size_t i = 0; i < lines.size();) {
    if (core::strip(lines[i]) != kCodexHeader) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    for (; end < lines.size(); ++end) {
      const std::string trimmed = core::strip(lines[end]);
      if (trimmed == kCodexHeader) break;
      if (is_codex_table_header(trimmed) && trimmed.rfind("mcp_servers.tolvek.", 1) != 1) break;
    }
    const std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(i),
                                         lines.begin() + static_cast<std::ptrdiff_t>(end));
    if (codex_block_is_the_tools(block)) {
      // A block that ends the text is the one install appended: the piece after the text's last
      // line break stays, and the blank line install wrote before the header goes with the block.
      const bool at_end = end == lines.size() && lines.back().empty();
      std::fill(drop.begin() + static_cast<std::ptrdiff_t>(i),
                drop.begin() + static_cast<std::ptrdiff_t>(at_end ? end - 1 : end), true);
      if (at_end && i > 0 && core::strip(lines[i - 1]).empty()) drop[i - 1] = true;
    }
    i = end;
  }
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!drop[i]) kept.push_back(lines[i]);
  }
  const std::string result = core::join(kept, "\n");
  if (result == text) return;
  std::error_code ec;
  if (core::strip(result).empty() && !fs::is_symlink(config_path, ec) && workspace) {
    // Nothing but the table was in a file setup created: it goes as a whole. Any other file that
    // held only the table stays, emptied.
    const std::optional<std::optional<std::string>> found = setup_record::original(*workspace, target);
    if (found && !*found) {
      if (fs::remove(target, ec)) core::remove_emptied_folders(target, *workspace);
      return;
    }
  }
  try {
    write_config(config_path, target, result);
  } catch (const core::Failure&) {
  }
}

bool holds_tool_entry(std::string_view agent, const fs::path& repo_root) {
  const std::optional<AgentPlace> place = mcp_place(agent, repo_root);
  if (!place) return false;
  const auto found = config_to_clean(place->path, place->workspace);
  if (!found) return false;
  const agents::McpConfig& mcp = place->row->mcp;
  if (mcp.format == agents::McpFormat::Toml) {
    try {
      return holds_the_tools_server(core::parse_toml(found->second));
    } catch (const core::ParseError&) {
      return false;
    }
  }
  const std::optional<Value> doc = core::try_parse_json(found->second);
  const Value* servers = doc && doc->is_object() ? core::find(*doc, mcp.container) : nullptr;
  const Value* entry = servers && servers->is_object() ? core::find(*servers, SERVER_NAME) : nullptr;
  return entry && names_the_tool(*entry);
}

void remove_mcp_for_agent(std::string_view agent, const fs::path& repo_root) {
  const std::optional<AgentPlace> place = mcp_place(agent, repo_root);
  if (!place) return;
  if (place->row->mcp.format == agents::McpFormat::Toml) {
    remove_mcp_codex_toml(place->path, place->workspace);
  } else {
    remove_mcp_json_entry(place->path, place->row->mcp.container, place->workspace);
  }
}

void remove_mcp_for_agents(const fs::path& repo_root, const std::vector<std::string>& agents) {
  for (const std::string& agent : agents) {
    try {
      remove_mcp_for_agent(agent, repo_root);
    } catch (const std::exception&) {
      // One agent's unusable file never keeps the others' entries in place.
    }
  }
}

}  // namespace tolvek::wiring::mcp_entries
