/*
 * Covers the element look-ups with sample documents for the two architecture layouts and short
 * inline YAML for the rest. Each test builds its own state or index, so none depends on another.
 * Much of the checking is on edge cases: absent entries, a null state, a parent cycle and files
 * that no mapped folder holds.
 */
#include "commands/views/monitor_data.hpp"

#include <gtest/gtest.h>

#include "support/views_fixtures.hpp"

namespace tolvek::commands::views {
namespace {

using Rows = std::vector<std::pair<std::string, int>>;

// One path form must reach an element in both layouts, although the older one nests its elements a
// level deeper.
TEST(MonitorData, ResolvesBothArchitectureLayouts) {
  const auto v2 = views::fixtures::sample_document("tolvekstate.yaml");
  const auto v1 = views::fixtures::fixture_document("tolvekstate-v1.yaml");
  EXPECT_EQ(resolve_dot_path(v2, "architecture.ledger-core")["parent"], "api-server");
  EXPECT_EQ(resolve_dot_path(v1, "architecture.billing")["parent"], "gateway");
  EXPECT_EQ(resolve_dot_path(v2, "data_model.entities.Account")["domain"], "ledger");
  EXPECT_EQ(resolve_dot_path(v2, "services.api")["service_type"], "http");
  EXPECT_TRUE(resolve_dot_path(v2, "architecture.notes").is_null());  // text, not an element
  EXPECT_TRUE(resolve_dot_path(v2, "services.missing").is_null());
  EXPECT_TRUE(resolve_dot_path(nullptr, "services.api").is_null());
}

TEST(MonitorData, ChildrenFollowTheirParent) {
  const auto state =
      views::fixtures::yaml("architecture:\n  a: {parent: c}\n  b: {}\n  c: {parent: b}\n  d: {parent: elsewhere}\n");
  // b has no parent and starts at 0, c follows it at 1 and a follows c at 2. The parent of d is
  // not among the paths, so d is a root at 0.
  EXPECT_EQ(build_element_tree({"architecture.a", "architecture.b", "architecture.c", "architecture.d"}, state),
            (Rows{{"architecture.b", 0}, {"architecture.c", 1}, {"architecture.a", 2}, {"architecture.d", 0}}));
  // A parent cycle still lists every element once.
  const auto cycle = views::fixtures::yaml("architecture:\n  a: {parent: b}\n  b: {parent: a}\n");
  // Neither element is a root here, so the tree has to start inside the cycle: a, listed first,
  // gets level 0 and b follows at 1.
  EXPECT_EQ(build_element_tree({"architecture.a", "architecture.b"}, cycle),
            (Rows{{"architecture.a", 0}, {"architecture.b", 1}}));
}

TEST(MonitorData, DisplayNames) {
  const auto state = views::fixtures::yaml(
      "architecture:\n  api: {name: Public API}\n  db: {title: Database}\n  x: {name: ''}\n"
      "data_model:\n  entities:\n    User: {}\n");
  EXPECT_EQ(get_element_display_name("architecture.api", state), "Public API");
  EXPECT_EQ(get_element_display_name("architecture.db", state), "Database");
  // An empty name counts as unset, so the slug is shown.
  EXPECT_EQ(get_element_display_name("architecture.x", state), "x");
  EXPECT_EQ(get_element_display_name("data_model.entities.User", state), "User");
  EXPECT_EQ(get_element_display_name("services.gone", nullptr), "gone");
}

TEST(MonitorData, LooksUpTheElementsOfTheDeepestMappedFolder) {
  const ElementIndex index = {{"src/api/", {"architecture.api"}},
                              {"src/api/v2", {"architecture.api-v2"}},
                              {"src/api/app.py", {"services.app"}},
                              {"docs/", {}}};
  EXPECT_EQ(lookup_elements("src/api/new.py", index), std::vector<std::string>{"architecture.api"});
  // Both folders hold this file and the deeper one wins; its key has no closing "/" and still
  // counts as a folder.
  EXPECT_EQ(lookup_elements("src/api/v2/deep/x.py", index), std::vector<std::string>{"architecture.api-v2"});
  // A file beside a mapped file is not guessed into its elements; an empty folder entry is no match.
  EXPECT_TRUE(lookup_elements("src/app2.py", index).empty());
  EXPECT_TRUE(lookup_elements("docs/readme.md", index).empty());
  EXPECT_TRUE(lookup_elements("top.py", index).empty());
}

}  // namespace
}  // namespace tolvek::commands::views
