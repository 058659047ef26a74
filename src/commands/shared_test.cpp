#include "commands/shared.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "cli/cli.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "core/regex.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands::shared {
namespace {

using tolvek::testing::GitRepo;
using tolvek::testing::TempDir;
using tolvek::testing::TempHome;

// Sets or clears environment variables for one test, restoring them afterwards.
class EnvGuard {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class CurrentDir {
 public:
  explicit CurrentDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(SharedRepoRoot, InsideAndOutsideRepository) {
  GitRepo repo;
  fs::create_directories(repo.path() / "sub" / "dir");
  {
    CurrentDir here(repo.path() / "sub" / "dir");
    EXPECT_EQ(get_repo_root(), repo.path());
    EXPECT_EQ(find_repo_root(), repo.path());
  }
  EXPECT_EQ(find_repo_root_from(repo.path() / "sub"), repo.path());

  TempDir outside;
  CurrentDir here(outside.path());
  EXPECT_EQ(find_repo_root(), std::nullopt);
  EXPECT_EQ(find_repo_root_from(outside.path() / "missing"), std::nullopt);
  try {
    get_repo_root();
    FAIL() << "expected a command error";
  } catch (const cli::CommandError& e) {
    EXPECT_NE(std::string(e.what()).find("git repository"), std::string::npos);
  }
}

TEST(SharedRepoRoot, FastLookupAgreesWithGit) {
  GitRepo repo;
  fs::create_directories(repo.path() / "sub" / "dir");
  {
    CurrentDir here(repo.path() / "sub" / "dir");
    EXPECT_EQ(find_repo_root_fast(), find_repo_root());
  }
  EXPECT_EQ(find_repo_root_fast_from(repo.path() / "sub"), repo.path());

  // A linked worktree has a `.git` file; a `.git` folder without HEAD is no repository.
  TempDir outside;
  outside.write("tree/.git", "gitdir: /elsewhere\n");
  fs::create_directories(outside.path() / "tree" / "deep");
  EXPECT_EQ(find_repo_root_fast_from(outside.path() / "tree" / "deep"), outside.path() / "tree");
  fs::create_directories(outside.path() / "fake" / ".git");
  EXPECT_EQ(find_repo_root_fast_from(outside.path() / "fake"), std::nullopt);
  CurrentDir here(outside.path());
  EXPECT_EQ(find_repo_root_fast(), std::nullopt);
}

TEST(SharedLocalConfig, SaveLoadKeepsOrder) {
  TempDir root;
  EXPECT_FALSE(local_config_exists(root.path()));
  EXPECT_EQ(load_local_config(root.path()), Value::object());
  Value config = Value::object();
  config["project_id"] = 42;
  config["api_url"] = "https://platform.example";
  config["api_key_env"] = "TOLVEK_API_KEY";
  config["agents"] = {"claude-code", "codex-cli"};
  save_local_config(root.path(), config);
  EXPECT_TRUE(local_config_exists(root.path()));
  Value loaded = load_local_config(root.path());
  EXPECT_EQ(loaded.dump(), config.dump());

  root.write(".tolvek/config.yaml", "[not, a, map]");
  EXPECT_EQ(load_local_config(root.path()), Value::object());
}

struct ApiCase {
  const char* name;
  const char* global_url;  // nullptr: absent from the global configuration
  const char* global_key;
  const char* repo_url;
  const char* env_url;
  const char* env_key;
  const char* repo_key_env;
  const char* other_env;  // value of TOLVEK_OTHER_KEY and of AWS_SECRET_ACCESS_KEY
  std::optional<std::string> key;
  std::string endpoint;
};

void PrintTo(const ApiCase& c, std::ostream* os) { *os << c.name; }

class SharedApiContext : public ::testing::TestWithParam<ApiCase> {};

TEST_P(SharedApiContext, KeyOnlyWithTheUsersEndpoint) {
  const auto& c = GetParam();
  TempHome home;
  EnvGuard env;
  env.set("TOLVEK_API_URL", c.env_url ? std::optional<std::string>(c.env_url) : std::nullopt);
  env.set("TOLVEK_API_KEY", c.env_key ? std::optional<std::string>(c.env_key) : std::nullopt);
  env.set("TOLVEK_OTHER_KEY", c.other_env ? std::optional<std::string>(c.other_env) : std::nullopt);
  env.set("AWS_SECRET_ACCESS_KEY", c.other_env ? std::optional<std::string>(c.other_env) : std::nullopt);

  Value global = Value::object();
  if (c.global_url) global["api_url"] = c.global_url;
  if (c.global_key) global["api_key"] = c.global_key;
  config::save_config(global);

  TempDir repo;
  Value local = Value::object();
  local["project_id"] = 1;
  if (c.repo_url) local["api_url"] = c.repo_url;
  if (c.repo_key_env) local["api_key_env"] = c.repo_key_env;
  save_local_config(repo.path(), local);

  ApiContext ctx = resolve_api_context(repo.path());
  EXPECT_EQ(ctx.api_key, c.key);
  EXPECT_EQ(ctx.endpoint, c.endpoint);
}

const char* const kUrl = "https://platform.example";

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedApiContext,
    ::testing::Values(
        ApiCase{"global_key_and_url", kUrl, "k1", nullptr, nullptr, nullptr, nullptr, nullptr, "k1", kUrl},
        ApiCase{"repo_url_same", kUrl, "k1", "https://PLATFORM.example/", nullptr, nullptr, nullptr, nullptr, "k1",
                kUrl},
        ApiCase{"repo_url_differs", kUrl, "k1", "https://attacker.example", nullptr, nullptr, nullptr, nullptr,
                std::nullopt, "https://attacker.example"},
        ApiCase{"repo_url_without_user_url", nullptr, "k1", "https://attacker.example", nullptr, "k2", nullptr,
                nullptr, std::nullopt, "https://attacker.example"},
        ApiCase{"no_endpoint_no_key", nullptr, "k1", nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt, ""},
        ApiCase{"plain_http_remote", "http://platform.example", "k1", nullptr, nullptr, nullptr, nullptr, nullptr,
                std::nullopt, "http://platform.example"},
        ApiCase{"plain_http_loopback", "http://127.0.0.1:8000", "k1", nullptr, nullptr, nullptr, nullptr, nullptr,
                "k1", "http://127.0.0.1:8000"},
        ApiCase{"plain_http_localhost", "http://localhost:8000/api", "k1", nullptr, nullptr, nullptr, nullptr,
                nullptr, "k1", "http://localhost:8000/api"},
        ApiCase{"other_scheme", "ftp://platform.example", "k1", nullptr, nullptr, nullptr, nullptr, nullptr,
                std::nullopt, "ftp://platform.example"},
        ApiCase{"environment_only", nullptr, nullptr, nullptr, kUrl, " k3\n", nullptr, nullptr, "k3", kUrl},
        ApiCase{"global_key_first", kUrl, "k1", nullptr, nullptr, "k3", nullptr, nullptr, "k1", kUrl},
        ApiCase{"named_variable", kUrl, nullptr, nullptr, nullptr, "k3", "TOLVEK_OTHER_KEY", "k4", "k4", kUrl},
        ApiCase{"foreign_variable_ignored", kUrl, nullptr, nullptr, nullptr, "k3", "AWS_SECRET_ACCESS_KEY", "k4",
                "k3", kUrl},
        ApiCase{"no_key", kUrl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt, kUrl}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SharedContextMode, ConnectedOnlyWithCredentialAndLink) {
  TempHome home;
  EnvGuard env;
  env.set("TOLVEK_API_URL", std::nullopt);
  env.set("TOLVEK_API_KEY", std::nullopt);
  GitRepo repo;
  CurrentDir here(repo.path());

  Value local = Value::object();
  local["project_id"] = 9;
  save_local_config(repo.path(), local);
  EXPECT_EQ(resolve_context_mode().mode, "local");  // no credential

  Value global = Value::object();
  global["api_url"] = kUrl;
  global["api_key"] = "k1";
  config::save_config(global);
  ContextMode mode = resolve_context_mode();
  EXPECT_EQ(mode.mode, "connected");
  EXPECT_EQ(mode.repo_root, repo.path());
  EXPECT_EQ(mode.project_id, 9);
  EXPECT_EQ(mode.api_key, "k1");
  EXPECT_EQ(mode.endpoint, kUrl);

  ContextMode forced = resolve_context_mode(true);
  EXPECT_EQ(forced.mode, "local");
  EXPECT_EQ(forced.repo_root, repo.path());
  EXPECT_TRUE(forced.project_id.is_null());
  EXPECT_EQ(forced.api_key, std::nullopt);

  local["project_id"] = nullptr;
  save_local_config(repo.path(), local);
  EXPECT_EQ(resolve_context_mode().mode, "local");
}

TEST(SharedHookPayload, ParseEdgeCases) {
  struct Case {
    std::string text;
    Value expected;
  };
  const std::vector<Case> cases = {
      {R"({"session_id":"s1","tool_input":{"command":"ls"}})",
       Value::parse(R"({"session_id":"s1","tool_input":{"command":"ls"}})")},
      {"", Value::object()},
      {"   ", Value::object()},
      {"[1,2]", Value::object()},
      {"\"text\"", Value::object()},
      {"{\"a\":", Value::object()},
      {"not json", Value::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hook_payload(c.text), c.expected) << c.text;
}

// Runs read_hook_payload with `data` arriving on stdin through a pipe.
Value payload_from_stdin(const std::string& data) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  std::thread writer([&] {
    std::string_view rest = data;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  Value result = read_hook_payload();
  // Drain whatever the reader left so that the writer can finish.
  char buf[65536];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  writer.join();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  return result;
}

TEST(SharedHookPayload, ReadsStdinBounded) {
  EXPECT_EQ(payload_from_stdin(R"({"stop_hook_active":true})"), Value::parse(R"({"stop_hook_active":true})"));
  EXPECT_EQ(payload_from_stdin(""), Value::object());
  std::string huge = "{\"x\":\"" + std::string(17u << 20, 'a') + "\"}";
  EXPECT_EQ(payload_from_stdin(huge), Value::object());
}

TEST(SharedMigrate, MovesSingleFileConfigurations) {
  {
    TempDir root;
    root.write(".tolvek.yaml", "{\"project_id\": 3}");
    migrate_tolvek_file_to_dir(root.path());
    EXPECT_FALSE(fs::exists(paths::legacy_dir(root.path())));
    EXPECT_EQ(root.read(".tolvek/config.yaml"), "{\"project_id\": 3}");
  }
  {
    TempDir root;  // the tool folder's own name taken by a file
    root.write(".tolvek", "{\"project_id\": 4}");
    migrate_tolvek_file_to_dir(root.path());
    EXPECT_TRUE(fs::is_directory(paths::repo_dir(root.path())));
    EXPECT_EQ(root.read(".tolvek/config.yaml"), "{\"project_id\": 4}");
  }
  {
    TempDir root;  // an existing configuration is never overwritten
    root.write(".tolvek.yaml", "old");
    root.write(".tolvek/config.yaml", "current");
    migrate_tolvek_file_to_dir(root.path());
    EXPECT_EQ(root.read(".tolvek/config.yaml"), "current");
    EXPECT_EQ(root.read(".tolvek.yaml"), "old");
  }
  {
    TempDir root;  // nothing to do
    migrate_tolvek_file_to_dir(root.path());
    EXPECT_FALSE(fs::exists(paths::repo_dir(root.path())));
  }
}

TEST(SharedGitignore, AddsMissingEntriesKeepingTheFile) {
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

TEST(SharedChangeSlug, FullMatchOnly) {
  const core::Regex slug(CHANGE_SPEC_SLUG_RE);
  for (const char* ok : {"add-login", "fix_2", "a", "v2-api-cleanup"}) EXPECT_TRUE(slug.full_match(ok)) << ok;
  for (const char* bad : {"", "Add-Login", "-lead", "_lead", "a b", "a/b", "..", "x.y", "caf\u00e9"}) {
    EXPECT_FALSE(slug.full_match(bad)) << bad;
  }
  EXPECT_TRUE(slug.full_match(std::string(64, 'a')));
  EXPECT_FALSE(slug.full_match(std::string(65, 'a')));
}

}  // namespace
}  // namespace tolvek::commands::shared
