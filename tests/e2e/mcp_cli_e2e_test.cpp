// `tolvek mcp install` and the `mcp` group as a developer runs them: the real binary in a
// temporary repository and home folder.
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

// Runs the `mcp` command group as separate processes and judges it by exit code, output streams
// and the `.mcp.json` left in the repository. The helper puts "mcp" before the arguments and
// points HOME and TOLVEK_HOME into a temporary folder, so each test has a home and repository of
// its own. The PATH it passes steers the install tests, since it decides whether the command
// warns. The serve test calls the binary directly because it also feeds standard input.
class McpCliEndToEnd : public ::testing::Test {
 protected:
  TolvekRun mcp(const std::vector<std::string>& args, const fs::path& cwd,
                const std::string& path_env = "/usr/bin:/bin") {
    std::vector<std::string> argv{"mcp"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tolvek(
        argv, cwd, std::nullopt,
        {{"HOME", home.path().string()}, {"TOLVEK_HOME", (home.path() / ".tolvek").string()}, {"PATH", path_env}});
  }
  TempDir home;
  GitRepo repo;
};

TEST_F(McpCliEndToEnd, InstallTwiceThenAlreadyConfigured) {
  // Install looks for `tolvek` on PATH, so the folder of the binary under test goes in front to
  // keep the warning away.
  const fs::path bin = fs::path(tolvek_binary()).parent_path();
  const TolvekRun first = mcp({"install"}, repo.path(), bin.string() + ":/usr/bin:/bin");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("tolvek MCP server installed in .mcp.json"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("approve"), std::string::npos) << first.out;
  const std::string written = read_raw(repo.path() / ".mcp.json");
  EXPECT_EQ(written,
            "{\n  \"mcpServers\": {\n    \"tolvek\": {\n      \"command\": \"tolvek\",\n      \"args\": [\n"
            "        \"mcp\",\n        \"serve\"\n      ]\n    }\n  }\n}\n");

  const TolvekRun second = mcp({"install"}, repo.path(), bin.string() + ":/usr/bin:/bin");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_NE((second.out + second.err).find("tolvek MCP server already configured in .mcp.json"), std::string::npos);
  EXPECT_EQ((second.out + second.err).find("not on PATH"), std::string::npos);
  // The second run must leave the file byte for byte as the first wrote it.
  EXPECT_EQ(read_raw(repo.path() / ".mcp.json"), written);
}

TEST_F(McpCliEndToEnd, InstallWithoutTolvekOnPathStillWritesTheTolvekFormAndWarns) {
  const TolvekRun run = mcp({"install"}, repo.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE((run.out + run.err).find("tolvek is not on PATH"), std::string::npos) << run.out << run.err;
  EXPECT_NE(read_raw(repo.path() / ".mcp.json").find("\"command\": \"tolvek\""), std::string::npos);
  // A failed lookup changes only the warning: the exit code stays 0 and no other launcher is
  // written in place of `tolvek`.
  EXPECT_EQ(read_raw(repo.path() / ".mcp.json").find("uvx"), std::string::npos);
}

TEST_F(McpCliEndToEnd, UnusableFileIsAFailureNotAlreadyConfigured) {
  // The object is opened and never closed, so parsing fails. Install must then exit 1 and keep the
  // user's text as it was.
  write_raw(repo.path() / ".mcp.json", "{\"mcpServers\": {\n");
  const TolvekRun run = mcp({"install"}, repo.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("not valid JSON"), std::string::npos) << run.err;
  EXPECT_EQ((run.out + run.err).find("already configured"), std::string::npos);
  EXPECT_EQ(read_raw(repo.path() / ".mcp.json"), "{\"mcpServers\": {\n");
}

TEST_F(McpCliEndToEnd, InstallOutsideARepositoryTouchesNothing) {
  TempDir plain;
  const TolvekRun run = mcp({"install"}, plain.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(fs::exists(plain.path() / ".mcp.json"));
}

TEST_F(McpCliEndToEnd, GroupWithoutSubcommandShowsHelp) {
  const TolvekRun run = mcp({}, repo.path());
  EXPECT_NE(run.out.find("MCP server commands."), std::string::npos);
  EXPECT_NE(run.out.find("serve"), std::string::npos);
  EXPECT_NE(run.out.find("install"), std::string::npos);
}

TEST_F(McpCliEndToEnd, ServeEndsCleanlyAtEndOfInputWithOnlyProtocolOnStdout) {
  const TolvekRun run = run_tolvek(
      {"mcp", "serve"}, repo.path(),
      std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\n" +
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_memory","arguments":{"key":"../x"}}})" +
          "\n",
      {{"HOME", home.path().string()}, {"TOLVEK_HOME", (home.path() / ".tolvek").string()}});
  EXPECT_EQ(run.exit_code, 0);
  // Collects only lines ended by a newline. Two requests give two lines, so a stray log line on
  // standard output would make three and fail the count.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::string line;
    for (char c : run.out) {
      if (c == '\n')
        out.push_back(std::exchange(line, {}));
      else
        line += c;
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // The key "../x" is refused inside a normal tool result, so the session goes on and still exits
  // 0.
  EXPECT_NE(lines[1].find(R"("isError":true)"), std::string::npos) << lines[1];
  EXPECT_NE(run.err.find("get_memory"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::testing
