/*
 * Runs `rules show` in-process and checks its exit status, output streams and JSON. Two
 * parameterised tables cover the text and JSON views over one shared cache and one set of personal
 * rules. The single tests after them build their own input for long sections, broken or absent
 * caches, local documents, the hosted platform and the help text. Fixtures isolate each test in a
 * temporary home and repository.
 */
#include <gtest/gtest.h>

#include "commands/rules/rules_test_support.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"

namespace tolvek::commands::rule_commands::test {
namespace {

// Several cases depend on details of this cache. `shared-slug` stands in both checks and
// invariants, and `no-env` in both constraints and guardrails, each time with a different
// description. One status is `Deprecated` and another `deprecated`, which tells an exact match
// from a loose one. The order of entries is the order of the ids expected in the JSON table.
constexpr const char* kCache = R"(project_id: 7
principles:
  local-first:
    title: Local first
    description: Keep data on the machine
adrs:
  use-postgres:
    title: Use Postgres
    description: We store rows in Postgres
    status: Deprecated
checks:
  shared-slug:
    description: from checks
invariants:
  shared-slug:
    description: from invariants
constraints:
  no-env:
    description: constraints entry
    status: deprecated
guardrails:
  no-todo:
    description: no TODO markers
  no-env:
    description: guardrails entry
)";

// None of these slugs occurs in `kCache`, so a hit in the output shows which source a rule came
// from.
constexpr const char* kPersonal = R"(principles:
  my-own:
    title: My own rule
    description: personal rule
adrs:
  my-adr:
    title: My ADR
    description: personal adr
)";

// One run of the text view. `linked` writes both the project link and `kCache`, `personal` writes
// `kPersonal`, and with neither the run sees a repository without configuration.
struct ShowCase {
  const char* name;
  bool linked;
  bool personal;
  std::vector<std::string> args;
  int code;
  std::vector<std::string> in_out;  // substrings of stdout (of stderr when it starts with "!")
  // Looked for in stdout alone; a leading "!" has no special meaning here.
  std::vector<std::string> not_in_out;
};

class RulesShow : public RulesFixture, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(RulesShow, TextView) {
  const ShowCase& c = GetParam();
  if (c.linked) {
    link();
    write_cache(kCache);
  }
  if (c.personal) write_personal_rules(kPersonal);
  Ran ran = run_rules(c.args);
  EXPECT_EQ(ran.code, c.code) << ran.out << ran.err;
  expect_parts(ran, c.in_out);
  for (const std::string& part : c.not_in_out) EXPECT_EQ(ran.out.find(part), std::string::npos) << part;
}

// The status cases differ by link: a filter that matches nothing still lists a linked project's
// sections, while an unlinked one prints "No rules found." The category cases differ by scope:
// unqualified `-c ADR` is lowered and finds the `adrs` section, while `-c adrs --scope personal`
// is compared with the record type `adr` and finds nothing. For `guardrails`, the constraints
// section is merged first, so the guardrails text of `no-env` replaces the other. Status 2 stands
// for usage errors, 1 for a failed lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, RulesShow,
    ::testing::Values(
        ShowCase{"rule_id_with_category",
                 true,
                 false,
                 {"show", "x", "-c", "adr"},
                 2,
                 {"!Error: Cannot combine a rule id with --category."},
                 {}},
        ShowCase{"linked_lists_cache_and_personal",
                 true,
                 true,
                 {"show"},
                 0,
                 {"Project Rules", "local-first", "my-own", "no-todo"},
                 {}},
        ShowCase{"category_as_typed",
                 true,
                 false,
                 {"show", "-c", "ADR"},
                 0,
                 {"Rules: ADR", "use-postgres"},
                 {"local-first"}},
        ShowCase{
            "category_without_rules", true, false, {"show", "-c", "process"}, 0, {"No process rules defined."}, {}},
        ShowCase{"guardrails_merge_into_constraints",
                 true,
                 false,
                 {"show", "-c", "guardrails"},
                 0,
                 {"Rules: guardrails", "no-env", "guardrails entry", "no-todo"},
                 {"constraints entry"}},
        ShowCase{"unknown_category",
                 true,
                 false,
                 {"show", "-c", "nonsense"},
                 1,
                 {"!Unknown category: nonsense", "Available categories: principle, process, adr, check, constraint"},
                 {}},
        ShowCase{"single_rule_from_first_section",
                 true,
                 false,
                 {"show", "shared-slug"},
                 0,
                 {"Rule: shared-slug", "from checks"},
                 {"from invariants"}},
        ShowCase{"rule_not_found_quoted",
                 true,
                 false,
                 {"show", "nope"},
                 1,
                 {"!Rule not found: 'nope'", "Run tolvek rules show to list available rules."},
                 {}},
        ShowCase{"rule_id_is_not_markup", true, false, {"show", "[red]x"}, 1, {"!Rule not found: '[red]x'"}, {}},
        ShowCase{"status_filter_linked_shows_all",
                 true,
                 false,
                 {"show", "--status", "nothing-has-this"},
                 0,
                 {"Project Rules", "local-first"},
                 {}},
        ShowCase{"status_filter_unlinked", false, true, {"show", "--status", "deprecated"}, 0, {"No rules found."}, {}},
        ShowCase{"unlinked_personal_rules", false, true, {"show"}, 0, {"Project Rules", "my-own"}, {}},
        ShowCase{"local_empty_store", true, false, {"show", "--local"}, 0, {"No rules found."}, {}},
        ShowCase{"personal_scope_category_exact",
                 false,
                 true,
                 {"show", "-c", "adrs", "--scope", "personal"},
                 0,
                 {"No rules found."},
                 {}},
        ShowCase{"personal_scope_category",
                 false,
                 true,
                 {"show", "-c", "adr", "--scope", "personal"},
                 0,
                 {"Rules: adr", "my-adr"},
                 {"my-own"}},
        ShowCase{"unlinked_no_rules", false, false, {"show"}, 0, {"No rules docs configured."}, {}},
        ShowCase{"bad_scope", false, false, {"show", "--scope", "global"}, 2, {"!Invalid value for '--scope'"}, {}},
        ShowCase{"local_with_hosted_scope",
                 false,
                 false,
                 {"show", "--local", "--scope", "team"},
                 2,
                 {"!--local cannot be combined with a hosted --scope"},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One run of the JSON view. There is no expected status, since even an unknown rule id must
// succeed, with an empty list.
struct JsonCase {
  const char* name;
  bool linked;
  std::vector<std::string> args;
  std::vector<std::string> ids;
};

class RulesShowJson : public RulesFixture, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(RulesShowJson, ListsRecords) {
  const JsonCase& c = GetParam();
  if (c.linked) {
    link();
    write_cache(kCache);
  }
  // Written for linked cases too, so that their expected lists prove the personal rules were
  // dropped.
  write_personal_rules(kPersonal);
  std::vector<std::string> args = c.args;
  args.push_back("--json");
  Ran ran = run_rules(args);
  // Stops here on failure, because the output would not be an envelope to parse.
  ASSERT_EQ(ran.code, 0) << ran.err;
  std::vector<std::string> ids;
  const Value data = envelope_data(ran.out);
  for (const Value& rule : data["rules"]) ids.push_back(rule["id"].get<std::string>());
  // Compares order and duplicates as well, not just which ids are present.
  EXPECT_EQ(ids, c.ids);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RulesShowJson,
    ::testing::Values(
        JsonCase{"linked_drops_personal",
                 true,
                 {"show"},
                 {"project:principle:local-first", "project:adr:use-postgres", "project:check:shared-slug",
                  "project:check:shared-slug", "project:constraint:no-env", "project:constraint:no-todo",
                  "project:constraint:no-env"}},
        JsonCase{"category_does_not_narrow_unqualified",
                 true,
                 {"show", "-c", "adr"},
                 {"project:principle:local-first", "project:adr:use-postgres", "project:check:shared-slug",
                  "project:check:shared-slug", "project:constraint:no-env", "project:constraint:no-todo",
                  "project:constraint:no-env"}},
        JsonCase{"status_is_exact", true, {"show", "--status", "deprecated"}, {"project:constraint:no-env"}},
        JsonCase{"rule_id_by_slug", true, {"show", "no-todo"}, {"project:constraint:no-todo"}},
        JsonCase{"rule_id_by_id", true, {"show", "project:principle:local-first"}, {"project:principle:local-first"}},
        JsonCase{"unknown_rule_id", true, {"show", "nope"}, {}},
        JsonCase{"unlinked_keeps_personal", false, {"show"}, {"personal:principle:my-own", "personal:adr:my-adr"}},
        JsonCase{
            "personal_scope_category", false, {"show", "--scope", "personal", "-c", "adr"}, {"personal:adr:my-adr"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Past the first few rules of a section, slugs are found by their hash: the listing, the category
// view and a personal rule of a cached slug keep the document's order all the same.
TEST_F(RulesFixture, ShowKeepsTheOrderOfALongSection) {
  // Twenty constraints, c0 to c19, then two guardrails, of which c18 repeats a constraint's slug.
  // The personal rules add `mine` and repeat c17.
  std::string cache = "constraints:\n";
  for (int i = 0; i < 20; ++i)
    cache += "  c" + std::to_string(i) + ": {description: constraint " + std::to_string(i) + "}\n";
  cache += "guardrails:\n  g0: {description: guardrail}\n  c18: {description: guardrail over c18}\n";
  link();
  write_cache(cache);
  write_personal_rules("constraints:\n  mine: {description: personal}\n  c17: {description: personal c17}\n");
  // The first slug not found after the one before it, or "" when all are in this order.
  auto order = [](const std::string& out, const std::vector<std::string>& slugs) {
    std::size_t at = 0;
    for (const std::string& slug : slugs) {
      // The two spaces before and the " (" after delimit the slug, so looking for c1 would not
      // stop at c16.
      at = out.find("  " + slug + " (", at);
      if (at == std::string::npos) return slug;
      // Moves past the hit, so a slug listed twice, as c18 is below, has to be found a second
      // time.
      ++at;
    }
    return std::string();
  };
  const Ran all = run_rules({"show"});
  ASSERT_EQ(all.code, 0) << all.err;
  // The personal rules come first; a cached slug takes the personal one's place and the cache's text.
  EXPECT_EQ(order(all.out, {"mine", "c17", "c0", "c16", "c18", "c19", "g0", "c18"}), "") << all.out;
  EXPECT_EQ(all.out.find("personal c17"), std::string::npos) << all.out;
  // Twenty cached slugs plus `mine` make 21; c17 is in both sources and counts once. The
  // guardrails are not part of this count.
  EXPECT_NE(all.out.find("Constraints (21)"), std::string::npos) << all.out;
  const Ran category = run_rules({"show", "-c", "guardrails"});
  ASSERT_EQ(category.code, 0) << category.err;
  // Merging puts g0 after the constraints, while c18 stays between c16 and c19 and takes the
  // guardrail's text. The two checks below confirm that its earlier description is gone.
  EXPECT_EQ(order(category.out, {"mine", "c17", "c0", "c16", "c18", "c19", "g0"}), "") << category.out;
  EXPECT_NE(category.out.find("guardrail over c18"), std::string::npos) << category.out;
  EXPECT_EQ(category.out.find("constraint 18"), std::string::npos) << category.out;
}

TEST_F(RulesFixture, ShowJsonOutsideRepositoryWithEmptyStore) {
  testing::TempDir outside;
  // Replaces the fixture's repository as the current folder. It is declared after `outside`, so it
  // is destroyed first and the process has left the folder by the time that goes.
  testing::ScopedCwd cwd(outside.path());
  Ran json = run_rules({"show", "--json"});
  EXPECT_EQ(json.code, 0);
  // Compared as a whole, line end included, so any extra line on stdout would fail it.
  EXPECT_EQ(json.out, "{\"v\":1,\"data\":{\"rules\":[]}}\n");
  Ran text = run_rules({"show"});
  EXPECT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("No rules docs configured."), std::string::npos) << text.out;
}

TEST_F(RulesFixture, ShowLinkedWithoutRulesCacheFails) {
  // The project is linked but no cache is written. That is an error and not an empty list, and
  // stdout stays empty in the JSON form too.
  link();
  for (auto args : {std::vector<std::string>{"show"}, std::vector<std::string>{"show", "--json"}}) {
    Ran ran = run_rules(args);
    EXPECT_EQ(ran.code, 1);
    EXPECT_NE(ran.err.find("No rules cached. Run tolvek sync."), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
  }
}

TEST_F(RulesFixture, ShowUnreadableRulesCacheFailsWithOneLine) {
  link();
  // The bracket is left open, so the file is not valid YAML.
  write_cache("principles: [unclosed\n");
  Ran ran = run_rules({"show"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("is unusable"), std::string::npos) << ran.err;
}

TEST_F(RulesFixture, ShowLocalDocsOfUnlinkedRepository) {
  // This configuration has no `project_id`, so the repository counts as unlinked and its rules are
  // a plain document.
  repo().write(".tolvek/.platform/config.yaml", "local_rules_path: docs/rules.md\n");
  repo().write("docs/rules.md", "# House rules\n");
  Ran ran = run_rules({"show", "some-rule"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  // A plain document has no rule ids to look up. The run still succeeds, and the notice naming the
  // command has to come before the document's text.
  const auto named = ran.out.find("'rules show some-rule' requires a synced project with declarative rules.");
  const auto docs = ran.out.find("House rules");
  ASSERT_NE(named, std::string::npos) << ran.out;
  EXPECT_LT(named, docs);
}

TEST_F(RulesFixture, ShowRefusesLocalDocsThatLeadToTheUsersSecrets) {
  // The same marker is put in the environment here and in the saved configuration below, so one
  // search of the output covers both.
  testing::ScopedEnv secret{{"TOLVEK_DOCS_TEST_SECRET", "do-not-print-me"}};
  // Each path pairs with the reason given for refusing it. The first two name the same system
  // file, once absolute and once by climbing out of the repository; the third points into the
  // test's own home, and the last lies outside both allowed places.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/proc/self/environ", "leads to a system file"},
      {"../../../../../../../../proc/self/environ", "leads to a system file"},
      {(core::home_dir() / ".tolvek/config.yaml").string(), "leads into a hidden folder or file of your home"},
      {"/etc/passwd", "leads outside both the repository and your home folder"},
  };
  fs::create_directories(core::home_dir() / ".tolvek");
  config::save_config(Value{{"api_key", "do-not-print-me"}});
  for (const auto& [docs_path, reason] : cases) {
    // `write` takes a path inside the repository, so the configuration's location is made relative
    // first. The single quotes keep the document path one YAML string.
    repo().write(fs::relative(paths::local_config(repo().path()), repo().path()).string(),
                 "local_rules_path: '" + docs_path + "'\n");
    Ran ran = run_rules({"show"});
    EXPECT_EQ(ran.code, 1) << docs_path;
    EXPECT_NE(ran.err.find("is not shown: it " + reason), std::string::npos) << docs_path << ": " << ran.err;
    // Both streams are searched together, since the error line could quote file content as easily
    // as stdout could.
    EXPECT_EQ((ran.out + ran.err).find("do-not-print-me"), std::string::npos) << docs_path;
  }
}

TEST_F(RulesFixture, ShowHostedProjectScopeAsksThePlatform) {
  FakePlatform platform([](const httplib::Request&, httplib::Response& res) {
    // One proper row and one plain string, which must be dropped without failing the run.
    res.set_content(R"({"rules":[{"slug":"from-platform","ruleType":"adr","name":"From platform"},"junk"]})",
                    "application/json");
  });
  // The linked project's id supplies the scope id, as no option names one.
  link("7");
  sign_in(platform.url());
  Ran ran = run_rules({"show", "--scope", "project", "--json"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  // Stops the test if no request arrived, because the lines below index the first one.
  ASSERT_EQ(platform.seen.size(), 1u);
  EXPECT_EQ(platform.seen[0].authorization, "Bearer secret-key");
  EXPECT_EQ(platform.seen[0].params.find("scope")->second, "project");
  EXPECT_EQ(platform.seen[0].params.find("scope_id")->second, "7");
  // Filters that were not given must be absent from the request, not sent as empty values.
  EXPECT_EQ(platform.seen[0].params.count("rule_type"), 0u);
  EXPECT_EQ(platform.seen[0].params.count("status"), 0u);
  Value rules = envelope_data(ran.out)["rules"];
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["id"], "project:adr:from-platform");
  // The id was sent as the text "7" but stands in the record as a number.
  EXPECT_EQ(rules[0]["scopeId"], 7);

  Ran text = run_rules({"show", "--scope", "project", "-c", "adr"});
  EXPECT_NE(text.out.find("Rules: adr"), std::string::npos) << text.out;
  // The category is sent under the name `rule_type`; the second run's request is the last one
  // seen.
  EXPECT_EQ(platform.seen.back().params.find("rule_type")->second, "adr");
}

TEST_F(RulesFixture, ShowHostedFailureIsOneErrorLine) {
  FakePlatform platform([](const httplib::Request&, httplib::Response& res) {
    // The platform's failure becomes a `PlatformError`, which `hosted_rows` turns into the error
    // line and `show` into status 1.
    res.status = 500;
    res.set_content(R"({"detail":"boom"})", "application/json");
  });
  sign_in(platform.url());
  Ran ran = run_rules({"show", "--scope", "team"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("Failed to fetch rules: "), std::string::npos) << ran.err;
}

TEST_F(RulesFixture, ShowHelpKeepsExamplesAsWritten) {
  Ran ran = run_rules({"show", "--help"});
  EXPECT_EQ(ran.code, 0);
  // The help printer indents the text by two more spaces and must keep these lines apart instead
  // of joining them into one paragraph.
  EXPECT_NE(ran.out.find("  Examples:\n      tolvek rules show\n      tolvek rules show local-first-architecture\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("[default: auto]"), std::string::npos);
}

TEST_F(RulesFixture, ShowEntryThatIsPlainText) {
  link();
  // The entry is a bare string instead of a map. Both runs are needed because the text gets its
  // description from `displayable`, and the JSON from the flattened records.
  write_cache("principles:\n  local-first: Use raw SQL queries\n");
  Ran text = run_rules({"show"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Use raw SQL queries"), std::string::npos) << text.out;
  Ran json = run_rules({"show", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(envelope_data(json.out)["rules"][0]["description"], "Use raw SQL queries");
}

}  // namespace
}  // namespace tolvek::commands::rule_commands::test
