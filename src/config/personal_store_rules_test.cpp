/*
 * Exercises adding, loading and listing personal rules against a real rules.yaml in a temporary
 * home. The tests write the file by hand or through add_personal_rule, then parse it again or read
 * its raw bytes, so they judge what reached the disk. Reading has to tolerate odd hand-written
 * content, while adding must refuse what it cannot keep and leave the file as it was. One test
 * forks several writers to check that the lock spans both the read and the write.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "config/personal_store.hpp"
#include "config/personal_store_test_support.hpp"
#include "config/settings.hpp"
#include "core/yaml.hpp"
#include "support/test_support.hpp"

namespace tolvek::config::personal_store {
namespace {

using test::message_of;
using tolvek::testing::read_raw;
using tolvek::testing::TempHome;
using tolvek::testing::write_raw;

class PersonalRulesTest : public ::testing::Test {
 protected:
  TempHome home;
  // Parses the file afresh on each call, so a result taken before an add does not show that add.
  Value file_doc() const { return core::load_yaml(read_raw(rules_file())); }
};

TEST_F(PersonalRulesTest, MissingOrEmptyFileHasNoRulesAndAddCreatesIt) {
  // A missing file and an empty one take different paths in the code but must behave the same.
  for (const bool empty_file : {false, true}) {
    fs::remove_all(user_dir());
    if (empty_file) write_raw(rules_file(), "");
    EXPECT_EQ(load_personal_rules(), Value::object());
    EXPECT_EQ(personal_rules_as_list(), Value::array());
    EXPECT_EQ(add_personal_rule({.rule_type = "principle", .name = "Local First", .description = "d"}), "local-first");
    const Value doc = file_doc();
    ASSERT_EQ(doc.size(), 1u);
    ASSERT_EQ(doc["principles"].size(), 1u);
    const Value& entry = doc["principles"]["local-first"];
    EXPECT_EQ(entry["title"], "Local First");
    EXPECT_EQ(entry["description"], "d");
    EXPECT_EQ(entry["status"], "active");
    // The time of writing is not fixed here, so only the type is checked.
    EXPECT_TRUE(entry["updated_at"].is_string());
    struct stat st {};
    ASSERT_EQ(::stat(rules_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(PersonalRulesTest, UnusableFilesReadAsNoRulesAndAreNeverOverwritten) {
  struct Case {
    std::string content;
    bool reads_as_empty;
    std::string message_start;  // empty: the error is not a core::InvalidInput
  };
  // In order: broken syntax, a list at the top, a list inside a section, and bytes that are not
  // valid UTF-8. The third is still a map at the top, so it loads as it is and only the add
  // refuses it.
  const std::vector<Case> cases = {
      {"principles: [unclosed\n", true, "personal rules.yaml is not valid YAML — fix it before adding rules: "},
      {"- a\n- b\n", true, "personal rules.yaml does not hold a map of sections"},
      {"principles:\n  - a list\n", false, "personal rules.yaml section 'principles' is not a map of rules"},
      {"principles: \xff\xfe\n", true, ""},
  };
  for (const auto& c : cases) {
    write_raw(rules_file(), c.content);
    if (c.reads_as_empty) {
      EXPECT_EQ(load_personal_rules(), Value::object()) << c.content;
    }
    const auto add = [] { add_personal_rule({.rule_type = "principle", .name = "x", .description = ""}); };
    if (c.message_start.empty()) {
      EXPECT_ANY_THROW(add());
      // EXPECT_ANY_THROW does not tell the type, so a second call checks that the error is not an
      // InvalidInput.
      try {
        add();
      } catch (const core::InvalidInput&) {
        ADD_FAILURE() << "a decoding error is not turned into a store error";
      } catch (...) {
      }
    } else {
      // Compares the start only, because the parser's own text follows in the first case.
      EXPECT_EQ(message_of(add).rfind(c.message_start, 0), 0u) << message_of(add);
    }
    // Byte for byte the same, so not even a reformatted copy was written back.
    EXPECT_EQ(read_raw(rules_file()), c.content);
  }
}

TEST_F(PersonalRulesTest, UnreadableFileReachesTheCaller) {
  fs::create_directories(rules_file());  // a folder where the file should be
  EXPECT_EQ(load_personal_rules(), Value::object());
  // The path exists, so this is a failed read and not a new file; treating it as empty would lose
  // whatever is there.
  EXPECT_THROW(add_personal_rule({.rule_type = "check", .name = "x", .description = ""}), fs::filesystem_error);
}

TEST_F(PersonalRulesTest, TheStoreLockIsOwnerOnly) {
  const fs::path lock = get_config_dir() / "personal-rules.lock";
  add_personal_rule({.rule_type = "principle", .name = "p", .description = ""});
  EXPECT_EQ(tolvek::testing::mode_of(lock), 0600u);
  fs::permissions(lock, fs::perms(0666), fs::perm_options::replace);
  // An existing lock file with wider permissions is narrowed again, so the mode is not set at
  // creation only.
  add_personal_rule({.rule_type = "principle", .name = "q", .description = ""});
  EXPECT_EQ(tolvek::testing::mode_of(lock), 0600u);
}

TEST_F(PersonalRulesTest, BareSectionTakesTheNewEntry) {
  // "principles:" without a value parses as null, not as an empty map.
  write_raw(rules_file(), "principles:\nchecks:\n  a:\n    title: A\n");
  add_personal_rule({.rule_type = "principle", .name = "p", .description = ""});
  const Value doc = file_doc();
  EXPECT_TRUE(doc["principles"].contains("p"));
  EXPECT_EQ(doc["checks"]["a"]["title"], "A");
}

TEST_F(PersonalRulesTest, UnknownRuleTypesListTheFive) {
  // A section name, a capital letter and a leading space each fail: the type is neither trimmed
  // nor folded.
  for (const std::string type : {"foo", "principles", "Principle", " principle"}) {
    EXPECT_EQ(message_of([&] { add_personal_rule({.rule_type = type, .name = "x", .description = ""}); }),
              "unknown rule type '" + type + "': one of principle, process, adr, check, constraint");
  }
  // The type is checked before anything is written, so no file appears.
  EXPECT_FALSE(fs::exists(rules_file()));
}

TEST_F(PersonalRulesTest, CollisionNeedsForceAndForceReplacesInPlace) {
  add_personal_rule({.rule_type = "principle", .name = "My Rule!", .description = "one", .rationale = "why"});
  add_personal_rule({.rule_type = "principle", .name = "Other", .description = "o"});
  // Differs from "My Rule!" in case and punctuation only, and both become "my-rule".
  EXPECT_EQ(message_of([] { add_personal_rule({.rule_type = "principle", .name = "my rule", .description = "two"}); }),
            "a principle rule 'my-rule' already exists — use --force to overwrite");
  EXPECT_EQ(file_doc()["principles"]["my-rule"]["description"], "one");

  add_personal_rule({.rule_type = "principle", .name = "my rule", .description = "two", .force = true});
  const Value section = file_doc()["principles"];
  ASSERT_EQ(section.size(), 2u);
  // The replaced entry keeps its place ahead of "Other" instead of moving to the end.
  EXPECT_EQ(section.begin().key(), "my-rule");
  EXPECT_EQ(section["my-rule"]["title"], "my rule");
  EXPECT_EQ(section["my-rule"]["description"], "two");
  // The entry is replaced as a whole, not merged, so the old rationale is gone.
  EXPECT_FALSE(section["my-rule"].contains("rationale"));
}

TEST_F(PersonalRulesTest, SameNameInTwoSectionsIsNoCollision) {
  // A name of punctuation only leaves nothing for a slug and falls back to "rule". The same slug
  // is free again in another section.
  EXPECT_EQ(add_personal_rule({.rule_type = "principle", .name = "!!!", .description = ""}), "rule");
  EXPECT_EQ(add_personal_rule({.rule_type = "constraint", .name = "!!!", .description = ""}), "rule");
  const Value doc = file_doc();
  EXPECT_TRUE(doc["principles"].contains("rule"));
  EXPECT_TRUE(doc["constraints"].contains("rule"));
}

TEST_F(PersonalRulesTest, OptionalFieldsAreWrittenOnlyWhenGivenAndInOrder) {
  // An empty text and an empty list count as not given and must leave no key behind.
  add_personal_rule({.rule_type = "check",
                     .name = "empty",
                     .description = "",
                     .rationale = "",
                     .applies_at = std::vector<std::string>{}});
  add_personal_rule({.rule_type = "constraint",
                     .name = "full",
                     .description = "d",
                     .rationale = "r",
                     .status = "draft",
                     .command_pattern = "git push*",
                     .enforcement = "ask",
                     .applies_at = std::vector<std::string>{"pre_push"}});
  const Value doc = file_doc();
  // Lists rather than sets, so that the comparisons below check the order of the keys as well.
  std::vector<std::string> empty_keys, full_keys;
  for (const auto& [k, v] : doc["checks"]["empty"].items()) empty_keys.push_back(k);
  for (const auto& [k, v] : doc["constraints"]["full"].items()) full_keys.push_back(k);
  EXPECT_EQ(empty_keys, (std::vector<std::string>{"title", "description", "status", "updated_at"}));
  EXPECT_EQ(full_keys, (std::vector<std::string>{"title", "description", "status", "updated_at", "rationale",
                                                 "command_pattern", "enforcement", "applies_at"}));
  EXPECT_EQ(doc["constraints"]["full"]["applies_at"], Value::array({"pre_push"}));
}

TEST_F(PersonalRulesTest, RowsFollowTheFileWithDefaults) {
  write_raw(rules_file(),
            "checks:\n"
            "  bare: {}\n"
            "  nulls:\n    title: null\n    applies_at: null\n"
            "notes:\n  n1:\n    title: Note\n    description: nd\n    applies_at: [pre_commit]\n    extra: ignored\n"
            "listy:\n  - a\n"
            "texty: hello\n"
            "principles:\n  p:\n    title: P\n    rationale: because\n    command_pattern: rm -rf\n"
            "    enforcement: deny\n  not-a-map: text\n");
  const Value rows = personal_rules_as_list();
  // The rows are bare, nulls, n1 and p. The list section, the text section and the entry that is
  // plain text give none.
  ASSERT_EQ(rows.size(), 4u);
  const Value bare = {
      {"slug", "bare"},         {"ruleType", "check"},        {"name", "bare"},       {"description", ""},
      {"status", "active"},     {"rationale", nullptr},       {"source", "personal"}, {"commandPattern", nullptr},
      {"enforcement", nullptr}, {"appliesAt", Value::array()}};
  // Comparing the dumps also covers the order of the keys in a row.
  EXPECT_EQ(rows[0].dump(), bare.dump());
  // The key is there with a null value, so the slug does not step in as the name.
  EXPECT_TRUE(rows[1]["name"].is_null());
  EXPECT_EQ(rows[1]["appliesAt"], Value::array());
  // A section outside the known types is listed under its own name.
  EXPECT_EQ(rows[2]["ruleType"], "notes");
  EXPECT_EQ(rows[2]["name"], "Note");
  EXPECT_EQ(rows[2]["appliesAt"], Value::array({"pre_commit"}));
  EXPECT_FALSE(rows[2].contains("extra"));
  EXPECT_EQ(rows[3]["ruleType"], "principle");
  EXPECT_EQ(rows[3]["rationale"], "because");
  EXPECT_EQ(rows[3]["commandPattern"], "rm -rf");
  EXPECT_EQ(rows[3]["enforcement"], "deny");
}

TEST_F(PersonalRulesTest, HandWrittenSectionsSurviveAnAdd) {
  write_raw(rules_file(), "notes:\n  keep: {title: K}\nversion: 3\n");
  add_personal_rule({.rule_type = "adr", .name = "Use YAML", .description = ""});
  const Value doc = file_doc();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // Unknown sections and plain values keep their order, and the new section goes to the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"notes", "version", "adrs"}));
  EXPECT_EQ(doc["version"], 3);
}

TEST_F(PersonalRulesTest, ConcurrentAddsLoseNothing) {
  constexpr int processes = 6;
  constexpr int rules_each = 5;
  tolvek::testing::expect_workers_succeed(tolvek::testing::fork_workers(0, processes, [](int p) {
    for (int r = 0; r < rules_each; ++r) {
      // Each name is unique, so no add is refused as a collision and a lost update shows as fewer
      // than 6 * 5 = 30 rules.
      add_personal_rule(
          {.rule_type = "principle", .name = "p" + std::to_string(p) + "-r" + std::to_string(r), .description = ""});
    }
  }));
  EXPECT_EQ(file_doc()["principles"].size(), static_cast<std::size_t>(processes * rules_each));
}

}  // namespace
}  // namespace tolvek::config::personal_store
