/*
 * Checks the breakdown against real files in a temporary home and repository, both step by step
 * and through the entry operation. Tests write the files they need and compare the rows, in places
 * as exact JSON text, which also pins the order of the members. Expected tokens are character
 * counts divided by four. Where the real tool list would make the numbers vary, a schema cache
 * written for the running version fixes them.
 */
#include "agents/context_breakdown.hpp"
#include "agents/context_breakdown_internal.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.hpp"
#include "core/text.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::agents::context_breakdown {
namespace {

using core::Value;
using testing::TempDir;
using testing::TempHome;
using testing::write_raw;

// Spelled exactly as the code dumps its cache, with the same member order and spacing, because
// tests also compare this text with the rewritten file.
std::string cache_text(std::string_view version, int tools, int chars) {
  return std::string(R"({"version": ")") + std::string(version) + R"(", "tool_count": )" + std::to_string(tools) +
         R"(, "schema_chars": )" + std::to_string(chars) + "}";
}

// Gives each test its own home and a work folder holding `repo`. The repository lies one level
// down so that a test can also place an instruction file in its parent.
class ContextBreakdown : public ::testing::Test {
 protected:
  // Canonical because the code resolves links before it builds paths and project keys; a temporary
  // folder reached through a link would otherwise not compare equal.
  fs::path repo() const { return fs::canonical(work_.path()) / "repo"; }
  void SetUp() override { fs::create_directories(work_.path() / "repo"); }
  void write_user_servers(const std::string& json) { write_raw(home_.path() / ".claude.json", json); }
  void write_current_cache(int tools, int chars) {
    write_raw(home_.path() / ".tolvek/cache/mcp-schema.json", cache_text(TOLVEK_VERSION, tools, chars));
  }
  TempHome home_;
  TempDir work_;
};

TEST_F(ContextBreakdown, OnlyClaudeCodeWithAnAnchor) {
  // Another agent, another letter case, a leading space and a shortened name: only the exact
  // canonical name is accepted.
  for (const char* agent : {"codex-cli", "Claude-Code", " claude-code", "claude"}) {
    EXPECT_TRUE(context_breakdown(repo(), 100, agent).is_null()) << agent;
  }
  EXPECT_TRUE(context_breakdown(repo(), std::nullopt, "claude-code").is_null());
  // An anchor of 0 is present, unlike nullopt, so the base row appears. The home and repository
  // are empty, so it stands alone.
  EXPECT_EQ(core::dump_json(context_breakdown(repo(), 0, "claude-code")),
            R"({"rows":[{"label":"System prompt & instructions","kind":"base","tokens":0,"confidence":"opaque"}]})");
}

TEST_F(ContextBreakdown, AllRowsFromFilesOnDisk) {
  write_raw(repo() / "CLAUDE.md", std::string(400, 'r'));                                 // 100 tokens
  write_raw(repo().parent_path() / "CLAUDE.md", std::string(40, 'p'));                    // 10
  write_raw(home_.path() / ".claude/CLAUDE.md", std::string(8, 'h'));                     // 2
  const std::string fm = "---\nname: a\ndescription: " + std::string(70, 'd') + "\n---";  // 92 characters
  // The long body would add well over a thousand tokens if more than the front matter were
  // counted.
  write_raw(home_.path() / ".claude/skills/deploy/SKILL.md", fm + "\nbody " + std::string(5000, 'b'));
  write_raw(home_.path() / ".claude/skills/old.disabled/SKILL.md", fm);
  write_raw(home_.path() / ".claude/skills/x.disabled.y/SKILL.md", fm);
  write_raw(home_.path() / ".claude/skills/disabled-ok/SKILL.md", fm);
  write_raw(home_.path() / ".claude/skills/.hidden/SKILL.md", fm);
  write_raw(home_.path() / ".claude/skills/plain/SKILL.md", "no front matter");
  write_raw(home_.path() / ".tolvek/user/skills/mine/SKILL.md", fm);
  // The command is "uvx", so the server is recognised through its arguments alone, and it sits in
  // the section keyed by the repository's path.
  write_user_servers(R"({"projects": {")" + repo().string() +
                     R"(": {"mcpServers": {"t": {"command": "uvx",)"
                     R"( "args": ["--with", "tolvek[mcp]", "tolvek", "mcp", "serve"]}}}}})");
  write_current_cache(12, 4000);

  EXPECT_EQ(claude_instruction_files(repo()),
            (std::vector<fs::path>{repo() / "CLAUDE.md", repo().parent_path() / "CLAUDE.md",
                                   home_.path() / ".claude/CLAUDE.md"}));
  // Instructions: 400 + 40 + 8 = 448 characters, 112 tokens. Skills: deploy, disabled-ok and mine
  // have front matter of 99 characters each, 297 in all, 74 tokens. Schemas: 4000 characters, 1000
  // tokens. The base is 5000 - 112 - 74 - 1000 = 3814.
  EXPECT_EQ(
      core::dump_json(context_breakdown(repo(), 5000, "claude-code")),
      R"({"rows":[{"label":"Custom instructions, rules & memory","kind":"instructions","tokens":112,"confidence":"approx"},)"
      R"({"label":"Skill menu","kind":"skills","tokens":74,"count":3,"confidence":"approx"},)"
      R"({"label":"Tool schemas","kind":"mcp","tokens":1000,"count":12,"confidence":"exact"},)"
      R"({"label":"System prompt & instructions","kind":"base","tokens":3814,"confidence":"opaque"}]})");
}

TEST_F(ContextBreakdown, InstructionFiles) {
  write_raw(repo() / "CLAUDE.md", "abc");
  // Three characters round down to 0 tokens, yet the row exists because there was text.
  EXPECT_EQ(instructions_row(repo())["tokens"], 0);
  write_raw(repo() / "CLAUDE.md", "");
  // An empty file is read without error but adds no characters, so there is no row.
  EXPECT_TRUE(instructions_row(repo()).is_null());
  fs::create_directories(repo() / "sub/CLAUDE.md");  // a folder is no instruction file
  // The one file found is the repository's own; it is empty by now, but the list goes by
  // existence, not by content.
  EXPECT_TRUE(claude_instruction_files(repo() / "sub").size() == 1);

  // A repository inside ~/.claude meets the user-level file on its walk: counted once.
  const fs::path inside = fs::canonical(home_.path()) / ".claude/projects/r";
  fs::create_directories(inside);
  write_raw(home_.path() / ".claude/CLAUDE.md", "user");
  testing::ScopedEnv env;
  // The walk starts from a resolved path and paths are compared as written, so the home has to be
  // spelled without links for the two to meet.
  env.set("HOME", fs::canonical(home_.path()).string());
  const auto files = claude_instruction_files(inside);
  EXPECT_EQ(std::count(files.begin(), files.end(), inside.parent_path().parent_path() / "CLAUDE.md"), 1);
  EXPECT_EQ(files.size(), 1u);
}

TEST_F(ContextBreakdown, FrontMatterTable) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> chars;  // counted front-matter characters, or not counted
  };
  // Front matter has to start at the first character, so a leading newline, a space after the
  // dashes or a byte order mark each rule it out. CRLF becomes "\n" on reading, which gives the
  // same 15 characters. In the "----" case the match ends after the third dash.
  const Case cases[] = {
      {"---\nname: a\n---\nbody", 15},
      {"\n---\nname: a\n---\n", std::nullopt},
      {"--- \nname: a\n---\n", std::nullopt},
      {"\xEF\xBB\xBF---\nname: a\n---\n", std::nullopt},
      {"---\r\nname: a\r\n---\r\n", 15},
      {"---\n---\n", std::nullopt},
      {"---\n---\nx\n---", 13},
      {"---\nname: a\n----\n", 15},
      {"---\nnamé: ä\n---", 15},
  };
  for (const Case& c : cases) {
    // A new home for each case, so that the count of 1 can only come from the file just written.
    TempHome home;
    write_raw(home.path() / ".claude/skills/s/SKILL.md", c.text);
    const Value row = skills_row();
    if (!c.chars) {
      EXPECT_TRUE(row.is_null()) << c.text;
      continue;
    }
    EXPECT_EQ(row["count"], 1) << c.text;
    EXPECT_EQ(row["tokens"], *c.chars / 4) << c.text;
  }
}

TEST_F(ContextBreakdown, McpServersMerged) {
  struct Case {
    const char* what;
    const char* project;  // .mcp.json, or nullptr
    const char* user;     // ~/.claude.json, or nullptr; "@" stands for the repository's key
    bool row;
  };
  // When both files define "x", the project's entry decides: "node" there hides the user's
  // "tolvek" and no row appears. A project entry that is a mere text does not hold the name, so
  // the user's entry fills it. The key with a trailing separator fails because the lookup is by
  // exact text.
  const Case cases[] = {
      {"server named tolvek", R"({"mcpServers": {"tolvek": {"command": "anything"}}})", nullptr, true},
      {"other name, command names the tool in capitals", R"({"mcpServers": {"x": {"command": "/opt/TOLVEK/bin/run"}}})",
       nullptr, true},
      {"name differing in case only", R"({"mcpServers": {"Tolvek": {"command": "node"}}})", nullptr, false},
      {"non-text args ignored", R"({"mcpServers": {"x": {"command": "node", "args": [1, "tolvek"]}}})", nullptr, true},
      {"args as a text", R"({"mcpServers": {"x": {"command": "node", "args": "tolvek"}}})", nullptr, false},
      {"project entry wins its name", R"({"mcpServers": {"x": {"command": "node"}}})",
       R"({"mcpServers": {"x": {"command": "tolvek"}}})", false},
      {"non-map project entry does not block", R"({"mcpServers": {"x": "tolvek"}})",
       R"({"mcpServers": {"x": {"command": "tolvek"}}})", true},
      {"user global servers", nullptr, R"({"mcpServers": {"t": {"command": "tolvek", "args": ["mcp", "serve"]}}})",
       true},
      {"per-project section", nullptr, R"({"projects": {"@": {"mcpServers": {"t": {"command": "tolvek"}}}}})", true},
      {"per-project key with a trailing separator", nullptr,
       R"({"projects": {"@/": {"mcpServers": {"t": {"command": "tolvek"}}}}})", false},
      {"projects not a map", nullptr, R"({"projects": [{"mcpServers": {"t": {"command": "tolvek"}}}]})", false},
      {"empty server values", R"({"mcpServers": []})", R"({"mcpServers": null, "projects": {"@": {"mcpServers": 0}}})",
       false},
      {"invalid project file skipped", R"({"mcpServers": )", R"({"mcpServers": {"t": {"command": "tolvek"}}})", true},
      {"no servers", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    TempHome home;
    // 80 characters for 2 tools give the 20 tokens and the count of 2 expected below.
    write_raw(home.path() / ".tolvek/cache/mcp-schema.json", cache_text(TOLVEK_VERSION, 2, 80));
    // The repository is shared by all cases, unlike the home, so the previous case's project file
    // has to go first.
    fs::remove(repo() / ".mcp.json");
    if (c.project) write_raw(repo() / ".mcp.json", c.project);
    if (c.user) {
      write_raw(home.path() / ".claude.json", core::replace_all(c.user, "@", repo().string()));
    }
    const Value rows = mcp_rows(repo());
    EXPECT_EQ(rows.size(), c.row ? 1u : 0u) << c.what;
    if (c.row) {
      EXPECT_EQ(core::dump_json(rows[0]),
                R"({"label":"Tool schemas","kind":"mcp","tokens":20,"count":2,"confidence":"exact"})")
          << c.what;
    }
  }
}

TEST_F(ContextBreakdown, BrokenServerSectionCostsOnlyTheMcpRow) {
  write_raw(repo() / "CLAUDE.md", std::string(40, 'x'));
  write_current_cache(2, 80);
  for (const char* servers : {R"(["tolvek"])", R"("tolvek")", "1", "true"}) {
    // The project file names the tool's server correctly, so a row would appear if the user's
    // section did not throw while being merged.
    write_raw(repo() / ".mcp.json", std::string(R"({"mcpServers": {"tolvek": {}}, "x": 1})"));
    write_user_servers(std::string(R"({"mcpServers": )") + servers + "}");
    EXPECT_THROW(mcp_server_entries(repo()), std::runtime_error) << servers;
    const Value rows = context_breakdown(repo(), 50, "claude-code")["rows"];
    ASSERT_EQ(rows.size(), 2u) << servers;
    EXPECT_EQ(rows[0]["kind"], "instructions");
    EXPECT_EQ(rows[1]["kind"], "base");
    // 50 less the 10 tokens of the 40-character file; the failed MCP step subtracts nothing.
    EXPECT_EQ(rows[1]["tokens"], 40);
  }
}

TEST_F(ContextBreakdown, SchemaCache) {
  write_raw(repo() / ".mcp.json", R"({"mcpServers": {"tolvek": {"command": "tolvek"}}})");
  const fs::path cache = home_.path() / ".tolvek/cache/mcp-schema.json";
  // The cache of this version answers without asking the server.
  write_raw(cache, cache_text(TOLVEK_VERSION, 3, 41));
  EXPECT_EQ(tolvek_tool_schema_rows(), std::make_pair(std::int64_t{3}, std::int64_t{41}));
  // Another version, a missing member or a count that is no integer is a miss: the server's own
  // tools are sized and the cache is rewritten with them.
  const auto tool_count = static_cast<std::int64_t>(protocol::list_tools().size());
  for (const std::string& stale :
       {cache_text("0.0.0-other", 3, 41), std::string(R"({"version": ")") + TOLVEK_VERSION + R"(", "tool_count": 3})",
        std::string(R"({"version": ")") + TOLVEK_VERSION + R"(", "tool_count": true, "schema_chars": 4})"}) {
    write_raw(cache, stale);
    const auto size = tolvek_tool_schema_rows();
    ASSERT_TRUE(size) << stale;
    EXPECT_EQ(size->first, tool_count);
    EXPECT_GT(size->second, 0);
    EXPECT_EQ(testing::read_raw(cache), cache_text(TOLVEK_VERSION, size->first, size->second));
    // Now answered from the cache just rewritten, which shows that the code accepts its own
    // output.
    EXPECT_EQ(mcp_rows(repo())[0]["count"], tool_count);
  }
  EXPECT_EQ(schema_cache_path(), home_.path() / ".tolvek/cache/mcp-schema.json");
}

TEST_F(ContextBreakdown, IntrospectionWritesTheCache) {
  const fs::path cache = home_.path() / ".tolvek/cache/mcp-schema.json";
  // The foreign version makes this a miss, so the list given below is really used.
  write_raw(cache, cache_text("0.0.0-other", 9, 9));
  const auto tools = [] {
    return std::vector<protocol::ToolSchema>{
        {"get_rules", "Rules for a path \xE2\x80\x94 cached",
         Value{{"type", "object"}, {"properties", Value::object()}}},
        {"ping", std::nullopt, Value::object()},
    };
  };
  // Each tool as {"name": ..., "description": ..., "parameters": ...} with ", " and ": ", the dash
  // written as a six-character escape, an absent description as null.
  const std::int64_t chars = 122 + 55;
  EXPECT_EQ(tolvek_tool_schema_rows(tools), std::make_pair(std::int64_t{2}, chars));
  EXPECT_EQ(testing::read_raw(cache), cache_text(TOLVEK_VERSION, 2, static_cast<int>(chars)));

  // A server that registers nothing still gives a row, of zero.
  fs::remove_all(home_.path() / ".tolvek/cache");
  // With the folder removed there is no cache to answer, and the write has to create the folder
  // again.
  EXPECT_EQ(tolvek_tool_schema_rows([] { return std::vector<protocol::ToolSchema>{}; }),
            std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(testing::read_raw(cache), cache_text(TOLVEK_VERSION, 0, 0));
}

TEST_F(ContextBreakdown, BaseRowClampsAnOvershoot) {
  // Only 80 and 50 count, 130 in all; the row without tokens and the one with `true` add 0. A
  // total of 100 is therefore clamped to 0, and 200 leaves 70.
  const Value rows = Value::parse(R"([{"tokens": 80}, {"tokens": 50}, {"label": "no tokens"}, {"tokens": true}])");
  EXPECT_EQ(base_row(100, rows)["tokens"], 0);
  EXPECT_EQ(base_row(200, rows)["tokens"], 70);
  EXPECT_TRUE(base_row(std::nullopt, rows).is_null());
}

TEST_F(ContextBreakdown, TokenEstimateAndTextReading) {
  // Values on both sides of a multiple of four show that the remainder is dropped, not rounded.
  const std::pair<std::int64_t, std::int64_t> estimates[] = {{0, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {11, 2}};
  for (const auto& [chars, tokens] : estimates) {
    EXPECT_EQ(estimate_tokens_from_chars(chars), tokens) << chars;
  }
  write_raw(work_.path() / "crlf.md", "a\r\nb\r\n");
  write_raw(work_.path() / "bad.md", "a\xff");
  // One byte over the cap, the smallest size that is refused.
  write_raw(work_.path() / "huge.md", std::string(MAX_CONTEXT_FILE_BYTES + 1, 'x'));
  EXPECT_EQ(read_text(work_.path() / "crlf.md"), "a\nb\n");
  // The invalid byte is replaced by U+FFFD, so the file still counts instead of being dropped.
  EXPECT_EQ(read_text(work_.path() / "bad.md"), "a\xEF\xBF\xBD");
  EXPECT_FALSE(read_text(work_.path() / "huge.md"));
  EXPECT_FALSE(read_text(work_.path() / "missing.md"));
  EXPECT_FALSE(read_text(work_.path()));
}

TEST_F(ContextBreakdown, LargeUserConfigIsStreamed) {
  // A history section far beyond every cap around the one server section that matters.
  std::string doc = R"({"projects": {")" + repo().string() + R"(": {"history": [)";
  const std::string entry = R"({"display": ")" + std::string(1000, 'h') + R"(", "pastedContents": {}},)";
  while (doc.size() < MAX_USER_SERVERS_BYTES + (1u << 20)) doc += entry;
  // Each entry ends with a comma, so an empty object closes the list and keeps the JSON valid. The
  // servers come after the history, so the reader has to get past all of it.
  doc += R"({}], "mcpServers": {"t": {"command": "tolvek"}}}}})";
  write_user_servers(doc);
  write_current_cache(1, 4);
  // The file is larger than MAX_USER_SERVERS_BYTES, so a row shows that the cap applies to the
  // sections taken, not to the file.
  EXPECT_EQ(mcp_rows(repo()).size(), 1u);
}

}  // namespace
}  // namespace tolvek::agents::context_breakdown
