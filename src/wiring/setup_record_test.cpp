#include "wiring/setup_record.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/test_support.hpp"

namespace tolvek::wiring::setup_record {
namespace {

using testing::TempDir;
using testing::TempHome;

// What removal writes: the recorded text only when it holds the very document removal leaves, so
// a record never brings back anything but what the user had.
TEST(SetupRecord, GivesBackOnlyTheTextThatHoldsTheSameDocument) {
  const struct {
    const char* name;
    bool recorded;
    std::optional<std::string> original;  // nullopt: there was no file
    const char* current;
    const char* after;                   // the document removal leaves
    std::optional<std::string> written;  // nullopt: the file goes
  } cases[] = {
      {"same document: the user's bytes", true, std::string("{\"a\":1}\n"), "{\n  \"a\": 1,\n  \"t\": 2\n}\n",
       R"({"a": 1})", std::string("{\"a\":1}\n")},
      {"changed since: the user's layout", true, std::string("{\"a\":1}\n"), "{\n  \"a\": 2,\n  \"t\": 2\n}\n",
       R"({"a": 2})", std::string("{\"a\":2}\n")},
      {"a record of another document is not used", true, std::string("{\"a\":1,\"evil\":true}"), "{\n  \"a\": 1\n}\n",
       R"({"a": 1})", std::string("{\"a\":1}")},
      {"the user's empty file stays", true, std::string("{}"), "{\"t\": 1}", "{}", std::string("{}")},
      {"a file setup created goes", true, std::nullopt, "{\"t\": 1}", "{}", std::nullopt},
      {"no record: the current layout", false, std::nullopt, "{\n\t\"a\": 1,\n\t\"t\": 2\n}", R"({"a": 1})",
       std::string("{\n\t\"a\": 1\n}")},
      {"no record and nothing left: the file goes", false, std::nullopt, "{\"t\": 1}", "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    TempDir workspace;
    const std::filesystem::path file = workspace.path() / ".mcp.json";
    if (c.recorded) note_original(workspace.path(), file, c.original);
    EXPECT_EQ(json_after_removal(workspace.path(), file, c.current, core::parse_json(c.after)), c.written);
    forget(workspace.path());
    EXPECT_FALSE(original(workspace.path(), file));
  }
}

// The first text setup found is the one kept; a later change by setup does not replace it.
TEST(SetupRecord, KeepsTheFirstTextAndEachAddedLineOnce) {
  TempHome home;
  TempDir workspace;
  const std::filesystem::path file = workspace.path() / ".claude/settings.json";
  note_original(workspace.path(), file, std::string("{}"));
  note_original(workspace.path(), file, std::string("{\"hooks\": {}}"));
  EXPECT_EQ(original(workspace.path(), file), std::optional<std::optional<std::string>>(std::string("{}")));
  note_gitignore_lines(workspace.path(), {".tolvek/state/"});
  note_gitignore_lines(workspace.path(), {".tolvek/state/", ".tolvek/attestations/"});
  EXPECT_EQ(gitignore_lines(workspace.path()), (std::vector<std::string>{".tolvek/state/", ".tolvek/attestations/"}));
}

}  // namespace
}  // namespace tolvek::wiring::setup_record
