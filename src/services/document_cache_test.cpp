/*
 * Covers the staleness rule, a round trip of a batch through real files in a temporary folder, and
 * the early exits of a fill. None of it needs a platform: batches are handed straight to the
 * storing function, and the fills stop before their request.
 */
#include "services/document_cache.hpp"

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::document_cache {
namespace {

TEST(CacheStaleness, JudgedFromLastSync) {
  auto with_sync = [](const core::Value& stamp) {
    core::Value config = core::Value::object();
    config["project_id"] = 7;
    config["last_sync"] = stamp;
    return config;
  };
  struct Case {
    const char* name;
    core::Value config;
    bool stale;
  };
  // The times are counted from the moment the table is built. The nearest ones, 23 and 25 hours,
  // lie an hour from the limit, so a slow run cannot tip them over.
  const std::vector<Case> cases = {
      {"null config", nullptr, false},
      {"list config", core::Value::array(), false},
      {"no timestamp", core::Value::object(), false},
      {"null timestamp", with_sync(nullptr), false},
      {"unreadable timestamp", with_sync("last week"), false},
      {"fresh", with_sync(core::iso_utc(core::now() - std::chrono::hours(1))), false},
      {"fresh with Z", with_sync(core::utc_stamp(core::now() - std::chrono::hours(23))), false},
      {"old", with_sync(core::iso_utc(core::now() - std::chrono::hours(25))), true},
      {"old date only", with_sync("2020-01-01"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::is_cache_stale(c.config), c.stale) << c.name;
}

TEST(SpecCache, StoresTheBatchAndReadsItBack) {
  testing::TempDir repo;
  EXPECT_EQ(list_cached_specs(repo.path()), core::Value::array());
  detail::store_spec_batch(repo.path(), core::parse_json(R"({
      "specs":[{"domain":"auth","content":"A","updated_at":"t1"},{"content":"no domain"},{"domain":"pay"}],
      "canonical_docs":[{"name":"architecture","content":"# Arch"},{"name":"../escape","content":"x"},
                        {"name":"a/b","content":"x"},{"content":"nameless"}]})"));
  EXPECT_EQ(list_cached_specs(repo.path()),
            core::parse_json(R"([{"domain":"auth","updated_at":"t1"},{"domain":"pay","updated_at":null}])"));
  // "pay" came without content and is cached as empty text, while "billing" was never sent and has
  // no content at all.
  EXPECT_EQ(read_cached_spec(repo.path(), "pay"), (CachedDocument{"", std::nullopt}));
  EXPECT_EQ(read_cached_spec(repo.path(), "billing"), (CachedDocument{std::nullopt, std::nullopt}));
  EXPECT_EQ(read_cached_canonical_doc(repo.path(), "architecture"), (CachedDocument{"# Arch", std::nullopt}));
  for (const char* name : {"../escape", "a/b", "", ".."}) {
    EXPECT_EQ(read_cached_canonical_doc(repo.path(), name), (CachedDocument{std::nullopt, std::nullopt})) << name;
  }
  // Joined to the documents folder, "../escape" would have landed exactly here, one level up.
  EXPECT_FALSE(fs::exists(repo.path() / ".tolvek/escape.md"));

  repo.write(".tolvek/.platform/specs.json", "{not json");
  EXPECT_EQ(list_cached_specs(repo.path()), core::Value::array());
}

TEST(SpecCache, FillNeedsAProjectAndACredential) {
  testing::ScopedEnv env;
  // A key set on the machine running the tests would let the fill go on to a real request; the
  // temporary home keeps stored credentials out in the same way.
  env.unset("TOLVEK_API_KEY");
  env.unset("TOLVEK_API_URL");
  testing::TempHome home;
  testing::TempDir repo;
  EXPECT_FALSE(hydrate_specs_cache(repo.path()));
  // Now the project is there and only the credential is missing, so this call stops one step later
  // than the first.
  testing::write_raw(paths::local_config(repo.path()), "project_id: 7\n");
  EXPECT_FALSE(hydrate_canonical_docs_cache(repo.path(), "architecture"));
  // Missing setup is not a platform failure: a marker here would hold back the first fill after
  // the user adds a key.
  EXPECT_FALSE(fs::exists(repo.path() / ".tolvek/.platform/.specs-fetch-failed"));
}

}  // namespace
}  // namespace tolvek::services::document_cache
