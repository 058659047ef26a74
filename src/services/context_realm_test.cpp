/*
 * Pins the decision that turns a requested scope plus the repository, link and credential into a
 * target or a refusal. A table drives `decide_context_target` through hand-built inputs, so the
 * tests gather no configuration themselves. Rows with a refusal text must throw core::InvalidInput
 * with exactly that text; the others are compared accessor by accessor. A second test covers
 * equality between targets and the text form that must hide the credential.
 */
#include "services/context_realm.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::context_realm {
namespace {

// A refusal row gives meaning only to name, scope, inputs and refusal, because its target columns
// are not read.
struct DecisionCase {
  const char* name;
  std::string scope;
  Decision inputs;
  // Expected target, or the refusal message.
  std::string effective;
  Value scope_id;
  bool keeps_key;
  bool fell_back;
  std::string refusal;
};

// Connected and linked ids vary separately: a linked 42 with a null connected id stands for a
// project that is linked but not reachable.
Decision inputs(Value connected, std::optional<std::string> key, std::optional<long long> team = {},
                std::optional<long long> system = {}, Value linked = nullptr) {
  Decision d;
  d.repo_root = "/work/repo";
  d.connected_project_id = std::move(connected);
  d.api_key = std::move(key);
  d.api_url = "https://platform.example";
  d.team_id = team;
  d.system_id = system;
  d.linked_project_id = std::move(linked);
  return d;
}

// Sets only the reason, so the row must itself pass no key; the reason is then expected in
// parentheses after the usual refusal.
Decision withheld(Decision d) {
  d.key_withheld = "the endpoint http://platform.example is plain http to another machine";
  return d;
}

// The rows also fix the order of checks: `system` with neither id nor key is refused for the id,
// not for the key. `team` without an id is no refusal: the target keeps the key and a null id.
TEST(ContextRealmTest, DecisionTable) {
  const std::vector<DecisionCase> cases = {
      {"auto connected", "auto", inputs(42, "k", {}, {}, 42), "project", 42, true, false, ""},
      {"auto unconnected drops the key", "auto", inputs(nullptr, "k", {}, {}, 42), "personal", nullptr, false, true,
       ""},
      {"auto unconnected and unlinked", "auto", inputs(nullptr, "k"), "personal", nullptr, false, false, ""},
      {"auto with an empty connected id", "auto", inputs("", "k"), "project", "", true, false, ""},
      {"explicit personal in a linked repo", "personal", inputs(42, "k", {}, {}, 42), "personal", nullptr, false, false,
       ""},
      {"project unconnected", "project", inputs(nullptr, "k"), "", nullptr, false, false,
       "scope 'project' requires a connected project"},
      {"project without a key", "project", inputs(42, std::nullopt), "", nullptr, false, false,
       "scope 'project' requires a signed-in, user-scoped credential"},
      {"project with an empty key", "project", inputs(42, ""), "", nullptr, false, false,
       "scope 'project' requires a signed-in, user-scoped credential"},
      {"team without an id", "team", inputs(nullptr, "k"), "team", nullptr, true, false, ""},
      {"project with a withheld key", "project", withheld(inputs(42, std::nullopt)), "", nullptr, false, false,
       "scope 'project' requires a signed-in, user-scoped credential (your API key is not used: the endpoint "
       "http://platform.example is plain http to another machine)"},
      {"team with an id", "team", inputs(nullptr, "k", 7), "team", 7, true, false, ""},
      {"team without a key", "team", inputs(nullptr, std::nullopt, 7), "", nullptr, false, false,
       "scope 'team' requires a signed-in, user-scoped credential"},
      {"system without an id, no key", "system", inputs(nullptr, std::nullopt), "", nullptr, false, false,
       "scope 'system' requires a system id"},
      {"system", "system", inputs(nullptr, "k", {}, 9), "system", 9, true, false, ""},
      {"auto ignores team and system ids", "auto", inputs(nullptr, "k", 7, 9), "personal", nullptr, false, false, ""},
      {"unknown scope", "global", inputs(nullptr, "k"), "", nullptr, false, false, "unknown context scope: global"},
      {"scopes compare exactly", "Auto", inputs(nullptr, "k"), "", nullptr, false, false,
       "unknown context scope: Auto"},
  };
  for (const DecisionCase& c : cases) {
    if (!c.refusal.empty()) {
      // Caught by hand rather than with EXPECT_THROW, as the exact message is part of what is
      // checked.
      try {
        decide_context_target(c.scope, c.inputs);
        ADD_FAILURE() << c.name << ": no refusal";
      } catch (const core::InvalidInput& e) {
        EXPECT_EQ(std::string(e.what()), c.refusal) << c.name;
      }
      continue;
    }
    const ContextTarget target = decide_context_target(c.scope, c.inputs);
    EXPECT_EQ(target.requested_scope(), c.scope) << c.name;
    EXPECT_EQ(target.scope(), c.effective) << c.name;
    EXPECT_EQ(target.scope_id(), c.scope_id) << c.name;
    EXPECT_EQ(target.api_key().has_value(), c.keeps_key) << c.name;
    // True only for `auto` ending in personal with a linked project: linked 42 and connected null
    // gives true, while no link at all gives false.
    EXPECT_EQ(target.fell_back_to_local(), c.fell_back) << c.name;
    EXPECT_EQ(target.hosted(), c.effective != "personal") << c.name;
    EXPECT_EQ(target.api_url(), "https://platform.example") << c.name;
    // Taken from the linked id, not the connected one, so a fallback target still knows which
    // project it missed.
    EXPECT_EQ(target.project_id(), c.inputs.linked_project_id) << c.name;
  }
}

TEST(ContextRealmTest, TargetsAreValuesThatNeverShowTheirKey) {
  const ContextTarget a = decide_context_target("team", inputs(nullptr, "tvk_secret_123", 7));
  const ContextTarget b = decide_context_target("team", inputs(nullptr, "tvk_secret_123", 7));
  EXPECT_EQ(a, b);
  // Only the team id differs, 8 against 7, so this shows that scope_id takes part in the
  // comparison.
  EXPECT_NE(a, decide_context_target("team", inputs(nullptr, "tvk_secret_123", 8)));
  const std::string text = a.describe();
  EXPECT_EQ(text.find("tvk_secret_123"), std::string::npos);
  // The marker must be present too, as leaving the field out would also pass the search above.
  EXPECT_NE(text.find("api_key=<redacted>"), std::string::npos);
  EXPECT_NE(text.find("scope='team'"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::services::context_realm
