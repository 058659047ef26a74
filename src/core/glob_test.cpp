/*
 * Runs a table of glob and path pairs through compilation and whole-path matching, covering
 * segment limits, classes and literal characters.
 */
#include "core/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvek::core {
namespace {

TEST(Glob, SegmentsAndClasses) {
  struct Case {
    const char* glob;
    const char* path;
    bool matches;
  };
  // The ".bak" row fails because a matching prefix is not enough; "[x" has no closing bracket and
  // so stands for itself.
  const std::vector<Case> cases = {
      {"rollout-*.jsonl", "rollout-2025-01-01.jsonl", true},
      {"rollout-*.jsonl", "rollout-x.jsonl.bak", false},
      {"rollout-*.jsonl", "rolloutXjsonl", false},
      {"src/*.cpp", "src/a.cpp", true},
      {"src/*.cpp", "src/deep/a.cpp", false},
      {"src/**", "src/deep/a.cpp", true},
      {"**/a.cpp", "a.cpp", true},
      {"**/a.cpp", "x/y/a.cpp", true},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"[ab].txt", "b.txt", true},
      {"[!ab].txt", "b.txt", false},
      {"[!ab].txt", "c.txt", true},
      {"[x", "[x", true},
      {"a+(b)", "a+(b)", true},
  };
  for (const auto& c : cases) {
    const auto glob = Glob::try_compile(c.glob);
    // This must stop the test, since the next line dereferences the optional; a mere mismatch lets
    // the remaining rows run.
    ASSERT_TRUE(glob) << c.glob;
    EXPECT_EQ(glob->matches(c.path), c.matches) << c.glob << " vs " << c.path;
  }
}

}  // namespace
}  // namespace tolvek::core
