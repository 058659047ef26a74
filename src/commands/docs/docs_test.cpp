/*
 * Covers `docs show` in two layers. The first three tests call the detail functions directly with
 * text, folders and JSON lists; the others run the whole command through a fixture that owns a
 * temporary home, a git repository and the working directory. Personal docs are written to the
 * personal store and synced ones below .tolvek/.platform/docs, so one slug can exist in both.
 * Canonical documents come from a loopback platform whose request counter shows whether an answer
 * was fetched or read from .tolvek/docs.
 */
#include "commands/docs/docs.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "config/paths.hpp"
#include "config/personal_store.hpp"
#include "config/settings.hpp"
#include "core/json.hpp"
#include "support/command_runner.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands::docs {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::CommandRun;

// Every case checks metadata and body together, because they succeed or fail as a pair. Accepted
// front matter gives a trimmed body ("\n\n# Calling\n" becomes "# Calling"), while rejected or
// absent front matter gives an empty map and the whole input with its whitespace untouched.
TEST(DocsFrontMatter, SplitsLikeTheSynchronisationWritesIt) {
  struct Case {
    const char* name;
    std::string text;
    const char* metadata;
    std::string body;
  };
  // The opening marker has to be the very first bytes, so a byte-order mark or blank line before
  // it turns everything into body. A closing marker must stand on its own line, which is why
  // "x---y" stays inside the description. A key without a value is kept as null, not dropped.
  const std::vector<Case> cases = {
      {"name and description", "---\nname: API guide\ndescription: How to call the API\n---\n\n# Calling\n",
       R"({"name":"API guide","description":"How to call the API"})", "# Calling"},
      {"no front matter kept untrimmed", "  # Title\n\n", "{}", "  # Title\n\n"},
      {"empty front matter", "---\n---\nword\n", "{}", "word"},
      {"byte-order mark first", "\xEF\xBB\xBF---\nname: x\n---\nbody", "{}", "\xEF\xBB\xBF---\nname: x\n---\nbody"},
      {"blank line first", "\n---\nname: x\n---\nbody", "{}", "\n---\nname: x\n---\nbody"},
      {"unclosed", "---\nname: x\nbody\n", "{}", "---\nname: x\nbody\n"},
      {"malformed yaml", "---\nname: [x\n---\nbody\n", "{}", "---\nname: [x\n---\nbody\n"},
      {"marker inside a value", "---\nname: a\ndescription: x---y\n---\nrest\n",
       R"({"name":"a","description":"x---y"})", "rest"},
      {"name without value", "---\nname:\n---\nb\n", R"({"name":null})", "b"},
      {"not a map", "---\n- a\n---\nb\n", "{}", "---\n- a\n---\nb\n"},
  };
  for (const Case& c : cases) {
    auto [metadata, body] = detail::parse_doc_md(c.text);
    EXPECT_EQ(metadata, core::parse_json(c.metadata)) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
  }
}

TEST(DocsCacheReader, ReadsMarkdownFilesInPathOrder) {
  testing::TempDir cache;
  EXPECT_FALSE(detail::read_docs_from_cache(cache.path()));
  fs::create_directories(cache.path() / "docs");
  // The folder now exists but holds no .md file, which must read the same as a missing folder.
  cache.write("docs/notes.txt", "x");
  EXPECT_FALSE(detail::read_docs_from_cache(cache.path()));  // never an empty list

  cache.write("docs/b.md", "B");
  // Written after b.md so that the expected order can only come from sorting by path. Its slug
  // stays "a" although its name is "Alpha", and the unknown key `extra` must not reach the
  // metadata.
  cache.write("docs/a.md", "---\nname: Alpha\nextra: dropped\n---\nA body\n");
  cache.write("docs/c.md", "C");
  // A Markdown file one level down checks that subfolders are not searched.
  cache.write("docs/sub/d.md", "D");
  testing::TempDir outside;
  outside.write("secret.md", "not for agents");
  // The link has a matching .md name and a readable target, so its absence from the result can
  // only be due to its being a link.
  fs::create_symlink(outside.path() / "secret.md", cache.path() / "docs/linked.md");

  auto docs = detail::read_docs_from_cache(cache.path());
  ASSERT_TRUE(docs);
  EXPECT_EQ(*docs, core::parse_json(R"([
      {"contextType":"doc:a","content":"A body","metadata":{"name":"Alpha","description":""}},
      {"contextType":"doc:b","content":"B","metadata":{"name":"b","description":""}},
      {"contextType":"doc:c","content":"C","metadata":{"name":"c","description":""}}])"));
}

TEST(DocsLookup, FirstMatchBySlugOrMetadataName) {
  // The first item matches "target" by metadata name and the second by slug; list order decides,
  // not the kind of match. Looking up "other" has to walk past an item with null metadata and no
  // contextType.
  const Value docs = core::parse_json(R"([
      {"contextType":"doc:first","metadata":{"name":"target"}},
      {"contextType":"doc:target","metadata":{}},
      {"metadata":null},
      {"contextType":"doc:other"}])");
  EXPECT_EQ((*detail::find_doc_by_slug(docs, "target"))["contextType"], "doc:first");
  EXPECT_EQ((*detail::find_doc_by_slug(docs, "other"))["contextType"], "doc:other");
  // Matching is case-sensitive.
  EXPECT_FALSE(detail::find_doc_by_slug(docs, "Target"));
}

// Members are built in declaration order, and cwd_ needs the path of repo_, so it has to stay
// below it. Destruction runs in reverse, so the working directory guard goes before the repository
// does.
class DocsShow : public ::testing::Test {
 protected:
  DocsShow() {
    // A key or address set in the surrounding shell must not reach the command, since the tests
    // supply their own through the saved configuration.
    env_.unset("TOLVEK_API_KEY");
    env_.unset("TOLVEK_API_URL");
  }
  CommandRun docs(const std::vector<std::string>& args) { return testing::run_group(docs_command(), args); }
  void personal_doc(const std::string& slug, const std::string& text) const {
    testing::write_raw(config::personal_store::docs_dir() / (slug + ".md"), text);
  }
  void synced_doc(const std::string& slug, const std::string& text) const {
    repo_.write(".tolvek/.platform/docs/" + slug + ".md", text);
  }
  // Runs the project-scoped form and returns the envelope's "data". Exit code 0 is expected even
  // for an unavailable document, which is told by "available" and "reason" instead. EXPECT is used
  // because ASSERT macros cannot return from a function that yields a value.
  Value canonical(const std::string& name) {
    CommandRun run = docs({"show", name, "--project", "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    return core::parse_json(run.out)["data"];
  }

  testing::ScopedEnv env_;
  testing::TempHome home_;
  testing::GitRepo repo_;
  testing::ScopedCwd cwd_{repo_.path()};
};

TEST_F(DocsShow, MergesPersonalAndSyncedDocs) {
  personal_doc("style", "---\nname: Style\ndescription: House style\n---\nPersonal style\n");
  personal_doc("mine", "Only mine");
  // Shares its slug with a personal doc and has no description, so the listing shows whether the
  // synced item replaces the personal one whole. It does: the description comes out empty, not
  // "House style".
  synced_doc("style", "---\nname: Team style\n---\nSynced style caf\u00e9\n");

  CommandRun listed = docs({"show", "--json"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(
      listed.out,
      "{\"items\": [{\"contextType\": \"doc:mine\", \"content\": \"Only mine\", \"source\": \"personal\", "
      "\"metadata\": {\"name\": \"mine\", \"description\": \"\"}}, {\"contextType\": \"doc:style\", "
      "\"content\": \"Synced style caf\\u00e9\", \"metadata\": {\"name\": \"Team style\", \"description\": \"\"}}]}\n");

  CommandRun one = docs({"show", "style"});
  EXPECT_EQ(one.out, "Synced style caf\u00e9\n");
  // With --json a single doc is still wrapped in "items", so callers read one shape for both
  // forms.
  CommandRun by_name = docs({"show", "mine", "--json"});
  EXPECT_EQ(core::parse_json(by_name.out)["items"][0]["source"], "personal");

  CommandRun human = docs({"show"});
  EXPECT_NE(human.out.find("  mine (mine)\n  Team style (style)"), std::string::npos) << human.out;

  // Outside the repository only the personal docs are shown.
  testing::TempDir plain;
  // This inner guard shadows the fixture's directory until the test ends; the same slug now finds
  // the personal text, since there is no repository to read synced docs from.
  testing::ScopedCwd cwd(plain.path());
  EXPECT_EQ(docs({"show", "style"}).out, "Personal style\n");
}

// Pins the exit codes: 0 for an empty listing, 1 for an unknown doc, 2 for wrong usage.
TEST_F(DocsShow, MissingDocsAndMisuse) {
  CommandRun none = docs({"show", "--json"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "{\"items\": []}\n");
  EXPECT_NE(docs({"show"}).out.find("No docs found."), std::string::npos);
  // An empty name acts like no name and gives the listing, not a "not found" error.
  EXPECT_NE(docs({"show", ""}).out.find("No docs found."), std::string::npos);

  CommandRun missing = docs({"show", "nope", "--json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("Doc not found: nope"), std::string::npos);
  EXPECT_NE(missing.out.find("Run tolvek docs show to list available docs."), std::string::npos) << missing.out;
  // A failed lookup prints its hint on standard output but no JSON there, even with --json.
  EXPECT_EQ(missing.out.find('{'), std::string::npos);

  CommandRun no_name = docs({"show", "", "--project", "--json"});
  EXPECT_EQ(no_name.code, 2);
  EXPECT_NE(no_name.err.find("--project requires NAME."), std::string::npos);
  CommandRun no_json = docs({"show", "architecture", "--project"});
  EXPECT_EQ(no_json.code, 2);
  EXPECT_NE(no_json.err.find("--project currently requires --json."), std::string::npos);
}

TEST_F(DocsShow, ListEscapesMarkupFromDocuments) {
  // The single quotes are needed by YAML, where a value starting with "[" would open a list. The
  // brackets must then come out literally instead of being taken as display markup.
  synced_doc("odd", "---\nname: '[bold]x'\ndescription: 'see [red]y'\n---\nbody\n");
  personal_doc("plain", "p");
  CommandRun run = docs({"show"});
  EXPECT_NE(run.out.find("  [bold]x (odd)  — see [red]y"), std::string::npos) << run.out;
  // Without a description the line ends right after the slug, with no trailing dash.
  EXPECT_NE(run.out.find("  plain (plain)\n"), std::string::npos) << run.out;
}

// The platform's domain-spec batch, which carries the canonical documents.
class CanonicalPlatform {
 public:
  // Atomic because the server's handler increments it while the test's own thread is busy running
  // the command.
  std::atomic<int> requests{0};
  std::string url() const { return server_.url(); }

 private:
  // Declared after the counter, so the counter exists before the handler can run and outlives the
  // server that uses it.
  testing::LoopbackServer server_{[this](httplib::Server& server) {
    server.Get("/api/agent/projects/7/specs", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      // The spec shares the name "architecture" with the document, so reading the wrong list would
      // show up as "spec, not doc". The second document's name climbs two folders: from
      // .tolvek/docs it would land on escape.md in the repository root.
      res.set_content(R"({"specs":[{"domain":"architecture","content":"spec, not doc"}],
                          "canonical_docs":[{"name":"architecture","content":"# Architecture","updated_at":"2026-02-01"},
                                            {"name":"../../escape","content":"x"}]})",
                      "application/json");
    });
  }};
};

TEST_F(DocsShow, CanonicalDocumentsComeFromTheirOwnCache) {
  CanonicalPlatform platform;
  config::save_config(Value{{"api_url", platform.url()}, {"api_key", "k"}});
  // Without a linked project the command answers "no_project" and must not contact the platform at
  // all.
  EXPECT_EQ(canonical("architecture"),
            core::parse_json(
                R"({"available":false,"name":"architecture","content":null,"updated_at":null,"reason":"no_project"})"));
  EXPECT_EQ(platform.requests, 0);

  testing::write_raw(paths::local_config(repo_.path()), "project_id: 7\n");
  EXPECT_EQ(
      canonical("architecture"),
      core::parse_json(
          R"({"available":true,"name":"architecture","content":"# Architecture","updated_at":"2026-02-01","reason":null})"));
  EXPECT_EQ(platform.requests, 1);
  EXPECT_EQ(testing::read_raw(repo_.path() / ".tolvek/docs/architecture.md"), "# Architecture");
  EXPECT_FALSE(fs::exists(repo_.path() / "escape.md"));
  EXPECT_FALSE(fs::exists(repo_.path().parent_path() / "escape.md"));

  // The second request for the same document is answered from the cache, so the counter stays at
  // 1.
  EXPECT_EQ(canonical("architecture")["available"], true);
  EXPECT_EQ(platform.requests, 1);
  // An uncached name costs one more request, and the reply does not hold it either.
  EXPECT_EQ(canonical("data_trace")["reason"], "not_found");
  EXPECT_EQ(platform.requests, 2);
  // A name that leads out of the docs folder is answered as not found, not with another file's
  // text.
  EXPECT_EQ(canonical("../config.yaml")["reason"], "not_found");

  testing::TempDir plain;
  testing::ScopedCwd cwd(plain.path());
  EXPECT_EQ(canonical("architecture")["reason"], "no_project");
}

TEST_F(DocsShow, CanonicalCacheNeverWritesThroughAPlantedLink) {
  CanonicalPlatform platform;
  config::save_config(Value{{"api_url", platform.url()}, {"api_key", "k"}});
  testing::write_raw(paths::local_config(repo_.path()), "project_id: 7\n");
  testing::TempDir outside;
  // The cache folder itself is a link here. The document must then be reported unavailable and the
  // link's target stay empty, although the platform does offer it.
  fs::create_directory_symlink(outside.path(), repo_.path() / ".tolvek/docs");
  EXPECT_EQ(canonical("architecture")["available"], false);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace tolvek::commands::docs
