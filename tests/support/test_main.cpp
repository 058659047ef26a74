// The suite's entry point. Every test runs with HOME in a temporary folder of the suite's own, and
// with the variables that would lead elsewhere (the tool's folder, Codex CLI's and Claude Code's
// folders, the XDG folders) unset so that they follow HOME there: no test reads or writes the home
// of whoever runs the suite, even one that forgets its own temporary HOME. The folder goes when
// the suite ends.
#include <gtest/gtest.h>

#include <optional>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace {

class TemporaryHome : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_.emplace();
    const std::filesystem::path home = dir_->path() / "home";
    std::filesystem::create_directories(home);
    env_.emplace();
    env_->set("HOME", home.string());
    for (const char* name : {"TOLVEK_HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      env_->unset(name);
    }
  }
  void TearDown() override {
    env_.reset();
    dir_.reset();
  }

 private:
  std::optional<tolvek::testing::TempDir> dir_;
  std::optional<tolvek::testing::ScopedEnv> env_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TemporaryHome);  // the suite owns and deletes it
  return RUN_ALL_TESTS();
}
