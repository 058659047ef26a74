/*
 * Exercises path lookup, saving and loading against real files under a TempHome, so permissions
 * and parse failures are checked on disk. Each test makes its own TempHome first, since the paths
 * are worked out from the environment at each call.
 */
#include "config/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::config {
namespace {

// The mask drops the file type bits and keeps the special bits with the permissions, so a stray
// setgid bit also fails a comparison with 0700.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777u;
}

TEST(SettingsTest, ConfigDirFollowsToolHomeThenHome) {
  tolvek::testing::TempHome home;
  EXPECT_EQ(get_config_dir(), home.path() / ".tolvek");
  testing::ScopedEnv env;
  env.unset("TOLVEK_HOME");
  EXPECT_EQ(get_config_dir(), home.path() / ".tolvek");
  // The override is the folder itself: no .tolvek is appended to it.
  env.set("TOLVEK_HOME", "/elsewhere/tool");
  EXPECT_EQ(get_config_dir(), "/elsewhere/tool");
  EXPECT_EQ(global_config_path(), "/elsewhere/tool/config.yaml");
}

TEST(SettingsTest, SaveIsOwnerOnlyAndLoadsBack) {
  tolvek::testing::TempHome home;
  EXPECT_EQ(load_config(), core::Value::object());
  core::Value config = core::Value::object();
  config["api_url"] = "https://platform.example";
  config["api_key"] = "secret";
  save_config(config);
  EXPECT_EQ(mode_of(get_config_dir()), 0700u);
  EXPECT_EQ(mode_of(global_config_path()), 0600u);
  EXPECT_EQ(load_config(), config);

  // An older file readable by others, in a folder open to everyone, is tightened on the next save.
  chmod(global_config_path().c_str(), 0644);
  chmod(get_config_dir().c_str(), 0777);
  save_config(config);
  EXPECT_EQ(mode_of(global_config_path()), 0600u);
  EXPECT_EQ(mode_of(get_config_dir()), 0700u);
}

TEST(SettingsTest, UnusableFileLoadsAsEmptyMap) {
  tolvek::testing::TempHome home;
  for (const char* text : {"[1, 2]", "\"text\"", "{unclosed", ""}) {
    std::filesystem::create_directories(get_config_dir());
    tolvek::testing::TempDir scratch;
    // The first two texts parse but are not maps. Overwriting is needed from the second round on,
    // when the file is already there.
    std::filesystem::copy_file(scratch.write("c", text), global_config_path(),
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(load_config(), core::Value::object()) << text;
  }
}

}  // namespace
}  // namespace tolvek::config
