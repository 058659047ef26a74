#include <gtest/gtest.h>

#include "commands/history/history_internal.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "display/output.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands::history {
namespace {

Value history_fixture(const std::string& name) {
  const auto text = core::read_text(testing::source_dir() / "tests/fixtures/history" / name);
  return text ? core::parse_json(*text) : Value();
}

std::string history_golden(const std::string& name) {
  return core::read_text(testing::source_dir() / "tests/fixtures/history" / name).value_or("<missing golden>");
}

// What a call prints on the console, as plain text.
template <typename Fn>
std::string printed(Fn&& fn) {
  std::string out, err;
  ::tolvek::display::capture_output(&out, &err);
  try {
    fn();
  } catch (...) {
    ::tolvek::display::capture_output(nullptr, nullptr);
    throw;
  }
  ::tolvek::display::capture_output(nullptr, nullptr);
  EXPECT_EQ(err, "");
  return out;
}

std::string timeline(const Value& doc, Scopes scopes, const ProjectMap* project_map = nullptr,
                     std::optional<std::string> name = std::nullopt, long long id = 42) {
  return printed([&] { render_history(doc, id, name, scopes, project_map); });
}

TEST(HistoryRender, ProjectTimelineGolden) {
  const Value doc = history_fixture("project_changes.json");
  EXPECT_EQ(timeline(doc, {}, nullptr, "Checkout"), history_golden("project_compact.golden"));
  EXPECT_EQ(timeline(doc, {true, true, true}, nullptr, "Checkout"), history_golden("project_verbose.golden"));
}

TEST(HistoryRender, SystemTimelineGolden) {
  const Value doc = history_fixture("system_changes.json");
  ProjectMap projects;
  for (const Value& project : doc["projects"]) projects.set(project["project_id"], project["title"]);
  EXPECT_EQ(timeline(doc, {false, true, false}, &projects, std::nullopt, 9), history_golden("system_changes.golden"));
}

TEST(HistoryRender, EmptyHistoryPrintsOnlyItsLineWhateverTheEmptyValue) {
  const std::string expected = "No semantic changes in window. Try `--since 30d`.\n";
  for (const char* doc : {R"({})", R"({"changes": null, "runs": null})", R"({"changes": false, "runs": 0})",
                          R"({"changes": "", "runs": []})", R"({"changes": {}, "runs": {}})", "null"}) {
    EXPECT_EQ(timeline(core::parse_json(doc), {true, true, true}), expected) << doc;
  }
}

// A change whose every field is absent, null, false, zero or empty prints as the bare defaults.
TEST(HistoryRender, FalsyFieldsReadAsTheirDefaults) {
  const std::string expected =
      "\nPROJECT  #7\n\n"
      "\u2014  \u2014  \u2014\n"
      "    1 unknown    findings: \u2014\n"
      "  * <unknown>" +
      std::string(36, ' ') +
      " \n"
      "\n(showing 1 of 1 changes)\n";
  for (const char* falsy : {"null", "false", "0", "\"\"", "[]", "{}"}) {
    const std::string v = falsy;
    Value doc =
        core::parse_json("{\"window\": " + v + ", \"filters\": " + v + ", \"truncated\": " + v + ", \"changes\": [{" +
                         "\"commit_sha\": " + v + ", \"created_at\": " + v + ", \"primitive_type\": " + v +
                         ", \"change_type\": " + v + ", \"primitive_id\": " + v + ", \"primitive_name\": " + v +
                         ", \"source\": " + v + ", \"attestation\": " + v + "}]}");
    EXPECT_EQ(timeline(doc, {true, true, true}, nullptr, std::nullopt, 7), expected) << falsy;
  }
  EXPECT_EQ(timeline(core::parse_json(R"({"changes": [{}]})"), {true, true, true}, nullptr, std::nullopt, 7), expected);
}

TEST(HistoryRender, CompactStreamHidesRuleChanges) {
  const Value only_rules = core::parse_json(R"({"changes": [
    {"commit_sha": "aaaaaaa1", "created_at": "2026-03-02T10:00:00Z", "primitive_type": "rule"},
    {"commit_sha": "aaaaaaa1", "created_at": "2026-03-02T10:00:00Z", "primitive_type": "rule"}]})");
  EXPECT_EQ(timeline(only_rules, {}),
            "\nPROJECT  #42\n\n"
            "No system state changes in window (only rule checks). Try --findings or --changes to see all.\n");

  Value with_runs = only_rules;
  with_runs["runs"] = core::parse_json(R"([
    {"commit_sha": "aaaaaaa1bbbb", "created_at": "2026-03-02T10:05:00Z", "source": "live",
     "attestation": {"agent": "aider"}, "findings": [{"severity": "error", "title": "x"}]},
    {"created_at": "2026-03-01T10:05:00Z"}])");
  EXPECT_EQ(timeline(with_runs, {}),
            "\nPROJECT  #42\n\n"
            "2026-03-02  aaaaaaa  live  (aider)\n"
            "2026-03-01  \u2014  \u2014\n"
            "\n(showing 2 of 2 changes)\n"
            "  Use --findings, --changes, --attestations, or --verbose for richer output.\n");
  // With a scope flag, rule changes count like any other type; a synthetic group only when no change is left.
  EXPECT_EQ(timeline(only_rules, {true, false, false}),
            "\nPROJECT  #42\n\n"
            "2026-03-02  aaaaaaa  \u2014\n"
            "    2 rules    findings: \u2014\n"
            "\n(showing 2 of 2 changes)\n");
}

TEST(HistoryRender, GroupsFollowTheStreamByCommitDateAndProject) {
  const Value doc = core::parse_json(R"({"changes": [
    {"commit_sha": "1111111a", "created_at": "2026-03-02T10:00:00Z", "primitive_type": "element"},
    {"commit_sha": "2222222b", "created_at": "2026-03-02T10:00:00Z", "primitive_type": "rule"},
    {"commit_sha": "1111111a", "created_at": "2026-03-02T11:00:00Z", "primitive_type": "capability"},
    {"commit_sha": "1111111a", "created_at": "2026-03-03T09:00:00Z", "primitive_type": "capability"}],
    "runs": [{"commit_sha": "1111111a", "findings_summary": {"rules": {"error": 1}}},
             {"commit_sha": "1111111a", "findings_summary": {"rules": {"warning": 1}}}]})");
  EXPECT_EQ(timeline(doc, {}),
            "\nPROJECT  #42\n\n"
            "2026-03-02  1111111  \u2014\n"
            "    1 element  1 capability    findings: \u2014\n"
            "2026-03-03  1111111  \u2014\n"
            "    1 capability    findings: \u2014\n"
            "\n(showing 4 of 4 changes)\n"
            "  Use --findings, --changes, --attestations, or --verbose for richer output.\n");
  // The later run of a commit is the one shown; the rule change now splits the commit's group.
  EXPECT_EQ(timeline(doc, {true, false, false}),
            "\nPROJECT  #42\n\n"
            "2026-03-02  1111111  \u2014\n"
            "    1 element    findings: 1W\n"
            "2026-03-02  2222222  \u2014\n"
            "    1 rule    findings: \u2014\n"
            "2026-03-02  1111111  \u2014\n"
            "    1 capability    findings: 1W\n"
            "2026-03-03  1111111  \u2014\n"
            "    1 capability    findings: 1W\n"
            "\n(showing 4 of 4 changes)\n");
}

TEST(HistoryRender, SystemHeaderCountsProjectsAndSkipsUnknownOnes) {
  const Value doc = core::parse_json(R"({"changes": [
    {"commit_sha": "abcdef12", "project_id": 5, "created_at": "2026-03-02T10:00:00Z", "primitive_type": "element"},
    {"commit_sha": "abcdef12", "project_id": 6, "created_at": "2026-03-02T10:00:00Z", "primitive_type": "element"}],
    "projects": [{"project_id": 5, "title": "Solo", "surface_area": null}]})");
  ProjectMap one;
  one.set(5, "Solo");
  one.set(6, "");
  ProjectMap none;
  EXPECT_EQ(timeline(doc, {}, &one, std::nullopt, 3),
            "\nSYSTEM   #3  (2 projects)\n\n"
            "2026-03-02  abcdef1  Solo  \u2014\n"
            "    1 element    findings: \u2014\n"
            "2026-03-02  abcdef1  \u2014\n"
            "    1 element    findings: \u2014\n"
            "\n(showing 2 of 2 changes)\n"
            "  Use --findings, --changes, --attestations, or --verbose for richer output.\n");
  one.set(6, "Other");
  one.set(6, nullptr);
  EXPECT_EQ(one.size(), 2u);
  ProjectMap single;
  single.set(5, "Solo");
  EXPECT_NE(timeline(doc, {}, &single).find("SYSTEM   #42  (1 project)\n"), std::string::npos);
  EXPECT_NE(timeline(doc, {}, &none).find("SYSTEM   #42  (0 projects)\n"), std::string::npos);
}

TEST(HistoryRender, RecordsOfTheWrongTypeCountAsEmpty) {
  const Value doc = core::parse_json(R"({"changes": ["text", 3, null, [1]], "runs": ["x", {"commit_sha": "c",
    "findings": ["f", 2], "findings_summary": [1], "attestation": "a"}], "window": "w", "filters": [1],
    "projects": ["p", {"surface_area": [1, 2]}]})");
  ProjectMap projects;
  for (const Scopes& scopes : {Scopes{}, Scopes{true, true, true}}) {
    EXPECT_NO_THROW(timeline(doc, scopes));
    EXPECT_NO_THROW(timeline(doc, scopes, &projects));
  }
  EXPECT_FALSE(has_blocking_finding(doc, "warning"));
}

// Texts from the platform stay text: markup in them is shown, never obeyed.
TEST(HistoryRender, PlatformTextsCannotInjectMarkup) {
  const Value doc = core::parse_json(R"({"changes": [{"commit_sha": "abc1234", "created_at": "2026-03-02",
    "primitive_type": "el[bold]", "change_type": "[/dim][link=https://evil.example]x",
    "primitive_name": "[link=https://evil.example]Click me[/link]", "source": "[red]live",
    "attestation": {"git_author_email": "a@b.c\\", "agent": "[blink]bot"}}]})");
  const std::string out = timeline(doc, {false, true, false}, nullptr, "[bold]Project");
  EXPECT_NE(out.find("PROJECT  [bold]Project  #42"), std::string::npos) << out;
  EXPECT_NE(out.find("abc1234  [red]live  a@b.c\\  ([blink]bot)"), std::string::npos) << out;
  EXPECT_NE(out.find("* [el[bold]] [link=https://evil.example]Click me[/link]"), std::string::npos) << out;
  EXPECT_NE(out.find(" [/dim][link=https://evil.example]x\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace tolvek::commands::history
