/*
 * Pins the paths as literal text, the refusal of unsafe names and the form of a change slug. The
 * paths are only computed, so "/repo" and "/r" need not exist. A failure in the layout test means
 * that files already written by the tool would no longer be found at their place.
 */
#include "config/paths.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/regex.hpp"

namespace tolvek::paths {
namespace {

TEST(PathsLayout, Locations) {
  const fs::path r = "/repo";
  EXPECT_EQ(repo_dir(r), "/repo/.tolvek");
  EXPECT_EQ(legacy_dir(r), "/repo/.tolvek.yaml");
  EXPECT_EQ(platform_dir(r), "/repo/.tolvek/.platform");
  EXPECT_EQ(local_config(r), "/repo/.tolvek/.platform/config.yaml");
  EXPECT_EQ(rules_yaml(r), "/repo/.tolvek/.platform/tolvekrules.yaml");
  EXPECT_EQ(resolve(r, "tolvekstate.yaml"), "/repo/.tolvek/.platform/tolvekstate.yaml");
  EXPECT_EQ(guidance_file(r), "/repo/.tolvek/.platform/instructions.md");
  EXPECT_EQ(changes_dir(r), "/repo/.tolvek/changes");
  EXPECT_EQ(commit_attestation(r), "/repo/.tolvek/.commit-attestation.yaml");
  EXPECT_EQ(attestations_dir(r), "/repo/.tolvek/attestations");
  EXPECT_EQ(attention_jsonl(r), "/repo/.tolvek/state/attention.jsonl");
  EXPECT_EQ(loop_yaml(r, "add-login"), "/repo/.tolvek/.platform/loop/add-login.yaml");
  EXPECT_EQ(loop_pointer(r, "default"), "/repo/.tolvek/.platform/loop/.active-default");
  EXPECT_EQ(loop_override(r), "/repo/.tolvek/.platform/loop/.release");
  EXPECT_EQ(ledger_jsonl(r, "add-login"), "/repo/.tolvek/ledger/add-login.jsonl");
}

TEST(PathsLayout, ReleaseMarkerIsNoPointer) {
  // `loop_dir` entries matching ".active-*" are pointers; the marker must never be one.
  EXPECT_NE(loop_override("/r").filename().string().rfind(".active-", 0), 0u);
}

TEST(PathsLayout, OutsideInputIsChecked) {
  // The empty key is refused although its prefix or suffix would make a non-empty name. The last
  // entry gives its length so that the NUL stays in the string.
  const std::vector<std::string> bad = {"", ".", "..", "../x", "a/b", "/abs", "a\\b", std::string("a\0b", 3)};
  for (const auto& key : bad) {
    EXPECT_THROW(loop_yaml("/r", key), core::UnsafePathError) << key;
    EXPECT_THROW(loop_pointer("/r", key), core::UnsafePathError) << key;
    EXPECT_THROW(ledger_jsonl("/r", key), core::UnsafePathError) << key;
    EXPECT_THROW(resolve("/r", key), core::UnsafePathError) << key;
  }
  // A name that fits alone but not with its prefix or suffix.
  const std::string long_key(251, 'k');
  // ".active-" has 8 characters and ".yaml" has 5, so 251 grows to 259 and 256, both over the 255
  // that a name may have.
  EXPECT_THROW(loop_pointer("/r", long_key), core::UnsafePathError);
  EXPECT_THROW(loop_yaml("/r", long_key), core::UnsafePathError);
  // 8 + 247 is exactly 255, the longest name that still fits.
  EXPECT_NO_THROW(loop_pointer("/r", std::string(247, 'k')));
}

TEST(ChangeSpecSlug, FullMatchOnly) {
  // The pattern has no anchors of its own, so only a full match enforces it; a search would find
  // "a" in "a b".
  const core::Regex slug(CHANGE_SPEC_SLUG_RE);
  for (const char* ok : {"add-login", "fix_2", "a", "v2-api-cleanup"}) EXPECT_TRUE(slug.full_match(ok)) << ok;
  for (const char* bad : {"", "Add-Login", "-lead", "_lead", "a b", "a/b", "..", "x.y", "caf\u00e9"}) {
    EXPECT_FALSE(slug.full_match(bad)) << bad;
  }
  // One leading character plus up to 63 more gives the limit of 64.
  EXPECT_TRUE(slug.full_match(std::string(64, 'a')));
  EXPECT_FALSE(slug.full_match(std::string(65, 'a')));
}

}  // namespace
}  // namespace tolvek::paths
