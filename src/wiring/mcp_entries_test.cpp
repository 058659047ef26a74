/*
 * Checks how the tool's server entry gets into agents' configuration files and out again, in JSON
 * and in Codex's TOML. The larger tests run tables of cases: write a file's bytes into a fresh
 * temporary folder, call install or remove, then compare the result and the exact bytes left on
 * disk. Install answers true for a write and false for nothing to do, and throws core::Failure
 * where it refuses. The remaining tests cover symbolic links, several agents in one call and the
 * recognition of absolute command paths.
 */
#include "wiring/mcp_entries.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tolvek::wiring::mcp_entries {
namespace {

using testing::read_raw;
using testing::TempDir;
using testing::TempHome;
using testing::write_raw;

// The exact bytes a fresh install writes, layout and closing line break included. It is the
// expected result of Written cases and also the input of the "current entry" case, so what install
// writes must be read back as current. A change of the writer's layout has to be made here too.
constexpr const char* kProjectEntryFile =
    "{\n  \"mcpServers\": {\n    \"tolvek\": {\n      \"command\": \"tolvek\",\n      \"args\": [\n        \"mcp\",\n"
    "        \"serve\"\n      ]\n    }\n  }\n}\n";

// The three ways an install can end: Written is a return of true, Current a return of false, Fails
// a thrown core::Failure. After Current and Fails the tables expect the file's bytes unchanged.
enum class Outcome { Written, Current, Fails };

// A null `before` and an empty one are different cases: with null the file is missing and install
// creates it, while "" is an existing file without content, which install refuses.
struct ProjectCase {
  const char* name;
  const char* before;  // nullptr: no file
  Outcome outcome;
  // `before` and `after` must not both be null, because the final comparison reads whichever is
  // chosen as a C string.
  const char* after;  // nullptr: the file as it was
};

// Pins which existing entries may be overwritten. A null or {} entry counts as absent, but
// {"args": []} has content without a command and is refused. The uvx form is matched on its whole
// argument list: ["tolvek[mcp]", "mcp", "serve"] is replaced, while the same list with "-v" added
// is left alone and reported as current.
TEST(McpProjectEntry, InstallTable) {
  const ProjectCase cases[] = {
      {"no file", nullptr, Outcome::Written, kProjectEntryFile},
      {"current entry", kProjectEntryFile, Outcome::Current, nullptr},
      // A server of the tool's name that runs another program is the user's: never replaced, not done.
      {"hand-written entry", R"({"mcpServers": {"tolvek": {"command": "node", "args": ["x.js"]}}})", Outcome::Fails,
       nullptr},
      {"entry without command", R"({"mcpServers": {"tolvek": {"args": []}}})", Outcome::Fails, nullptr},
      {"current uvx form kept",
       R"({"mcpServers": {"tolvek": {"command": "uvx", "args": ["--with", "tolvek[mcp]", "tolvek", "mcp", "serve"]}}})",
       Outcome::Current, nullptr},
      // Whatever layout the file had, it is written two blanks a level, one member a line.
      {"old npx server replaced in place",
       R"({"a": 1, "mcpServers": {"x": {"command": "y"}, "tolvek": {"command": "npx", "args": ["-y", "@tolvek/mcp-server@1.2"]}, "z": {}}})",
       Outcome::Written,
       "{\n  \"a\": 1,\n  \"mcpServers\": {\n    \"x\": {\n      \"command\": \"y\"\n    },\n    \"tolvek\": {\n"
       "      \"command\": \"tolvek\",\n      \"args\": [\n        \"mcp\",\n        \"serve\"\n      ]\n    },\n"
       "    \"z\": {}\n  }\n}\n"},
      {"broken uvx form replaced",
       R"({"mcpServers": {"tolvek": {"command": "uvx", "args": ["tolvek[mcp]", "mcp", "serve"]}}})", Outcome::Written,
       kProjectEntryFile},
      {"broken uvx form with one more argument kept",
       R"({"mcpServers": {"tolvek": {"command": "uvx", "args": ["tolvek[mcp]", "mcp", "serve", "-v"]}}})",
       Outcome::Current, nullptr},
      {"absolute path replaced",
       R"({"mcpServers": {"tolvek": {"command": "/home/u/.venv/bin/tolvek", "args": ["mcp", "serve"]}}})",
       Outcome::Written, kProjectEntryFile},
      {"null entry counts as none", R"({"mcpServers": {"tolvek": null}})", Outcome::Written, kProjectEntryFile},
      {"empty entry counts as none", R"({"mcpServers": {"tolvek": {}}})", Outcome::Written, kProjectEntryFile},
      // The user's own entry (a path of this machine, an environment) is an earlier form: replaced.
      {"the user's own entry with a path and an environment replaced",
       R"({"mcpServers":{"tolvek":{"command":"/home/u/.local/bin/tolvek","args":["mcp","serve"],"env":{"A":"1"}}}})",
       Outcome::Written, kProjectEntryFile},
      // Characters outside ASCII as escapes, also beyond the Basic Multilingual Plane.
      {"non-ASCII written as escapes", "{\"n\": \"caf\xc3\xa9 \xf0\x9f\x98\x80\"}", Outcome::Written,
       "{\n  \"n\": \"caf\\u00e9 \\ud83d\\ude00\",\n  \"mcpServers\": {\n    \"tolvek\": {\n"
       "      \"command\": \"tolvek\",\n      \"args\": [\n        \"mcp\",\n        \"serve\"\n      ]\n    }\n  "
       "}\n}\n"},
      {"a tab-indented file", "{\n\t\"n\": \"caf\\u00e9\"\n}", Outcome::Written,
       "{\n  \"n\": \"caf\\u00e9\",\n  \"mcpServers\": {\n    \"tolvek\": {\n      \"command\": \"tolvek\",\n"
       "      \"args\": [\n        \"mcp\",\n        \"serve\"\n      ]\n    }\n  }\n}\n"},
      {"invalid JSON", R"({"mcpServers": )", Outcome::Fails, nullptr},
      {"empty file", "", Outcome::Fails, nullptr},
      {"top-level list", "[]", Outcome::Fails, nullptr},
      {"mcpServers null", R"({"mcpServers": null})", Outcome::Fails, nullptr},
      {"entry a text", R"({"mcpServers": {"tolvek": "tolvek mcp serve"}})", Outcome::Fails, nullptr},
      {"npx args null", R"({"mcpServers": {"tolvek": {"command": "npx", "args": null}}})", Outcome::Fails, nullptr},
      {"npx args holding a number", R"({"mcpServers": {"tolvek": {"command": "npx", "args": ["-y", 3]}}})",
       Outcome::Fails, nullptr},
      {"not UTF-8", "{\"a\": \"\xff\"}", Outcome::Fails, nullptr},
  };
  for (const ProjectCase& c : cases) {
    // The cases share the same assertion lines, so a failure could not be told to its row without
    // the name in the trace.
    SCOPED_TRACE(c.name);
    TempDir repo;
    const fs::path file = repo.path() / ".mcp.json";
    // The test is on the pointer and not on the text, so the "empty file" case does get its file.
    if (c.before) write_raw(file, c.before);
    switch (c.outcome) {
      case Outcome::Written:
        EXPECT_TRUE(install_tolvek_entry(repo.path()));
        break;
      case Outcome::Current:
        EXPECT_FALSE(install_tolvek_entry(repo.path()));
        break;
      case Outcome::Fails:
        // The cast discards the result openly, as this case is about the exception alone.
        EXPECT_THROW(static_cast<void>(install_tolvek_entry(repo.path())), core::Failure);
        break;
    }
    // Runs after a throw as well, which proves that a refused install has not already changed or
    // cut short the file.
    EXPECT_EQ(read_raw(file), c.after ? c.after : c.before);
  }
}

// The command must be an absolute path whose last part is the tool's name. A trailing slash,
// letter case and ".exe" don't matter, and Windows forms are judged the same on any platform.
// "C:tolvek" depends on the drive's current folder and "\tools\tolvek" on the current drive, so
// neither is absolute; "tolvek-old" is another name.
TEST(McpProjectEntry, MachineSpecificCommands) {
  const std::pair<const char*, bool> cases[] = {
      {"/home/u/.local/bin/tolvek", true},
      {"/opt/tolvek/", true},
      {"C:\\Users\\u\\Scripts\\TOLVEK.EXE", true},
      {"C:/tools/tolvek", true},
      {"\\\\server\\share\\bin\\tolvek", true},
      {"tolvek", false},
      {"bin/tolvek", false},
      {"C:tolvek", false},
      {"\\tools\\tolvek", false},
      {"/usr/bin/tolvek-old", false},
  };
  for (const auto& [command, expected] : cases) {
    // The entry holds a command and no args, so the answer has to come from the command alone. The
    // streamed command names the failing row.
    EXPECT_EQ(is_machine_specific_tolvek_entry(Value{{"command", command}}), expected) << command;
  }
  // A command that is not a string gives false and must not throw, since entries come from files
  // users edit by hand.
  EXPECT_FALSE(is_machine_specific_tolvek_entry(Value{{"command", 1}}));
}

// The lookup gives an empty result while nothing has the expected name, and the full path once
// something does.
TEST(McpProjectEntry, FindConfig) {
  TempDir repo;
  EXPECT_FALSE(find_mcp_config(repo.path()));
  // A folder is made here on purpose: the lookup asks whether the name exists, not whether it is a
  // regular file, so a caller may still fail when it reads the path.
  fs::create_directory(repo.path() / ".mcp.json");
  EXPECT_EQ(find_mcp_config(repo.path()), repo.path() / ".mcp.json");
}

struct AgentCase {
  const char* agent;
  const char* file;  // relative to the repository, or to the home folder with a leading "~/"
  // The whole file after an install that found none, compared byte for byte.
  const char* content;
};

// Runs the full cycle for each agent: create, repeat, remove. The shapes differ by agent: cursor
// adds a type, opencode puts program and arguments into one list and adds "enabled", zed adds an
// empty env. The codex text starts with a blank line because the separator before the block is
// written even when there is no earlier text.
TEST(McpAgents, EachAgentsFileWrittenOnceThenCurrent) {
  const AgentCase cases[] = {
      {"claude", ".mcp.json", kProjectEntryFile},
      {"cursor", ".cursor/mcp.json",
       "{\n  \"mcpServers\": {\n    \"tolvek\": {\n      \"type\": \"stdio\",\n      \"command\": \"tolvek\",\n"
       "      \"args\": [\n        \"mcp\",\n        \"serve\"\n      ]\n    }\n  }\n}\n"},
      {"gemini", ".gemini/settings.json", kProjectEntryFile},
      {"windsurf", "~/.codeium/windsurf/mcp_config.json", kProjectEntryFile},
      {"opencode", "opencode.json",
       "{\n  \"mcp\": {\n    \"tolvek\": {\n      \"type\": \"local\",\n      \"command\": [\n        \"tolvek\",\n"
       "        \"mcp\",\n        \"serve\"\n      ],\n      \"enabled\": true\n    }\n  }\n}\n"},
      {"zed", "~/.config/zed/settings.json",
       "{\n  \"context_servers\": {\n    \"tolvek\": {\n      \"command\": \"tolvek\",\n      \"args\": [\n"
       "        \"mcp\",\n        \"serve\"\n      ],\n      \"env\": {}\n    }\n  }\n}\n"},
      {"codex", ".codex/config.toml", "\n[mcp_servers.tolvek]\ncommand = \"tolvek\"\nargs = [\"mcp\", \"serve\"]\n"},
  };
  for (const AgentCase& c : cases) {
    SCOPED_TRACE(c.agent);
    // Made anew for each row and before the install, so that "~/" files land in a temporary home
    // and nothing from one agent is there for the next.
    TempHome home;
    TempDir repo;
    const std::string relative = c.file;
    // Both characters of "~/" have to go. With the slash left in, "/.config/zed/settings.json"
    // would be an absolute path, and joining it with operator/ would drop the home folder.
    const fs::path file = relative.starts_with("~/") ? home.path() / relative.substr(2) : repo.path() / relative;
    EXPECT_TRUE(install_mcp_for_agent(c.agent, repo.path()));
    EXPECT_EQ(read_raw(file), c.content);
    // A second install must recognise its own output: it returns false and leaves the bytes alone,
    // so setup can be repeated without touching the files.
    EXPECT_FALSE(install_mcp_for_agent(c.agent, repo.path()));
    EXPECT_EQ(read_raw(file), c.content);

    remove_mcp_for_agent(c.agent, repo.path());
    EXPECT_FALSE(fs::exists(file));  // a file holding only what registration wrote goes
    // For ".mcp.json" and "opencode.json" the parent is the repository itself, which must stay, so
    // the folder check is for nested repository files such as ".cursor/mcp.json". Home folders are
    // not checked.
    if (!relative.starts_with("~/") && fs::path(relative).has_parent_path()) {
      EXPECT_FALSE(fs::exists(file.parent_path())) << "the folder registration created goes too";
    }
  }
}

// A known agent without such a configuration and an unknown name both give false and no exception.
// False from this function therefore means "nothing written", not "already registered".
TEST(McpAgents, AgentsWithoutMcpConfiguration) {
  TempHome home;
  TempDir repo;
  for (const char* agent : {"aider", "copilot", "nobody"}) EXPECT_FALSE(install_mcp_for_agent(agent, repo.path()));
  EXPECT_TRUE(fs::is_empty(repo.path()));
}

// Calls the general JSON merge with a container name and an entry. Unlike the project install, it
// replaces the "--with" uvx form that InstallTable reports as current: here the file is brought to
// the entry passed in. Members are compared without regard to order, so args before command is
// still current.
TEST(McpAgents, JsonMerge) {
  struct Case {
    const char* name;
    const char* before;
    Outcome outcome;
    const char* after;
  };
  const Case cases[] = {
      {"same members in another order",
       R"({"mcpServers": {"tolvek": {"args": ["mcp", "serve"], "command": "tolvek"}}})", Outcome::Current, nullptr},
      {"other settings and servers kept in order",
       "{\n  \"hooks\": {\n    \"BeforeTool\": []\n  },\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a\"\n"
       "    },\n    \"tolvek\": {\n      \"command\": \"uvx\",\n      \"args\": [\"--with\", \"tolvek[mcp]\", "
       "\"tolvek\", "
       "\"mcp\", \"serve\"]\n    }\n  }\n}\n",
       Outcome::Written,
       "{\n  \"hooks\": {\n    \"BeforeTool\": []\n  },\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a\"\n"
       "    },\n    \"tolvek\": {\n      \"command\": \"tolvek\",\n      \"args\": [\n        \"mcp\",\n"
       "        \"serve\"\n      ]\n    }\n  }\n}\n"},
      {"a one-line file is laid out anew", R"({"mcpServers":{"a":{"command":"a"}}})", Outcome::Written,
       "{\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a\"\n    },\n    \"tolvek\": {\n"
       "      \"command\": \"tolvek\",\n      \"args\": [\n        \"mcp\",\n        \"serve\"\n      ]\n    }\n  "
       "}\n}\n"},
      {"a server of that name for another program is never replaced",
       R"({"mcpServers": {"tolvek": {"command": "node", "args": ["/opt/acme/server.js"]}}})", Outcome::Fails, nullptr},
      {"comments are not JSON: left untouched", "{\n  // mine\n  \"mcpServers\": {}\n}\n", Outcome::Fails, nullptr},
      {"container a list", R"({"mcpServers": []})", Outcome::Fails, nullptr},
      {"empty file", "", Outcome::Fails, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    const fs::path file = repo.path() / ".gemini/settings.json";
    write_raw(file, c.before);
    const Value entry = project_entry();
    switch (c.outcome) {
      case Outcome::Written:
        EXPECT_TRUE(install_mcp_json(file, "mcpServers", entry, repo.path()));
        break;
      case Outcome::Current:
        EXPECT_FALSE(install_mcp_json(file, "mcpServers", entry, repo.path()));
        break;
      case Outcome::Fails:
        EXPECT_THROW(static_cast<void>(install_mcp_json(file, "mcpServers", entry, repo.path())), core::Failure);
        break;
    }
    EXPECT_EQ(read_raw(file), c.after ? c.after : c.before);
  }
}

// Presence is judged by what the TOML means, not by its spelling: dotted keys and inline tables
// count as an entry, even without args. New text is appended as a block and the rest keeps its
// bytes. An inline `mcp_servers = { ... }` is refused because TOML does not allow a later header
// to extend it.
TEST(McpAgents, CodexToml) {
  constexpr const char* kBlock = "[mcp_servers.tolvek]\ncommand = \"tolvek\"\nargs = [\"mcp\", \"serve\"]\n";
  // Two cases share this result: "model = "o3"" gets two line breaks before the block, while the
  // same text with a break at its end gets one.
  const std::string appended_to_line = std::string("model = \"o3\"\n\n") + kBlock;
  std::string deep_key = "a";
  // Starts at 1 because the key already holds its first part, which makes 150,000 parts with
  // 149,999 dots between them.
  for (int i = 1; i < 150000; ++i) deep_key += ".a";
  struct Case {
    const char* name;
    std::string before;
    Outcome outcome;
    // Empty can stand for "unchanged" because no Written case here expects an empty file.
    std::string after;  // empty: the file as it was
  };
  const Case cases[] = {
      {"last line without a break", "model = \"o3\"", Outcome::Written, appended_to_line},
      {"last line with a break", "model = \"o3\"\n", Outcome::Written, appended_to_line},
      {"CRLF file keeps its line breaks", "a = 1\r\n", Outcome::Written,
       "a = 1\r\n\r\n[mcp_servers.tolvek]\r\ncommand = \"tolvek\"\r\nargs = [\"mcp\", \"serve\"]\r\n"},
      {"other servers in a table", "[mcp_servers.other]\ncommand = \"x\"\n", Outcome::Written,
       std::string("[mcp_servers.other]\ncommand = \"x\"\n\n") + kBlock},
      {"a table for another program is never replaced", "[mcp_servers.tolvek]\ncommand = \"custom\"\n", Outcome::Fails,
       ""},
      {"an inline entry for another program is never replaced", "[mcp_servers]\ntolvek = { command = \"node\" }\n",
       Outcome::Fails, ""},
      {"present as dotted keys", "mcp_servers.tolvek.command = \"tolvek\"\n", Outcome::Current, ""},
      {"present in an inline table", "mcp_servers = { tolvek = { command = \"tolvek\" } }\n", Outcome::Current, ""},
      {"present inline under the servers table", "[mcp_servers]\ntolvek = { command = \"tolvek\" }\n", Outcome::Current,
       ""},
      {"inline servers table cannot be extended", "mcp_servers = { other = { command = \"x\" } }\n", Outcome::Fails,
       ""},
      {"servers not a table", "mcp_servers = 3\n", Outcome::Fails, ""},
      {"invalid TOML even with the header text", "[mcp_servers.tolvek\ncommand = \n", Outcome::Fails, ""},
      // Deeper than the parser may recurse: refused unread, the file left as it is.
      {"a dotted key 150,000 parts long", deep_key + " = 1\n", Outcome::Fails, ""},
      {"a header past the bound over the tool's table",
       "[" + deep_key.substr(0, 200) + "]\n[mcp_servers.tolvek]\ncommand = \"tolvek\"\n", Outcome::Fails, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    const fs::path file = repo.path() / ".codex/config.toml";
    write_raw(file, c.before);
    switch (c.outcome) {
      case Outcome::Written:
        EXPECT_TRUE(install_mcp_codex_toml(file, tolvek_mcp_command(), repo.path()));
        break;
      case Outcome::Current:
        EXPECT_FALSE(install_mcp_codex_toml(file, tolvek_mcp_command(), repo.path()));
        break;
      case Outcome::Fails:
        EXPECT_THROW(static_cast<void>(install_mcp_codex_toml(file, tolvek_mcp_command(), repo.path())), core::Failure);
        break;
    }
    EXPECT_EQ(read_raw(file), c.after.empty() ? c.before : c.after);
    if (c.outcome == Outcome::Written) {
      remove_mcp_codex_toml(file, repo.path());
      // Removal must give back the exact earlier bytes, including a missing last line break. The
      // first two cases have the same text after install but different text before it, so removal
      // cannot work this out from the file alone and depends on what install noted elsewhere.
      EXPECT_EQ(read_raw(file), c.before);
    }
  }
}

// Files inside the repository must not lead a write out of it. The names "codex-cli" and "cursor"
// reach the files that the agent table above lists under .codex and .cursor.
TEST(McpAgents, WorkspaceLinkOutOfTheWorkspaceRefused) {
  TempHome home;
  TempDir repo;
  TempDir outside;
  const fs::path victim = outside.write("bashrc", "export A=1\n");
  fs::create_directories(repo.path() / ".codex");
  fs::create_symlink(victim, repo.path() / ".codex/config.toml");
  EXPECT_THROW(static_cast<void>(install_mcp_for_agent("codex-cli", repo.path())), core::Failure);
  // A linked folder on the way counts as much as a linked file.
  fs::create_directory_symlink(outside.path(), repo.path() / ".cursor");
  // The linked folder holds no mcp.json yet, so a look at the last path element would find no
  // link. The folders on the way have to be examined too.
  EXPECT_THROW(static_cast<void>(install_mcp_for_agent("cursor", repo.path())), core::Failure);
  EXPECT_EQ(read_raw(victim), "export A=1\n");
  EXPECT_FALSE(fs::exists(outside.path() / "mcp.json"));
  // Removal meets the same two links: it has to return without an exception and leave the target's
  // text as it was.
  remove_mcp_for_agents(repo.path(), {"codex-cli", "cursor"});
  EXPECT_EQ(read_raw(victim), "export A=1\n");
}

// In the home folder the rule is the reverse of the one for the repository: a link, as dotfile
// setups use, is followed and its target changed.
TEST(McpAgents, HomeLinkWrittenAtItsTarget) {
  TempHome home;
  TempDir repo;
  TempDir dotfiles;
  const fs::path real = dotfiles.write("zed.json", "{\"theme\": \"One\"}");
  fs::create_directories(home.path() / ".config/zed");
  const fs::path link = home.path() / ".config/zed/settings.json";
  fs::create_symlink(real, link);
  EXPECT_TRUE(install_mcp_for_agent("zed", repo.path()));
  // Replacing the file by a rename onto the link's own path would turn the link into a regular
  // file and fail here.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(read_raw(real).find("\"context_servers\""), std::string::npos);
  remove_mcp_for_agent("zed", repo.path());
  EXPECT_TRUE(fs::is_symlink(link));
  // The emptied "context_servers" goes along with the entry, but the one-line layout does not come
  // back. JSON is written out anew, so removal restores the content and not the bytes, unlike the
  // TOML round trip.
  EXPECT_EQ(read_raw(real), "{\n  \"theme\": \"One\"\n}\n");
}

// The broken agent comes first in the list, so the file of the second shows that the loop went on
// after the failure. Failures are returned as a list with agent and message instead of being
// thrown.
TEST(McpAgents, OneBrokenAgentDoesNotStopTheOthers) {
  TempHome home;
  TempDir repo;
  write_raw(repo.path() / ".cursor/mcp.json", "{broken");
  const auto failures = install_mcp_for_agents(repo.path(), {"cursor", "gemini-cli"});
  // Has to be an ASSERT: the next lines read failures[0], which must not happen on an empty list.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].agent, "cursor");
  EXPECT_NE(failures[0].message.find("not valid JSON"), std::string::npos);
  EXPECT_TRUE(fs::exists(repo.path() / ".gemini/settings.json"));
}

// Removal clears upwards: the entry goes, then "mcpServers" if nothing is left in it, then the
// file if no member is left. Other empty members stay, as "hooks": {} shows. Where install would
// throw, on a syntax error or a container of the wrong type, removal leaves the file alone without
// an exception.
TEST(McpRemoval, JsonEntry) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;  // nullptr: the file is deleted; "=": unchanged
  };
  const Case cases[] = {
      {"only the tool's entry", R"({"mcpServers": {"tolvek": {"command": "tolvek", "args": ["mcp", "serve"]}}})",
       nullptr},
      // What stays is written two blanks a level, one member a line, whatever layout it had.
      {"other servers stay in order",
       R"({"mcpServers": {"a": {"command": "a"}, "tolvek": {"command": "tolvek"}, "b": {"command": "b"}}})",
       "{\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a\"\n    },\n    \"b\": {\n"
       "      \"command\": \"b\"\n    }\n  }\n}\n"},
      {"other top-level members stay",
       R"({"hooks": {}, "mcpServers": {"tolvek": {"command": "uvx", "args": ["tolvek[mcp]", "mcp", "serve"]}}})",
       "{\n  \"hooks\": {}\n}\n"},
      {"a tab-indented file",
       "{\n\t\"a\": 1,\n\t\"mcpServers\": {\n\t\t\"tolvek\": {\n\t\t\t\"command\": \"tolvek\"\n\t\t}\n\t}\n}\n",
       "{\n  \"a\": 1\n}\n"},
      {"four blanks and CRLF",
       "{\r\n    \"mcpServers\": {\r\n        \"a\": {},\r\n        \"tolvek\": {\"command\": \"tolvek\"}\r\n    "
       "}\r\n}\r\n",
       "{\n  \"mcpServers\": {\n    \"a\": {}\n  }\n}\n"},
      {"non-ASCII", "{\"n\": \"\xc3\xa9\", \"mcpServers\": {\"tolvek\": {\"command\": \"tolvek\"}}}",
       "{\n  \"n\": \"\\u00e9\"\n}\n"},
      {"a hand-written server of that name stays",
       R"({"mcpServers": {"tolvek": {"command": "node", "args": ["srv.js"]}}})", "="},
      {"no entry", R"({"mcpServers": {"a": {}}})", "="},
      {"syntax error", R"({"mcpServers": )", "="},
      {"container a list", R"({"mcpServers": ["tolvek"]})", "="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    const fs::path file = repo.path() / ".mcp.json";
    write_raw(file, c.before);
    remove_tolvek_entry(repo.path());
    // Null has to be handled before the comparison below, which builds a std::string from the
    // pointer.
    if (!c.after) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      // The conversion to std::string makes this a comparison of text; two const char* would be
      // compared by address.
      EXPECT_EQ(read_raw(file), std::string(c.after) == "=" ? c.before : c.after);
    }
  }
}

// Removal works on lines of text: the block runs from its header to the next header that is not
// one of its sub-tables, taking comments inside it along. A header given twice is not valid TOML,
// yet both blocks go. An array of tables ends the block even when its name starts with the tool's.
TEST(McpRemoval, CodexBlock) {
  struct Case {
    const char* name;
    const char* before;
    // "=" stands for unchanged, as in the JSON table. An empty text means an emptied file here,
    // whereas in the CodexToml table it means the file as it was.
    const char* after;
  };
  const Case cases[] = {
      {"block with sub-table between two tables, the blank line before it kept",
       "[model]\nx = 1\n\n[mcp_servers.tolvek]\ncommand = \"tolvek\"\n# note\n\n[mcp_servers.tolvek.env]\nA = \"1\"\n"
       "[later]\ny = 2\n",
       "[model]\nx = 1\n\n[later]\ny = 2\n"},
      {"header with a trailing comment is kept", "[mcp_servers.tolvek] # mine\ncommand = \"x\"\n",
       "[mcp_servers.tolvek] # mine\ncommand = \"x\"\n"},
      {"repeated header",
       "[mcp_servers.tolvek]\ncommand = \"tolvek\"\n[x]\nb = 2\n[mcp_servers.tolvek]\ncommand = \"tolvek\"\n",
       "[x]\nb = 2\n"},
      {"block at the end without a blank line", "a = 1\n[mcp_servers.tolvek]\ncommand = \"tolvek\"\n", "a = 1\n"},
      {"array of tables ends the block",
       "[mcp_servers.tolvek]\ncommand = \"tolvek\"\n[[mcp_servers.tolvek.list]]\nb = 2\n",
       "[[mcp_servers.tolvek.list]]\nb = 2\n"},
      {"CRLF lines keep their breaks", "a = 1\r\n\r\n[mcp_servers.tolvek]\r\ncommand = \"tolvek\"\r\n[b]\r\nc = 2\r\n",
       "a = 1\r\n\r\n[b]\r\nc = 2\r\n"},
      // Setup did not create the file: it stays, emptied.
      {"a file holding nothing but the table stays, empty",
       "\n[mcp_servers.tolvek]\ncommand = \"tolvek\"\nargs = [\"mcp\", \"serve\"]\n", ""},
      {"a table the user wrote for another program stays",
       "[a]\nx = 1\n\n[mcp_servers.tolvek]\ncommand = \"/opt/acme/bin/server\"\nargs = [\"--port\", \"9\"]\n\n[b]\ny = "
       "2\n",
       "="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    const fs::path file = repo.path() / ".codex/config.toml";
    write_raw(file, c.before);
    remove_mcp_codex_toml(file, repo.path());
    // Holds for every row, the emptied file included. In the agent cycle above, the same codex
    // text is deleted with its file, because there the install had created it.
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(read_raw(file), std::string(c.after) == "=" ? c.before : c.after);
  }
}

}  // namespace
}  // namespace tolvek::wiring::mcp_entries
