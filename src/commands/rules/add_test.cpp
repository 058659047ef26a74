/*
 * Runs the add command end to end through the fixture and looks at its exit status, both output
 * streams, the personal rules file and the requests a fake platform received. The personal tests
 * cover duplicates, forced updates and the notices shown when a rule falls back to local storage.
 * The hosted tests pair a signed-in fixture with a platform whose reply is set per test, so that
 * what was sent and what was answered can be told apart. Misuse and JSON output are table driven,
 * one row per situation.
 */
#include <gtest/gtest.h>

#include "commands/rules/rules_test_support.hpp"
#include "config/paths.hpp"
#include "config/personal_store.hpp"
#include "core/files.hpp"

namespace tolvek::commands::rule_commands::test {
namespace {

namespace store = config::personal_store;

// Reads the store afresh on each call, so an assertion sees what the last command left there and
// not an earlier copy.
Value personal_rules() { return store::load_personal_rules(); }

// The three runs build on one another: the first creates no-orm, the second must be refused
// because of it, and the third replaces it.
TEST_F(RulesFixture, AddPersonalRuleThenRefuseDuplicateThenForce) {
  Ran first = run_rules({"add", "-n", "No ORM", "-d", "Use raw SQL queries"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "\u2713 Rule saved: No ORM (no-orm)\n  saved to your personal (local) context \u2014 " +
                           store::rules_file().string() + "\n");
  // No type was given, so the rule lands under the default, in the section "checks". The store
  // keeps the name as "title". The entry is copied because the loaded document is a temporary that
  // ends with this statement.
  const Value entry = personal_rules()["checks"]["no-orm"];
  EXPECT_EQ(entry["title"], "No ORM");
  EXPECT_EQ(entry["status"], "active");

  Ran again = run_rules({"add", "-n", "No ORM", "-d", "Use raw SQL queries"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("a check rule 'no-orm' already exists \u2014 use --force to overwrite"), std::string::npos)
      << again.err;

  // The description differs from the first run, so finding "Changed" both in the envelope and in
  // the store shows that the old entry was really replaced.
  Ran forced = run_rules({"add", "-n", "No ORM", "-d", "Changed", "--force", "--json"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  const Value data = envelope_data(forced.out);
  EXPECT_EQ(data["primitive"], "rule");
  EXPECT_EQ(data["operation"], "updated");
  EXPECT_EQ(data["item"]["id"], "personal:check:no-orm");
  EXPECT_EQ(data["item"]["description"], "Changed");
  EXPECT_EQ(personal_rules()["checks"]["no-orm"]["description"], "Changed");
}

// One run in JSON mode. An empty in_err is a check of its own: stderr must then be completely
// empty.
struct AddCase {
  const char* name;
  std::vector<std::string> args;
  const char* operation;
  std::vector<std::string> in_err;
};

class RulesAddJson : public RulesFixture, public ::testing::WithParamInterface<AddCase> {};

TEST_P(RulesAddJson, PersonalStoreInJson) {
  const AddCase& c = GetParam();
  // Every case starts with a principle in the slug no-orm. The first case adds a check with the
  // same slug, which must count as created because slugs are compared within a type.
  write_personal_rules("principles:\n  no-orm:\n    title: No ORM\n");
  std::vector<std::string> args = c.args;
  args.push_back("--json");
  Ran ran = run_rules(args);
  ASSERT_EQ(ran.code, 0) << ran.err;
  const Value data = envelope_data(ran.out);  // stdout holds only the envelope
  EXPECT_EQ(data["operation"], c.operation);
  for (const std::string& part : c.in_err) EXPECT_NE(ran.err.find(part), std::string::npos) << ran.err;
  // Catches a stray fallback notice or advisory, which the substring checks above would let
  // through.
  if (c.in_err.empty()) {
    EXPECT_EQ(ran.err, "");
  }
}

// The last case has --local together with the default scope auto. The user asked for local storage
// there, so no fallback notice may appear although nobody is signed in.
INSTANTIATE_TEST_SUITE_P(
    Cases, RulesAddJson,
    ::testing::Values(AddCase{"same_slug_other_type_is_created", {"add", "-n", "No ORM", "-d", "d"}, "created", {}},
                      AddCase{"constraint_advisory_on_stderr",
                              {"add", "-t", "constraint", "-n", "Limit", "-d", "d"},
                              "created",
                              {"constraint rules need an evaluable config (check_type + params)"}},
                      AddCase{
                          "local_with_auto_is_no_fallback", {"add", "--local", "-n", "X", "-d", "d"}, "created", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows the two phases through both forms of the rule: appliesAt in the envelope and applies_at
// in the stored file. Comparing whole arrays makes a changed order fail, not just a missing phase.
TEST_F(RulesFixture, AddAppliesAtKeepsOrderEverywhere) {
  Ran ran =
      run_rules({"add", "-t", "process", "-n", "Run tests", "-d", "d", "--applies-at", "pre_commit", "--applies-at",
                 "pre_push", "--command-pattern", "^git commit", "--enforcement", "ask", "--json"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  const Value item = envelope_data(ran.out)["item"];
  EXPECT_EQ(item["appliesAt"], Value::array({"pre_commit", "pre_push"}));
  EXPECT_EQ(item["commandPattern"], "^git commit");
  EXPECT_EQ(item["enforcement"], "ask");
  EXPECT_EQ(personal_rules()["process"]["run-tests"]["applies_at"], Value::array({"pre_commit", "pre_push"}));
}

// Linking without signing in gives a project but no key, so scope auto falls back to the personal
// store and says so.
TEST_F(RulesFixture, AddLinkedWithoutCredentialFallsBackWithNotice) {
  link();
  Ran ran = run_rules({"add", "-n", "Fallback", "-d", "d"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(ran.err.find("No API key found \u2014 saved to your personal (local) context only."), std::string::npos)
      << ran.err;
  // The same repository with the personal scope named outright: the destination is the same, but
  // it was chosen, so stderr stays empty.
  Ran explicit_personal = run_rules({"add", "--scope", "personal", "-n", "Chosen", "-d", "d"});
  EXPECT_EQ(explicit_personal.err, "");
}

// A key is configured in each case, yet the endpoint rules keep it from being sent. The rule must
// still be saved locally, with the specific reason in the notice.
TEST_F(RulesFixture, AddWithAWithheldKeySaysWhyItWasNotUsed) {
  struct Case {
    const char* name;
    const char* user_url;  // nullptr: none configured
    const char* repo_url;  // nullptr: the repository names none
    const char* why;
  };
  // The rows cover an endpoint on plain http, a repository endpoint that differs from the user's,
  // a repository endpoint where the user has none, and no endpoint on either side.
  const Case cases[] = {
      {"plain http", "http://platform.example", nullptr, "the endpoint http://platform.example is plain http"},
      {"repository endpoint", "https://platform.example", "https://elsewhere.example",
       "names the endpoint https://elsewhere.example, not the one you configured (https://platform.example)"},
      {"repository endpoint only", nullptr, "https://elsewhere.example",
       "names the endpoint https://elsewhere.example, and you configured none"},
      {"no endpoint", nullptr, nullptr, "no endpoint is configured"},
  };
  for (const Case& c : cases) {
    // Both configuration files are rewritten on each pass, so an endpoint from the previous case
    // can't carry over into the next.
    Value global{{"api_key", "secret-key"}};
    if (c.user_url) global["api_url"] = c.user_url;
    config::save_config(global);
    repo().write(fs::relative(paths::local_config(repo().path()), repo().path()).string(),
                 std::string("project_id: 7\n") + (c.repo_url ? std::string("api_url: ") + c.repo_url + "\n" : ""));
    // The case name is part of the rule name, which gives each pass its own slug; a repeated name
    // would be refused as a duplicate from the second pass on.
    Ran ran = run_rules({"add", "-n", std::string("Withheld ") + c.name, "-d", "d"});
    ASSERT_EQ(ran.code, 0) << c.name << ": " << ran.err;
    EXPECT_NE(ran.err.find("your API key is not sent because "), std::string::npos) << c.name << ": " << ran.err;
    EXPECT_NE(ran.err.find(c.why), std::string::npos) << c.name << ": " << ran.err;
    // The two notices exclude each other: a key that is present but withheld must not be described
    // as missing.
    EXPECT_EQ(ran.err.find("No API key found"), std::string::npos) << c.name;
    // The notice explains the key without ever printing its value.
    EXPECT_EQ(ran.err.find("secret-key"), std::string::npos) << c.name;
  }
}

// A command line that must end with a usage error, and a part of the message it must show.
struct MisuseCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

class RulesAddMisuse : public RulesFixture, public ::testing::WithParamInterface<MisuseCase> {};

// Usage errors end with status 2, unlike the 1 of a refused or failed write. The absent rules file
// shows that the command stopped before the store was touched.
TEST_P(RulesAddMisuse, EndsWithUsageErrorAndWritesNothing) {
  const MisuseCase& c = GetParam();
  Ran ran = run_rules(c.args);
  EXPECT_EQ(ran.code, 2);
  EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
  EXPECT_FALSE(std::filesystem::exists(store::rules_file()));
}

// The cases mix errors in a single option, such as ADR in capitals, with errors that depend on
// several inputs, such as a team scope without a credential.
INSTANTIATE_TEST_SUITE_P(
    Cases, RulesAddMisuse,
    ::testing::Values(MisuseCase{"local_with_team",
                                 {"add", "--local", "--scope", "team", "-n", "x", "-d", "d"},
                                 "--local cannot be combined with a hosted --scope"},
                      MisuseCase{"missing_description", {"add", "-n", "x"}, "Missing option '--description' / '-d'"},
                      MisuseCase{"type_is_case_sensitive",
                                 {"add", "-t", "ADR", "-n", "x", "-d", "d"},
                                 "Invalid value for '--type' / '-t'"},
                      MisuseCase{"team_without_credential",
                                 {"add", "--scope", "team", "-n", "x", "-d", "d"},
                                 "scope 'team' requires a signed-in, user-scoped credential"}),
    [](const auto& info) { return std::string(info.param.name); });

// A platform that creates rules, answers `operation` when told to, and refuses names with "refuse".
FakePlatform::Reply creating_platform(const char* operation) {
  // The lambda keeps only the pointer, which is enough because the tests pass string literals or
  // nullptr.
  return [operation](const httplib::Request& req, httplib::Response& res) {
    Value body = core::parse_json(req.body);
    if (body["name"].get<std::string>().find("refuse") != std::string::npos) {
      res.status = 403;
      res.set_content(R"({"detail":"not a member of this team"})", "application/json");
      return;
    }
    // The slug is fixed and unrelated to the name, so an item id ending in made-here proves that
    // the reply was used and not a slug derived from what was sent.
    Value row = {{"slug", "made-here"}, {"ruleType", body["ruleType"]}, {"name", body["name"]}};
    // With nullptr the key is left out altogether, which exercises the command's own default of
    // "created".
    if (operation) row["operation"] = operation;
    res.status = 201;
    res.set_content(core::dump_json(row), "application/json");
  };
}

// Checks the text run first, then repeats in JSON mode against the same platform, so the second
// request is seen[1].
TEST_F(RulesFixture, AddHostedSendsMinimalPayloadAndReportsCreated) {
  FakePlatform platform(creating_platform(nullptr));
  link("7");
  sign_in(platform.url());
  Ran ran = run_rules({"add", "-t", "adr", "-n", "Use Postgres", "-d", "Rows live in Postgres"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(
      ran.out,
      "Creating adr: Use Postgres\n\u2713 Rule created: Use Postgres\n  tolvek sync to update your local cache\n");
  ASSERT_EQ(platform.seen.size(), 1u);
  EXPECT_EQ(platform.seen[0].authorization, "Bearer secret-key");
  // Compares the whole body, so an optional field sent by accident, a force key without --force or
  // a changed key order makes the test fail.
  EXPECT_EQ(
      platform.seen[0].body,
      R"({"scope":"project","scope_id":7,"ruleType":"adr","name":"Use Postgres","description":"Rows live in Postgres","status":"active"})");
  // A hosted rule must leave no copy in the personal store.
  EXPECT_FALSE(std::filesystem::exists(store::rules_file()));

  Ran json = run_rules({"add", "-t", "adr", "-n", "Again", "-d", "d", "--force", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const Value data = envelope_data(json.out);
  EXPECT_EQ(data["operation"], "created");
  EXPECT_EQ(data["item"]["id"], "project:adr:made-here");
  EXPECT_EQ(data["item"]["scopeId"], 7);
  EXPECT_NE(platform.seen[1].body.find(R"("force":true)"), std::string::npos);
}

// The platform answers "updated" to a plain add without --force, so the envelope can only have
// taken that word from the reply.
TEST_F(RulesFixture, AddHostedReportsThePlatformsOperation) {
  FakePlatform platform(creating_platform("updated"));
  sign_in(platform.url());
  Ran ran = run_rules({"add", "--scope", "team", "--team-id", "3", "-n", "Shared", "-d", "d", "--json"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(envelope_data(ran.out)["operation"], "updated");
  // The team scope travels in the request body; no query parameters may be sent along with it.
  EXPECT_EQ(platform.seen[0].params.size(), 0u);
  EXPECT_NE(platform.seen[0].body.find(R"("scope":"team","scope_id":3)"), std::string::npos) << platform.seen[0].body;
}

// The name contains "refuse", which makes the fake platform answer 403 with a reason. The loop
// repeats the refusal in text and JSON mode.
TEST_F(RulesFixture, AddHostedRefusalFailsWithThePlatformsReason) {
  FakePlatform platform(creating_platform(nullptr));
  sign_in(platform.url());
  for (bool as_json : {false, true}) {
    std::vector<std::string> args = {"add", "--scope", "team", "-n", "please refuse", "-d", "d"};
    if (as_json) args.push_back("--json");
    Ran ran = run_rules(args);
    EXPECT_EQ(ran.code, 1);
    EXPECT_NE(ran.err.find("Failed to create rule: "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("not a member of this team"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("secret-key"), std::string::npos);
    // After a failure in JSON mode stdout stays empty, so a tool never gets an envelope for a rule
    // that was not created.
    if (as_json) {
      EXPECT_EQ(ran.out, "");
    }
  }
  // A refused hosted write must not end up in the personal store instead.
  EXPECT_FALSE(std::filesystem::exists(store::rules_file()));
}

}  // namespace
}  // namespace tolvek::commands::rule_commands::test
