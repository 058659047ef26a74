/*
 * Runs the `spec` command group inside a temporary git repository and checks exit codes, printed
 * text and the files left on disk. Command tests go through the fixture's spec(), while the
 * migration and the state-document reader are called directly. Tests that need the platform start
 * a loopback server, save its address and a key with sign_in() and write a project id with link();
 * which of these steps a test has done decides the error it expects. The JSON tests also count
 * requests, to pin down when the cache answers and when the platform is asked.
 */
#include "commands/spec/spec.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "config/paths.hpp"
#include "config/settings.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "openspec/templates.hpp"
#include "support/command_runner.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands::spec {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::CommandRun;

// Members are built in declaration order and destroyed in reverse. cwd_ takes its path from repo_,
// so it must stay declared after it.
class SpecCommands : public ::testing::Test {
 protected:
  // Clears both variables so that a key or address from the developer's shell cannot stand in for
  // the saved configuration; the tests that expect a missing key would otherwise depend on the
  // machine.
  SpecCommands() {
    env_.unset("TOLVEK_API_KEY");
    env_.unset("TOLVEK_API_URL");
  }
  CommandRun spec(const std::vector<std::string>& args) { return testing::run_group(spec_command(), args); }
  // The id must stay 7, because the SpecPlatform routes are registered under projects/7.
  void link() const { testing::write_raw(paths::local_config(repo_.path()), "project_id: 7\n"); }
  void sign_in(const std::string& api_url) const {
    config::save_config(Value{{"api_url", api_url}, {"api_key", "secret-key"}});
  }
  const fs::path& root() const { return repo_.path(); }

  testing::ScopedEnv env_;
  testing::TempHome home_;
  testing::GitRepo repo_;
  testing::ScopedCwd cwd_{repo_.path()};
};

// ---- spec new ----

TEST_F(SpecCommands, NewWritesEveryTemplateIntoTheChangeSpec) {
  CommandRun run = spec({"new", "add-payments"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string dir = ".tolvek/changes/add-payments/";
  EXPECT_EQ(testing::read_raw(root() / (dir + "proposal.md")), openspec::PROPOSAL_TEMPLATE);
  // A fresh repository has no cached state document, so the design comes from the template without
  // context.
  EXPECT_EQ(testing::read_raw(root() / (dir + "design.md")), openspec::DESIGN_TEMPLATE_NO_CONTEXT);
  EXPECT_EQ(testing::read_raw(root() / (dir + "tasks.md")), openspec::TASKS_TEMPLATE);
  for (const auto& [type, text] : openspec::TECHNICAL_DELTA_TEMPLATES) {
    EXPECT_EQ(testing::read_raw(root() / (dir + "deltas/" + std::string(type) + ".md")), text) << type;
  }
  const std::string capability = testing::read_raw(root() / (dir + "deltas/add-payments.md"));
  // The capability delta is the one template with a placeholder to fill: the slug becomes the
  // domain, and no {domain} may be left over.
  EXPECT_EQ(capability.find("{domain}"), std::string::npos);
  EXPECT_NE(capability.find("add-payments"), std::string::npos);

  EXPECT_TRUE(run.out.starts_with("✓ Created change spec: .tolvek/changes/add-payments\n")) << run.out;
  EXPECT_NE(run.out.find("  deltas/add-payments.md — capabilities for this domain\n\n  Tip: delete deltas/<file>.md"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("capability domains beyond 'add-payments'.\n")) << run.out;
}

TEST_F(SpecCommands, NewSeedsTheDesignFromTheCachedState) {
  // Eighty characters is the longest description kept whole. The api entry has 81, so it is cut to
  // 80 and gets "...", while db has exactly 80 and stays as it is.
  const std::string eighty(80, 'd');
  repo_.write(".tolvek/.platform/tolvekstate.yaml",
              "architecture:\n"
              "  api:\n"
              "    type: service\n"
              "    description: " +
                  eighty +
                  "x\n"
                  "  note: just text\n"
                  "  db:\n"
                  "    description: " +
                  eighty +
                  "\n"
                  "  bare: {}\n");
  CommandRun run = spec({"new", "seeded"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The plain-text `note` entry is skipped because it is not a map. An element without a type is
  // listed as "unknown", and `bare`, which has no description either, still gets a line that ends
  // in a space after the colon.
  const std::string affected =
      "The following architecture elements may be affected:\n\n"
      "- **api** (service): " +
      eighty +
      "...\n"
      "- **db** (unknown): " +
      eighty +
      "\n"
      "- **bare** (unknown): ";
  EXPECT_EQ(testing::read_raw(root() / ".tolvek/changes/seeded/design.md"),
            core::replace_all(openspec::DESIGN_TEMPLATE, "{affected_elements}", affected));
  EXPECT_TRUE(run.out.ends_with("'seeded'.\n\nArchitectural context injected into design.md from cached state\n"))
      << run.out;
}

TEST_F(SpecCommands, AffectedElementsAreEmptyForUnusableStateDocuments) {
  // A missing description is accepted as blank in the seeding test above, but one that is present
  // as null or a number makes the result empty here, even beside a valid type.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"empty architecture", "architecture: {}\n"},
      {"only plain entries", "architecture:\n  a: text\n  b: 3\n"},
      {"null description", "architecture:\n  a: {type: service, description: null}\n"},
      {"number description", "architecture:\n  a: {description: 12}\n"},
      {"architecture not a map", "architecture: [a, b]\n"},
      {"top level list", "- a\n"},
      {"invalid yaml", "architecture: [\n"},
      {"empty document", ""},
  };
  for (const auto& [name, yaml] : cases) {
    repo_.write(".tolvek/.platform/tolvekstate.yaml", yaml);
    EXPECT_EQ(detail::get_affected_elements(root()), "") << name;
  }
  // The last case is no document at all, which must give the same empty text as a malformed one.
  fs::remove(root() / ".tolvek/.platform/tolvekstate.yaml");
  EXPECT_EQ(detail::get_affected_elements(root()), "");
}

// This slug is also the name of a technical template, so two deltas compete for architecture.md.
// The capability text must win, and the folder then holds as many files as there are technical
// templates instead of one more.
TEST_F(SpecCommands, NewWithASlugNamedLikeAnElementTypeKeepsTheCapabilityDelta) {
  ASSERT_EQ(spec({"new", "architecture"}).code, 0);
  const fs::path deltas = root() / ".tolvek/changes/architecture/deltas";
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(deltas)) ++files;
  EXPECT_EQ(files, openspec::TECHNICAL_DELTA_TEMPLATES.size());
  EXPECT_EQ(testing::read_raw(deltas / "architecture.md"),
            core::replace_all(openspec::CAPABILITY_DELTA_TEMPLATE, "{domain}", "architecture"));
}

TEST_F(SpecCommands, NewRefusesBadSlugsExistingSpecsAndLinkedFolders) {
  CommandRun bad = spec({"new", "Add_Payments"});
  // Exit code 2 means the argument itself was rejected, and 1 that a valid request failed. The
  // rejection must come before anything is created, even the changes folder.
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("FEATURE_SLUG must use lowercase letters, digits, hyphens, or underscores"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root() / ".tolvek/changes"));
  EXPECT_EQ(spec({"new", "../escape"}).code, 2);

  // An existing folder counts as taken even when it is empty, and the refusal must leave it empty.
  fs::create_directories(root() / ".tolvek/changes/taken");
  CommandRun taken = spec({"new", "taken"});
  EXPECT_EQ(taken.code, 1);
  EXPECT_NE(taken.err.find("Change spec already exists: .tolvek/changes/taken"), std::string::npos) << taken.err;
  EXPECT_TRUE(fs::is_empty(root() / ".tolvek/changes/taken"));

  // A cloned repository that plants .tolvek/changes as a link out of the workspace.
  testing::TempDir outside;
  // The real folder has to go first, since a symlink cannot be created over an existing path.
  fs::remove_all(root() / ".tolvek/changes");
  fs::create_directory_symlink(outside.path(), root() / ".tolvek/changes");
  CommandRun linked = spec({"new", "elsewhere"});
  EXPECT_EQ(linked.code, 1);
  // The exit code alone would not show a partial write, so the link's target is checked to have
  // received nothing.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(SpecCommands, NewOutsideARepositoryFailsButSlugCheckComesFirst) {
  testing::TempDir plain;
  testing::ScopedCwd cwd(plain.path());
  // The two exit codes reveal the order of the checks: with no repository around, a bad slug still
  // gives 2, and only a valid one reaches the repository check and gives 1.
  EXPECT_EQ(spec({"new", "BAD"}).code, 2);
  CommandRun run = spec({"new", "fine"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("Not inside a git repository"), std::string::npos) << run.err;
}

// ---- the specs-to-deltas migration ----

TEST_F(SpecCommands, MigrationRenamesLegacyFoldersAndCountsTheRest) {
  // A repository without a changes folder is a normal case that returns zero counts.
  EXPECT_EQ(auto_migrate_specs_to_deltas(root()),
            core::parse_json(R"({"upgraded":0,"skipped_already":0,"skipped_conflict":0})"));

  const fs::path changes = root() / ".tolvek/changes";
  // One entry per case: a-legacy is renamed, b-current is already done and c-both is a conflict,
  // which gives the counts 1, 1 and 1. d-neither, the .archive folder and the loose file are
  // counted nowhere.
  repo_.write(".tolvek/changes/a-legacy/specs/auth.md", "legacy\n");
  repo_.write(".tolvek/changes/b-current/deltas/auth.md", "current\n");
  repo_.write(".tolvek/changes/c-both/specs/x.md", "old\n");
  repo_.write(".tolvek/changes/c-both/deltas/x.md", "new\n");
  repo_.write(".tolvek/changes/d-neither/proposal.md", "p\n");
  repo_.write(".tolvek/changes/.archive/specs/old.md", "archived\n");
  repo_.write(".tolvek/changes/loose-file", "x\n");

  std::string out, err;
  // The migration is called directly here, so its output is captured by hand. The capture must be
  // ended with null pointers before `out` and `err` go out of scope, or later output would be
  // written through dangling pointers.
  display::capture_output(&out, &err);
  Value first = auto_migrate_specs_to_deltas(root());
  display::capture_output(nullptr, nullptr);
  EXPECT_EQ(first, core::parse_json(R"({"upgraded":1,"skipped_already":1,"skipped_conflict":1})"));
  EXPECT_EQ(out, "  auto-migrated a-legacy/specs → deltas\n");
  EXPECT_NE(err.find("c-both: both specs/ and deltas/ exist — manual merge required (keep the authoritative content "
                     "in deltas/ and remove the legacy specs/ folder)"),
            std::string::npos)
      << err;
  EXPECT_EQ(testing::read_raw(changes / "a-legacy/deltas/auth.md"), "legacy\n");
  EXPECT_FALSE(fs::exists(changes / "a-legacy/specs"));
  EXPECT_TRUE(fs::exists(changes / ".archive/specs/old.md"));

  display::capture_output(&out, &err);
  Value second = auto_migrate_specs_to_deltas(root());
  display::capture_output(nullptr, nullptr);
  // Running again is harmless: a-legacy now has only deltas/, so it joins b-current and the count
  // rises from 1 to 2, while the conflict is reported again until someone merges it.
  EXPECT_EQ(second, core::parse_json(R"({"upgraded":0,"skipped_already":2,"skipped_conflict":1})"));
}

TEST_F(SpecCommands, MigrationLeavesLinkedChangeSpecsAlone) {
  testing::TempDir outside;
  // The link's target holds a specs/ folder, so following the link would count one upgrade and
  // rename a folder outside the repository. All counts must stay zero.
  testing::write_raw(outside.path() / "specs/x.md", "theirs\n");
  fs::create_directories(root() / ".tolvek/changes");
  fs::create_directory_symlink(outside.path(), root() / ".tolvek/changes/planted");
  std::string out, err;
  display::capture_output(&out, &err);
  Value result = auto_migrate_specs_to_deltas(root());
  display::capture_output(nullptr, nullptr);
  EXPECT_EQ(result, core::parse_json(R"({"upgraded":0,"skipped_already":0,"skipped_conflict":0})"));
  EXPECT_TRUE(fs::exists(outside.path() / "specs/x.md"));
}

// ---- spec show: the human views ----

// A loopback platform serving one project's specs; counts the requests it answers.
class SpecPlatform {
 public:
  // The handlers read `batch` and `status` at request time, so a test can change the answer
  // between two commands. Both are plain members and must not be changed while a request is
  // running.
  std::string batch = R"({"specs":[{"domain":"auth","content":"# Auth [b]spec[/b]","updated_at":"2026-01-02"}],
                          "canonical_docs":[{"name":"architecture","content":"# Arch","updated_at":"2026-01-03"}]})";
  // Applies to the batch route only; the single-domain route does not use it.
  int status = 200;
  // Atomic because the server's handlers run on other threads than the test that reads it.
  std::atomic<int> requests{0};
  std::string url() const { return server_.url(); }

 private:
  // Declared last so that the members its handlers use exist before the server starts and are
  // destroyed only after it.
  testing::LoopbackServer server_{[this](httplib::Server& server) {
    server.Get("/api/agent/projects/7/specs", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = status;
      res.set_content(batch, "application/json");
    });
    server.Get(R"(/api/agent/projects/7/specs/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      std::string domain = req.matches[1];
      // Domains other than auth get a successful answer with empty content, which the human view
      // must report as a missing spec.
      res.set_content(domain == "auth" ? R"({"content":"# Auth [b]spec[/b]"})" : R"({"content":""})",
                      "application/json");
    });
  }};
};

// Adds one requirement at a time and expects the message for the next one missing: address and
// key, then the key alone, then the project. With all of them in place, the request itself fails
// because this test starts no server.
TEST_F(SpecCommands, HumanViewsNeedAKeyAndAProject) {
  CommandRun nothing = spec({"show"});
  EXPECT_EQ(nothing.code, 1);
  EXPECT_NE(nothing.err.find("No API key and no platform address are configured"), std::string::npos) << nothing.err;
  config::save_config(Value{{"api_url", "http://127.0.0.1:9"}});
  CommandRun no_key = spec({"show"});
  EXPECT_EQ(no_key.code, 1);
  EXPECT_NE(no_key.err.find("No API key found — run tolvek setup or set TOLVEK_API_KEY"), std::string::npos);
  sign_in("http://127.0.0.1:9");
  CommandRun no_project = spec({"show", "auth"});
  EXPECT_EQ(no_project.code, 1);
  EXPECT_NE(no_project.err.find("No project linked — run tolvek setup project <pid>"), std::string::npos);
  link();
  CommandRun down = spec({"show"});
  EXPECT_EQ(down.code, 1);
  EXPECT_NE(down.err.find("Failed to fetch specs: "), std::string::npos) << down.err;
}

TEST_F(SpecCommands, HumanViewsAskThePlatform) {
  SpecPlatform platform;
  // The entry has no "domain", so the index must fall back to "unknown" and still count it.
  platform.batch = R"({"specs":[{"updated_at":"2026-01-02"}]})";
  sign_in(platform.url());
  link();
  CommandRun index = spec({"show"});
  ASSERT_EQ(index.code, 0) << index.err;
  EXPECT_NE(
      index.out.find(
          "  Domain Specs  (1 domains)\n\n    unknown  2026-01-02\n\n  tolvek spec show <domain> to view full spec"),
      std::string::npos)
      << index.out;

  CommandRun one = spec({"show", "auth"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, "\n# Auth [b]spec[/b]\n");  // the platform's text, never read as markup

  CommandRun missing = spec({"show", "billing"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("No spec found for domain: billing"), std::string::npos);

  // An empty index is a success with a hint and exit code 0, unlike a named domain that is
  // missing, which exits with 1.
  platform.batch = R"({"specs":[]})";
  CommandRun empty = spec({"show"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_NE(empty.out.find("No domain specs found. Run an analysis to generate initial specs."), std::string::npos);
}

// ---- spec show --json and spec list --json: polled by the desktop app ----

Value data_of(const CommandRun& run) {
  // EXPECT is used because ASSERT macros need a function that returns void. The first newline must
  // be the last character, so the whole envelope is on one line.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  Value envelope = core::parse_json(run.out);
  EXPECT_EQ(envelope["v"], 1);
  return envelope["data"];
}

TEST_F(SpecCommands, JsonViewsReadAFilledCacheWithoutThePlatform) {
  SpecPlatform platform;
  sign_in(platform.url());
  // link() is left out on purpose: a filled cache must be enough without a project.
  repo_.write(
      ".tolvek/.platform/specs.json",
      R"({"specs":[{"domain":"billing","content":"B","updated_at":null},{"domain":"auth","content":"","updated_at":"t"}]})");
  CommandRun shown = spec({"show", "--json"});
  CommandRun listed = spec({"list", "--json"});
  EXPECT_EQ(shown.out, listed.out);
  // The specs keep the cache's order, billing before auth, and a null updated_at stays null. The
  // contents are left out of the index.
  EXPECT_EQ(data_of(shown), core::parse_json(R"({"available":true,"specs":[{"domain":"billing","updated_at":null},
                                                 {"domain":"auth","updated_at":"t"}],"reason":null})"));
  // Cached empty content still counts as available, whereas the human view treats empty content
  // from the platform as no spec.
  EXPECT_EQ(data_of(spec({"show", "auth", "--json"})),
            core::parse_json(R"({"available":true,"domain":"auth","content":"","updated_at":"t","reason":null})"));
  EXPECT_EQ(platform.requests, 0);
}

TEST_F(SpecCommands, JsonViewsFillAnEmptyCacheOnce) {
  SpecPlatform platform;
  sign_in(platform.url());
  EXPECT_EQ(data_of(spec({"show", "--json"})),
            core::parse_json(R"({"available":false,"specs":[],"reason":"no_project"})"));
  EXPECT_EQ(platform.requests, 0);  // no project: nothing to ask for

  link();
  EXPECT_EQ(
      data_of(spec({"show", "--json"})),
      core::parse_json(R"({"available":true,"specs":[{"domain":"auth","updated_at":"2026-01-02"}],"reason":null})"));
  // One batch request fills the cache for all domains, so the following lookup of auth must leave
  // the count at 1.
  EXPECT_EQ(platform.requests, 1);
  EXPECT_EQ(data_of(spec({"show", "auth", "--json"}))["content"], "# Auth [b]spec[/b]");
  EXPECT_EQ(platform.requests, 1);

  // A domain the batch does not hold: one fill, then "not_found" with a key, "not_synced" without.
  EXPECT_EQ(data_of(spec({"show", "billing", "--json"})),
            core::parse_json(
                R"({"available":false,"domain":"billing","content":null,"updated_at":null,"reason":"not_found"})"));
  EXPECT_EQ(platform.requests, 2);
  // Saves the address without a key, so the platform can no longer be asked and a domain absent
  // from the cache is "not_synced".
  config::save_config(Value{{"api_url", platform.url()}});
  EXPECT_EQ(data_of(spec({"show", "billing", "--json"}))["reason"], "not_synced");
}

TEST_F(SpecCommands, JsonViewsDegradeAndBackOffWhileThePlatformFails) {
  SpecPlatform platform;
  platform.status = 503;
  sign_in(platform.url());
  link();
  EXPECT_EQ(data_of(spec({"list", "--json"})),
            core::parse_json(R"({"available":false,"specs":[],"reason":"not_synced"})"));
  EXPECT_EQ(platform.requests, 1);
  // Polled again while failing: answered from the failure marker, the platform is not asked.
  EXPECT_EQ(data_of(spec({"show", "--json"}))["reason"], "not_synced");
  // With a key saved, a named domain is "not_found" even though the index reports "not_synced" for
  // the same failure.
  EXPECT_EQ(data_of(spec({"show", "auth", "--json"}))["reason"], "not_found");
  EXPECT_EQ(platform.requests, 1);

  // The marker is a hint: once lost, the platform is asked again.
  platform.status = 200;
  fs::remove(root() / ".tolvek/.platform/.specs-fetch-failed");
  EXPECT_EQ(data_of(spec({"show", "--json"}))["available"], true);
  EXPECT_EQ(platform.requests, 2);
}

TEST_F(SpecCommands, JsonViewsNeedARepository) {
  testing::TempDir plain;
  testing::ScopedCwd cwd(plain.path());
  CommandRun run = spec({"show", "--json"});
  EXPECT_EQ(run.code, 1);
  // Without a repository there is no envelope at all, so a polling reader must check the exit code
  // before parsing.
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace tolvek::commands::spec
