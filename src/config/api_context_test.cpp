/*
 * Checks which key and endpoint resolve_api_context reports and when resolve_context_mode answers
 * connected, using configuration files saved in a temporary home and repository. The table test
 * builds the environment, the global configuration and the repository's configuration from one
 * row, then resolves once and compares both fields. The second test takes a single repository
 * through several states, so its later steps rely on the files saved before them.
 */
#include "config/api_context.hpp"

#include <gtest/gtest.h>

#include "config/local_config.hpp"
#include "config/settings.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::config {
namespace {

using core::Value;
using tolvek::testing::GitRepo;
using tolvek::testing::ScopedCwd;
using tolvek::testing::ScopedEnv;
using tolvek::testing::TempDir;
using tolvek::testing::TempHome;

// One row: a null input is left out of the configuration or environment, while `key` and
// `endpoint` are the expected results. Rows are filled by position and the seven inputs after
// `name` share a type, so swapping two of them still compiles.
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

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of ApiCase;
// without it a failing row is shown as raw bytes instead of its name.
void PrintTo(const ApiCase& c, std::ostream* os) { *os << c.name; }

class ApiContextTest : public ::testing::TestWithParam<ApiCase> {};

TEST_P(ApiContextTest, KeyOnlyWithTheUsersEndpoint) {
  const auto& c = GetParam();
  TempHome home;
  ScopedEnv env;
  env.set("TOLVEK_API_URL", c.env_url ? std::optional<std::string>(c.env_url) : std::nullopt);
  env.set("TOLVEK_API_KEY", c.env_key ? std::optional<std::string>(c.env_key) : std::nullopt);
  // One value feeds both variables, so the name in `repo_key_env` decides the outcome:
  // TOLVEK_OTHER_KEY gives "k4", while AWS_SECRET_ACCESS_KEY is passed over and "k3" from
  // TOLVEK_API_KEY is used.
  env.set("TOLVEK_OTHER_KEY", c.other_env ? std::optional<std::string>(c.other_env) : std::nullopt);
  env.set("AWS_SECRET_ACCESS_KEY", c.other_env ? std::optional<std::string>(c.other_env) : std::nullopt);

  Value global = Value::object();
  if (c.global_url) global["api_url"] = c.global_url;
  if (c.global_key) global["api_key"] = c.global_key;
  save_config(global);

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

// `repo_url_same` differs from kUrl only in host case and a final slash, so the key stays and the
// user's spelling is reported. `environment_only` sets " k3\n" and expects "k3", so surrounding
// white space must go. Where the key is refused for a remote http or ftp address, the endpoint is
// still reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiContextTest,
    ::testing::Values(
        ApiCase{"global_key_and_url", kUrl, "k1", nullptr, nullptr, nullptr, nullptr, nullptr, "k1", kUrl},
        ApiCase{"repo_url_same", kUrl, "k1", "https://PLATFORM.example/", nullptr, nullptr, nullptr, nullptr, "k1",
                kUrl},
        ApiCase{"repo_url_differs", kUrl, "k1", "https://attacker.example", nullptr, nullptr, nullptr, nullptr,
                std::nullopt, "https://attacker.example"},
        ApiCase{"repo_url_without_user_url", nullptr, "k1", "https://attacker.example", nullptr, "k2", nullptr, nullptr,
                std::nullopt, "https://attacker.example"},
        ApiCase{"no_endpoint_no_key", nullptr, "k1", nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt, ""},
        ApiCase{"plain_http_remote", "http://platform.example", "k1", nullptr, nullptr, nullptr, nullptr, nullptr,
                std::nullopt, "http://platform.example"},
        ApiCase{"plain_http_loopback", "http://127.0.0.1:8000", "k1", nullptr, nullptr, nullptr, nullptr, nullptr, "k1",
                "http://127.0.0.1:8000"},
        ApiCase{"plain_http_localhost", "http://localhost:8000/api", "k1", nullptr, nullptr, nullptr, nullptr, nullptr,
                "k1", "http://localhost:8000/api"},
        ApiCase{"other_scheme", "ftp://platform.example", "k1", nullptr, nullptr, nullptr, nullptr, nullptr,
                std::nullopt, "ftp://platform.example"},
        ApiCase{"environment_only", nullptr, nullptr, nullptr, kUrl, " k3\n", nullptr, nullptr, "k3", kUrl},
        ApiCase{"global_key_first", kUrl, "k1", nullptr, nullptr, "k3", nullptr, nullptr, "k1", kUrl},
        ApiCase{"named_variable", kUrl, nullptr, nullptr, nullptr, "k3", "TOLVEK_OTHER_KEY", "k4", "k4", kUrl},
        ApiCase{"foreign_variable_ignored", kUrl, nullptr, nullptr, nullptr, "k3", "AWS_SECRET_ACCESS_KEY", "k4", "k3",
                kUrl},
        ApiCase{"no_key", kUrl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt, kUrl}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContextModeTest, ConnectedOnlyWithCredentialAndLink) {
  TempHome home;
  ScopedEnv env;
  env.set("TOLVEK_API_URL", std::nullopt);
  env.set("TOLVEK_API_KEY", std::nullopt);
  GitRepo repo;
  // resolve_context_mode takes no path, so the repository under test is found through the working
  // directory.
  ScopedCwd here(repo.path());

  Value local = Value::object();
  local["project_id"] = 9;
  save_local_config(repo.path(), local);
  EXPECT_EQ(resolve_context_mode().mode, "local");  // no credential

  Value global = Value::object();
  global["api_url"] = kUrl;
  global["api_key"] = "k1";
  save_config(global);
  ContextMode mode = resolve_context_mode();
  EXPECT_EQ(mode.mode, "connected");
  EXPECT_EQ(mode.repo_root, repo.path());
  EXPECT_EQ(mode.project_id, 9);
  EXPECT_EQ(mode.api_key, "k1");
  EXPECT_EQ(mode.endpoint, kUrl);

  // Forcing local still reports the repository, but leaves the project and the key empty although
  // both are configured.
  ContextMode forced = resolve_context_mode(true);
  EXPECT_EQ(forced.mode, "local");
  EXPECT_EQ(forced.repo_root, repo.path());
  EXPECT_TRUE(forced.project_id.is_null());
  EXPECT_EQ(forced.api_key, std::nullopt);

  // The credential and endpoint are still saved here, so the null link alone brings the mode back
  // to local.
  local["project_id"] = nullptr;
  save_local_config(repo.path(), local);
  EXPECT_EQ(resolve_context_mode().mode, "local");
}

}  // namespace
}  // namespace tolvek::config
