/*
 * Exercises the local configuration on real temporary folders: saving and loading, refusing to
 * write through links that lead outside, and migrating older single-file layouts. The migration
 * blocks each use a fresh folder, so they do not depend on one another.
 */
#include "config/local_config.hpp"

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "support/test_support.hpp"

namespace tolvek::config {
namespace {

namespace fs = std::filesystem;
using core::Value;
using tolvek::testing::TempDir;

TEST(LocalConfig, SaveLoadKeepsOrder) {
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
  // Comparing the dumped text also compares the order of the keys.
  EXPECT_EQ(loaded.dump(), config.dump());

  // This is well-formed YAML but a list, so it passes the parser and is turned away by the check
  // for a map.
  root.write(".tolvek/.platform/config.yaml", "[not, a, map]");
  EXPECT_EQ(load_local_config(root.path()), Value::object());
}

// A cloned repository decides what its `.tolvek` entries are; saving never follows them out.
TEST(LocalConfig, SaveRefusesALinkLeadingOutOfTheRepository) {
  // The link is tried as the tool folder itself and one level below it, since either would carry
  // the file outside.
  for (const char* link : {".tolvek", ".tolvek/.platform"}) {
    SCOPED_TRACE(link);
    TempDir root;
    TempDir outside;
    fs::create_directories((root.path() / link).parent_path());
    fs::create_directory_symlink(outside.path(), root.path() / link);
    Value config = Value::object();
    config["agents"] = {"codex"};
    EXPECT_THROW(save_local_config(root.path(), config), core::Failure);
    // Emptiness also shows that no folder was created outside before the refusal.
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

TEST(LocalConfigMigrate, MovesSingleFileConfigurations) {
  {
    TempDir root;
    // The file is moved without being parsed, so the JSON text must arrive unchanged under the new
    // name.
    root.write(".tolvek.yaml", "{\"project_id\": 3}");
    migrate_tolvek_file_to_dir(root.path());
    EXPECT_FALSE(fs::exists(paths::legacy_dir(root.path())));
    EXPECT_EQ(root.read(".tolvek/.platform/config.yaml"), "{\"project_id\": 3}");
  }
  {
    TempDir root;  // the tool folder's own name taken by a file
    // Here the file must first be set aside, because its own name has to become the folder that
    // will hold it.
    root.write(".tolvek", "{\"project_id\": 4}");
    migrate_tolvek_file_to_dir(root.path());
    EXPECT_TRUE(fs::is_directory(paths::repo_dir(root.path())));
    EXPECT_EQ(root.read(".tolvek/.platform/config.yaml"), "{\"project_id\": 4}");
  }
  {
    TempDir root;  // an existing configuration is never overwritten
    root.write(".tolvek.yaml", "old");
    root.write(".tolvek/.platform/config.yaml", "current");
    migrate_tolvek_file_to_dir(root.path());
    EXPECT_EQ(root.read(".tolvek/.platform/config.yaml"), "current");
    EXPECT_EQ(root.read(".tolvek.yaml"), "old");
  }
  {
    // With no old file the migration must not leave an empty tool folder behind.
    TempDir root;  // nothing to do
    migrate_tolvek_file_to_dir(root.path());
    EXPECT_FALSE(fs::exists(paths::repo_dir(root.path())));
  }
}

}  // namespace
}  // namespace tolvek::config
