/*
 * Checks through a table of configs when `_is_cache_stale` reports a stale cache. A readable
 * `last_sync` that is old enough gives true; a missing, null or unreadable stamp, or a config that
 * is no object, gives false.
 */
#include "commands/cache.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"

namespace tolvek::commands::cache {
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
  // The 23 and 25 hour rows bracket the limit with room to spare, so the time the test takes to
  // run cannot flip either result.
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
  for (const auto& c : cases) EXPECT_EQ(_is_cache_stale(c.config), c.stale) << c.name;
}

}  // namespace
}  // namespace tolvek::commands::cache
