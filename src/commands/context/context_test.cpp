/*
 * Runs the context commands through their real command group, inside a temporary home and Git
 * repository, and compares exit codes, output and stored state. The import tests talk to a
 * loopback server that keeps what it is sent, so a later run in the same test sees the uploads of
 * an earlier one. Steps within a test therefore build on each other and their order matters. The
 * last two tests need none of this: they feed JSON straight to the identity and body functions.
 */
#include "commands/context/context.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "config/paths.hpp"
#include "config/personal_store.hpp"
#include "config/settings.hpp"
#include "core/json.hpp"
#include "support/command_runner.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands::context {
namespace {

namespace fs = std::filesystem;
namespace store = ::tolvek::config::personal_store;
using core::Value;
using testing::CommandRun;

// Each test gets a new fixture, so nothing in the store, the configuration or the repository
// carries over between tests.
class ContextCommands : public ::testing::Test {
 protected:
  ContextCommands() {
    // A key or address from the caller's environment must not reach the commands; the sign-in
    // state is meant to come from what the test saves.
    env_.unset("TOLVEK_API_KEY");
    env_.unset("TOLVEK_API_URL");
  }
  CommandRun context(const std::vector<std::string>& args) { return testing::run_group(context_command(), args); }
  // Signing in means saving an address and a key in the configuration; saving an empty object
  // later signs out again.
  void sign_in(const std::string& api_url) const {
    config::save_config(Value{{"api_url", api_url}, {"api_key", "secret-key"}});
  }

  testing::ScopedEnv env_;
  testing::TempHome home_;
  testing::GitRepo repo_;
  // Declared after repo_ because its initialiser uses repo_.path(); members are built in
  // declaration order and destroyed in reverse.
  testing::ScopedCwd cwd_{repo_.path()};
};

// ---- show ----

TEST_F(ContextCommands, ShowPrintsTheCachedGuidanceAsPlainText) {
  CommandRun missing = context({"show"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "No agent context cached. Run 'tolvek sync' first.\n");
  EXPECT_EQ(missing.err, "");

  struct Case {
    const char* text;
    const char* printed;
  };
  // The first case is whitespace only, which prints the notice. The second loses its outer blank
  // lines but keeps the inner one, and the [bold] tags come out literally because the guidance is
  // printed plain.
  for (const Case& c : {Case{"  \n\n \n", "Agent context is empty.\n"},
                        Case{"\n\n# Guide [bold]x[/bold]\n\nline\n\n\n", "# Guide [bold]x[/bold]\n\nline\n"}}) {
    repo_.write(".tolvek/.platform/instructions.md", c.text);
    CommandRun run = context({"show"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, c.printed);
  }
}

// ---- status ----

TEST_F(ContextCommands, StatusReportsLocalModeWithTheCounts) {
  CommandRun text = context({"status"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, "mode: local\npersonal: 0 rules \u00b7 0 memories \u00b7 0 skills\n");

  // Two memories are saved and one is archived by its key "old", the lower-case form of its name.
  // With the extra doc file ignored, the expected counts are 1 rule, 1 memory and 0 skills.
  store::add_personal_rule({.rule_type = "principle", .name = "Keep it small"});
  store::save_personal_memory({.name = "Deploys", .content = "Friday freeze", .source_tool = "test"});
  store::save_personal_memory({.name = "Old", .content = "gone", .source_tool = "test"});
  store::set_personal_memory_archived("old", true);
  testing::write_raw(store::docs_dir() / "guide.md", "not counted");
  CommandRun json = context({"status", "--json"});
  // Compares the whole line, so a change in the field order or in the null `connected` entry fails
  // here too.
  EXPECT_EQ(json.out,
            "{\"v\":1,\"data\":{\"mode\":\"local\",\"personal_counts\":{\"rules\":1,\"memories\":1,\"skills\":0},"
            "\"connected\":null}}\n");
}

TEST_F(ContextCommands, StatusIsConnectedAfterAnImportWhileSignedIn) {
  // Writes the metadata as a finished import would, without running one. The mode must stay local
  // until a key is saved as well.
  store::write_meta("connected", "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(core::parse_json(context({"status", "--json"}).out)["data"]["mode"], "local");  // no credential

  sign_in("http://127.0.0.1:9");
  Value data = core::parse_json(context({"status", "--json"}).out)["data"];
  EXPECT_EQ(data["mode"], "connected");
  EXPECT_EQ(data["connected"], core::parse_json(R"({"team":null,"tier":null})"));
}

TEST_F(ContextCommands, StatusIsConnectedWhenSignedInWithALinkedProject) {
  sign_in("http://127.0.0.1:9");
  testing::write_raw(paths::local_config(repo_.path()), "project_id: 7\n");
  // "mode: connected" with its newline is 16 characters, so this compares exactly the first line.
  // No import metadata is written here: the mode comes from the linked project.
  EXPECT_EQ(context({"status"}).out.substr(0, 16), "mode: connected\n");
}

// ---- import-personal ----

// The signed-in user's personal team: remembers what it is sent, and refuses a chosen upload.
class PersonalTeam {
 public:
  Value rules = Value::array(), memories = Value::array(), skills = Value::array();
  // With -1 nothing is refused, since the upload counter starts at 0 and goes up.
  int refuse_upload = -1;  // the index (0-based, over all uploads) to refuse
  int uploads = 0;
  // Counts reads and uploads alike, so an unchanged number shows that a command did not contact
  // the team at all.
  int requests = 0;
  std::string url() const { return server_.url(); }

 private:
  // Serves reading and uploading of one item kind on the same path. The member pointer is followed
  // when a request arrives, so items that a test adds beforehand, or an earlier run uploaded, show
  // up in the next read.
  void list(const char* path, Value PersonalTeam::*items, const char* key, httplib::Server& server) {
    server.Get(path, [this, items, key](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads and share the arrays and counters, so each one takes
      // the lock first.
      std::lock_guard lock(mutex_);
      ++requests;
      EXPECT_EQ(req.get_param_value("scope"), "team");
      res.set_content(core::dump_json(Value{{key, this->*items}}), "application/json");
    });
    server.Post(path, [this, items](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++requests;
      // The counter goes up for a refused upload too. With refuse_upload at 1 the second upload
      // fails, and a later run continues at index 2, so it is not refused again.
      if (uploads++ == refuse_upload) {
        res.status = 500;
        res.set_content(R"({"detail":"storage unavailable"})", "application/json");
        // Leaves before the item is stored, so a refused upload does not appear in the team's
        // list.
        return;
      }
      (this->*items).push_back(core::parse_json(req.body));
      res.set_content(req.body, "application/json");
    });
  }
  // The mutex and the arrays are declared before the server, so the server is destroyed first and
  // its handlers cannot outlive what they use.
  std::mutex mutex_;
  testing::LoopbackServer server_{[this](httplib::Server& server) {
    list("/api/agent/rules", &PersonalTeam::rules, "rules", server);
    list("/api/agent/memories", &PersonalTeam::memories, "memories", server);
    list("/api/agent/skills", &PersonalTeam::skills, "skills", server);
  }};
};

// Of 3 rules, 2 memories and 1 skill, the deprecated rule and the archived memory are not
// importable. That leaves 2 rules, 1 memory and 1 skill, sent in that order.
void fill_personal_store() {
  store::add_personal_rule({.rule_type = "principle", .name = "Keep it small"});
  store::add_personal_rule({.rule_type = "adr", .name = "Use Postgres", .rationale = std::string("boring")});
  store::add_personal_rule({.rule_type = "principle", .name = "Old way", .status = "deprecated"});
  store::save_personal_memory({.name = "Deploys", .content = "Friday freeze", .source_tool = "test"});
  store::save_personal_memory({.name = "Archived", .content = "gone", .source_tool = "test"});
  store::set_personal_memory_archived("archived", true);
  store::save_personal_skill({.name = "Review", .content = "Check the diff"});
}

TEST_F(ContextCommands, ImportNeedsASignedInUser) {
  CommandRun run = context({"import-personal"});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("scope 'team' requires a signed-in, user-scoped credential"), std::string::npos) << run.err;
  // A failed sign-in check must leave no marker, or a later import would be skipped.
  EXPECT_EQ(store::read_meta()["imported_at"], nullptr);
}

TEST_F(ContextCommands, ImportUploadsWhatTheTeamLacksOnce) {
  PersonalTeam team;
  // Already in the team: the same rule name in other letter case, and the skill by its context type.
  team.rules.push_back(Value{{"type", "principle"}, {"name", "  KEEP it small "}});
  // The seeded rule gives its type under "type" and the seeded skill has no slug, so both matches
  // depend on the fallbacks in the team identities.
  team.skills.push_back(Value{{"contextType", "skill:review"}});
  sign_in(team.url());
  fill_personal_store();

  CommandRun first = context({"import-personal"});
  ASSERT_EQ(first.code, 0) << first.err;
  // The importable set is 2 rules, 1 memory and 1 skill; the team already holds one of the rules
  // and the skill, which leaves 1, 1 and 0.
  EXPECT_EQ(first.out, "Imported personal context: 1 rules, 1 memories, 0 skills\n");
  ASSERT_EQ(team.rules.size(), 2u);
  // The empty description and the empty "appliesAt" list are sent as they are, while fields
  // without a value are absent. The scope fields are added to the body on upload.
  EXPECT_EQ(team.rules[1], core::parse_json(R"({"scope":"team","scope_id":null,"ruleType":"adr","name":"Use Postgres",
      "description":"","rationale":"boring","status":"active","appliesAt":[]})"));
  ASSERT_EQ(team.memories.size(), 1u);
  EXPECT_EQ(team.memories[0]["key"], "deploys");
  EXPECT_EQ(team.memories[0]["content"], "Friday freeze");
  const Value meta = store::read_meta();
  EXPECT_EQ(meta["mode"], "connected");
  EXPECT_TRUE(meta["imported_at"].is_string());

  // A second run reports the earlier import and asks the platform nothing, even signed out.
  const int requests = team.requests;
  // Signing out first shows that the marker is checked before any credential is needed.
  config::save_config(Value::object());
  CommandRun again = context({"import-personal"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "Personal context was already imported.\n");
  CommandRun again_json = context({"import-personal", "--json"});
  Value data = core::parse_json(again_json.out)["data"];
  EXPECT_EQ(data, (Value{{"primitive", "personal-store"},
                         {"operation", "skipped"},
                         {"item",
                          {{"status", "already-imported"},
                           {"imported_at", meta["imported_at"]},
                           {"rules", 0},
                           {"memories", 0},
                           {"skills", 0}}}}));
  EXPECT_EQ(team.requests, requests);
}

TEST_F(ContextCommands, ImportRefusedPartWayIsFinishedByTheNextRun) {
  PersonalTeam team;
  // Uploads are counted from 0 and rules go first, so the first rule is stored and the memory and
  // the skill are never tried in this run.
  team.refuse_upload = 1;  // the second rule
  sign_in(team.url());
  fill_personal_store();

  CommandRun stopped = context({"import-personal"});
  EXPECT_EQ(stopped.code, 1);
  EXPECT_NE(stopped.err.find("Import stopped: "), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.err.find("storage unavailable"), std::string::npos) << stopped.err;
  // Pending 2, 1, 1 less done 1, 0, 0 leaves 1, 1, 1. This summary goes to stdout, the error
  // itself to stderr.
  EXPECT_NE(stopped.out.find("Imported: 1 rules, 0 memories, 0 skills; not imported: 1 rules, 1 memories, 1 skills."),
            std::string::npos)
      << stopped.out;
  EXPECT_EQ(store::read_meta()["imported_at"], nullptr);
  EXPECT_EQ(team.rules.size(), 1u);

  CommandRun finished = context({"import-personal", "--json"});
  ASSERT_EQ(finished.code, 0) << finished.err;
  Value item = core::parse_json(finished.out)["data"]["item"];
  EXPECT_EQ(item["status"], "imported");
  // The counts cover this run alone: the first rule is already in the team, so 1 rule is reported
  // although the team then holds 2.
  EXPECT_EQ(item["rules"], 1);
  EXPECT_EQ(item["memories"], 1);
  EXPECT_EQ(item["skills"], 1);
  EXPECT_EQ(team.rules.size(), 2u);
  EXPECT_EQ(team.skills[0]["slug"], "review");
  EXPECT_EQ(team.skills[0]["name"], "Review");
  // The reported time and the stored marker must be the same value.
  EXPECT_EQ(store::read_meta()["imported_at"], item["imported_at"]);
}

TEST(ContextImportIdentities, RecogniseTeamItems) {
  struct Case {
    const char* team;
    const char* local;
    bool same;
  };
  // In order: spaces and letter case in names are ignored, an empty "ruleType" falls back to
  // "type", the letter case of the type counts, and two rules without a type still match.
  const std::vector<Case> rules = {
      {R"({"ruleType":"adr","name":" Use PG "})", R"({"ruleType":"adr","name":"use pg"})", true},
      {R"({"ruleType":"","type":"adr","name":"x"})", R"({"ruleType":"adr","name":"x"})", true},
      {R"({"ruleType":"ADR","name":"x"})", R"({"ruleType":"adr","name":"x"})", false},
      {R"({"name":"x"})", R"({"name":"x"})", true},
  };
  for (const Case& c : rules) {
    EXPECT_EQ(
        detail::team_rule_identity(core::parse_json(c.team)) == detail::local_rule_identity(core::parse_json(c.local)),
        c.same)
        << c.team;
  }
  EXPECT_EQ(detail::team_skill_identity(core::parse_json(R"({"slug":"","contextType":"skill:a"})")), "a");
  EXPECT_EQ(detail::team_skill_identity(core::parse_json(R"({"slug":"b","contextType":"skill:a"})")), "b");
  // One prefix is removed, so a skill whose own name begins with "skill:" keeps that part.
  EXPECT_EQ(detail::local_skill_identity(core::parse_json(R"({"contextType":"skill:skill:c"})")), "skill:c");
}

TEST(ContextImportBodies, CarryOnlyPresentFields) {
  // The dumped text also fixes the order of the keys. "slug" and "source" are not on the copied
  // list, the null fields are dropped, and the empty description stays.
  EXPECT_EQ(
      core::dump_json(detail::rule_body(core::parse_json(
          R"({"slug":"s","ruleType":"process","name":"N","description":"","status":"active","rationale":null,
                    "source":"personal","commandPattern":"git push","enforcement":null,"appliesAt":["pre_push"]})"))),
      R"({"ruleType":"process","name":"N","description":"","status":"active","commandPattern":"git push","appliesAt":["pre_push"]})");
  // An empty name falls back to the slug, a missing description becomes an empty string, and the
  // null "triggers" is left out.
  EXPECT_EQ(
      core::dump_json(detail::skill_body(core::parse_json(
          R"({"contextType":"skill:lint","content":"C","metadata":{"name":"","category":"skill","triggers":null}})"))),
      R"({"slug":"lint","name":"lint","description":"","content":"C","category":"skill"})");
  EXPECT_EQ(core::dump_json(detail::memory_payload(core::parse_json(R"({"contextType":"memory:k"})"))),
            R"({"key":"k","content":"","metadata":{}})");
}

}  // namespace
}  // namespace tolvek::commands::context
