#include "config/gitignore.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tolvek::config {
namespace {

using tolvek::testing::TempDir;

TEST(Gitignore, AddsMissingEntriesKeepingTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  const std::vector<std::string_view> entries = {".tolvek/state/", ".tolvek/.platform/"};
  const std::vector<Case> cases = {
      {"absent", std::nullopt, ".tolvek/state/\n.tolvek/.platform/\n"},
      {"no final newline", std::string("node_modules"), "node_modules\n.tolvek/state/\n.tolvek/.platform/\n"},
      {"crlf kept", std::string("a\r\n# c\r\n"), "a\r\n# c\r\n.tolvek/state/\r\n.tolvek/.platform/\r\n"},
      {"partly present", std::string("/.tolvek/state\nx\n"), "/.tolvek/state\nx\n.tolvek/.platform/\n"},
  };
  for (const auto& c : cases) {
    TempDir ws;
    if (c.before) ws.write(".gitignore", *c.before);
    EXPECT_TRUE(ensure_gitignore(ws.path(), entries)) << c.name;
    EXPECT_EQ(ws.read(".gitignore"), c.after) << c.name;
    EXPECT_FALSE(ensure_gitignore(ws.path(), entries)) << c.name;
    EXPECT_EQ(ws.read(".gitignore"), c.after) << c.name;
  }
  EXPECT_EQ(std::size(TOLVEK_GITIGNORE_ENTRIES), 4u);
}

}  // namespace
}  // namespace tolvek::config
