/*
 * Checks how scope and --local combine and how refusals surface, running with no API key in the
 * environment and from a folder outside the test's home, so that neither credentials nor a
 * repository affect the result.
 */
#include "commands/common/context_target.hpp"

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "core/errors.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands {
namespace {

namespace fs = std::filesystem;
using services::context_realm::ContextTarget;

// Members are destroyed in reverse order, so `here` must stay after `outside`: the working folder
// is restored before the temporary one is removed.
class ContextResolutionTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::ScopedEnv env{{"TOLVEK_API_KEY", std::nullopt}};
  testing::TempDir outside;
  testing::ScopedCwd here{outside.path()};
};

TEST_F(ContextResolutionTest, MisuseIsAUsageErrorBeforeAnyLookup) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"global", false}, {"team", true}, {"project", true}, {"system", true}};
  // "global" fails for being no known scope; the other three are valid scopes that fail only
  // because --local is set.
  for (const auto& [scope, local] : cases) {
    ContextTargetOptions options;
    options.local = local;
    EXPECT_THROW(resolve_context_target(scope, options), cli::UsageError) << scope;
  }
  try {
    ContextTargetOptions options;
    options.local = true;
    static_cast<void>(resolve_context_target("team", options));
  } catch (const cli::UsageError& e) {
    EXPECT_EQ(std::string(e.what()), "--local cannot be combined with a hosted --scope");
  }
}

TEST_F(ContextResolutionTest, LocalAutoIsAPersonalChoice) {
  ContextTargetOptions options;
  options.local = true;
  const ContextTarget target = resolve_context_target("auto", options);
  EXPECT_EQ(target.requested_scope(), "personal");
  EXPECT_EQ(target.scope(), "personal");
  EXPECT_FALSE(target.fell_back_to_local());
  EXPECT_FALSE(target.repo_root());
}

TEST_F(ContextResolutionTest, RefusalsBecomeUsageErrorsCarryingTheCause) {
  try {
    static_cast<void>(resolve_context_target("team"));
    ADD_FAILURE() << "no refusal";
  } catch (const cli::UsageError& e) {
    EXPECT_EQ(std::string(e.what()), "scope 'team' requires a signed-in, user-scoped credential");
    try {
      // Returns normally when nothing is nested, so reaching the next line means that the cause
      // was lost.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause attached";
    } catch (const core::InvalidInput& cause) {
      EXPECT_EQ(std::string(cause.what()), e.what());
    }
  }
}

}  // namespace
}  // namespace tolvek::commands
