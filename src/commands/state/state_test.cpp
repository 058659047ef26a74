/*
 * Checks the two indexes that lead from a changed file to its architecture elements and to the
 * rules that apply to it. Each test passes YAML literals straight to a builder and compares the
 * result with literal values. Malformed entries are mixed in with good ones, since the builders
 * must skip them without failing the rest.
 */
#include "commands/state/state.hpp"

#include <gtest/gtest.h>

#include "support/views_fixtures.hpp"

namespace tolvek::commands::state {
namespace {

using views::fixtures::yaml;

TEST(StateCmdIndexes, FilesOfTheMapPointToTheirElements) {
  // The repeated path in services.api must count once, and ./src/api/routes.py must lose its
  // leading "./". A folder keeps its trailing slash. An entry without a file, a number, an empty
  // string and a value that is not a list add nothing.
  const Value map_data = yaml(
      "metadata: {serial: 1}\n"
      "architecture.api: [{file: src/api/app.py, role: entrypoint}, ./src/api/routes.py]\n"
      "services.api: [src/api/app.py, src/api/app.py]\n"
      "architecture.ledger: [src/ledger/]\n"
      "architecture.odd: [{role: no file}, 3, '']\n"
      "capabilities.x: not a list\n");
  const state::ElementIndex expected = {{"src/api/app.py", {"architecture.api", "services.api"}},
                                        {"src/api/routes.py", {"architecture.api"}},
                                        {"src/ledger/", {"architecture.ledger"}}};
  EXPECT_EQ(build_file_to_elements(map_data, "/repo"), expected);
  EXPECT_TRUE(build_file_to_elements(nullptr, "/repo").empty());
}

TEST(StateCmdIndexes, ActiveRulesPointAtTheFilesTheirScopeOrPathsName) {
  // The scope src covers src/a.py and src/b.txt but not srcx/a.py, so a folder matches by whole
  // path components and not by prefix.
  const Value rules_data = yaml(
      "principles:\n"
      "  small: {description: Keep modules small, scope: [src]}\n"
      "  old: {description: Retired, status: Deprecated, scope: [src]}\n"
      "  global: {description: Applies everywhere}\n"
      "  text-rule: just a text\n"
      "adrs:\n"
      "  docs-adr: {title: Docs format, scope: docs/guide.md}\n"
      "constraints:\n"
      "  no-print: {condition: {paths: ['src/**/*.py']}}\n"
      "  cfg: {name: Config only, config: {paths: ['*.toml']}}\n"
      "guardrails:\n"
      "  small: {description: Same slug again, paths: [docs]}\n");
  const std::vector<std::string> files = {"src/a.py", "srcx/a.py", "docs/guide.md", "pkg/app.toml", "src/b.txt"};
  const state::RuleIndex index = detail::build_file_to_rules(rules_data, files);

  auto slugs = [&](const std::string& file) {
    std::vector<std::string> out;
    if (auto it = index.find(file); it != index.end()) {
      for (const Value& rule : it->second) out.push_back(rule["slug"].get<std::string>());
    }
    return out;
  };
  EXPECT_EQ(slugs("src/a.py"), (std::vector<std::string>{"small", "no-print"}));
  EXPECT_EQ(slugs("src/b.txt"), std::vector<std::string>{"small"});
  EXPECT_TRUE(slugs("srcx/a.py").empty());
  EXPECT_EQ(slugs("docs/guide.md"), std::vector<std::string>{"docs-adr"});
  // The pattern has no slash, yet it reaches a file inside pkg.
  EXPECT_EQ(slugs("pkg/app.toml"), std::vector<std::string>{"cfg"});

  EXPECT_EQ(index.at("src/a.py")[0],
            (Value{{"slug", "small"}, {"type", "principle"}, {"label", "Keep modules small"}}));
  EXPECT_EQ(index.at("src/a.py")[1], (Value{{"slug", "no-print"}, {"type", "constraint"}, {"label", "no-print"}}));
  EXPECT_EQ(index.at("pkg/app.toml")[0]["label"], "Config only");
}

}  // namespace
}  // namespace tolvek::commands::state
