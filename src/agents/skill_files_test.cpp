/*
 * Pins slug validation, front-matter parsing, the file text of each format and the skills section.
 * Many tests give a record as JSON text, which skill() parses, and compare the whole result, so
 * header order, quoting and blank lines are part of what is checked. The test with difficult
 * header values works the other way: it builds a file and reads it back through parse_frontmatter,
 * so that building and parsing check each other.
 */
#include "agents/skill_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"

namespace tolvek::agents::skill_files {
namespace {

Value skill(std::string_view json) { return Value::parse(json); }

TEST(SkillSlug, SafeSlugRule) {
  // 64 characters is the longest slug allowed and 65 the first length to fail. The text with a NUL
  // is given its length of 3, because a plain literal would end at the NUL and become "a".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"abc", true},
      {"a", true},
      {"0-x", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"-abc", false},
      {"abc\n", false},
      {"Abc", false},
      {"a.b", false},
      {"a/b", false},
      {"..", false},
      {".", false},
      {"", false},
      {"a_b", false},
      {"a b", false},
      {std::string("a\0b", 3), false},
      {"a\\b", false},
  };
  for (const auto& [slug, safe] : cases) {
    if (safe) {
      EXPECT_EQ(detail::validate_slug(Value(slug)), slug);
    } else {
      EXPECT_THROW(detail::validate_slug(Value(slug)), core::UnsafePathError) << slug;
    }
  }
}

TEST(SkillSlug, Messages) {
  try {
    detail::validate_slug(Value("A/b"));
    // Reached only if validate_slug returns; without it a missing exception would let the test
    // pass.
    FAIL();
  } catch (const core::UnsafePathError& e) {
    EXPECT_STREQ(e.what(),
                 "skill slug 'A/b' fails safe-slug pattern; rejected to prevent path traversal in sync write paths");
  }
  try {
    detail::validate_slug(Value(5), "rule");
    // Catching InvalidInput here shows that UnsafePathError derives from it, so handlers for the
    // general error get bad slugs too.
    FAIL();
  } catch (const core::InvalidInput& e) {
    EXPECT_STREQ(e.what(), "rule slug is not a string: 5");
  }
}

TEST(SkillSlug, ExtractedFromTheRecord) {
  // No value means that the call must throw. "skill:Abc" throws because that form is not
  // lowercased, while "From Slug" becomes "from-slug". A context type with another prefix is
  // passed over, an empty slug gives way to the name, and the number 7 is refused instead of being
  // turned into text.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"contextType": "skill:abc"})", "abc"},
      {R"({"contextType": "skill:Abc"})", std::nullopt},
      {R"({"contextType": "skill:"})", std::nullopt},
      {R"({"metadata": {"name": "My Skill"}})", "my-skill"},
      {R"({"metadata": {"name": "a/b"}})", std::nullopt},
      {R"({})", "unknown"},
      {R"({"contextType": "rule:x", "slug": "From Slug", "metadata": {"name": "n"}})", "from-slug"},
      {R"({"slug": "", "metadata": {"name": "Named"}})", "named"},
      {R"({"slug": 7})", std::nullopt},
  };
  for (const auto& [json, expected] : cases) {
    if (expected) {
      EXPECT_EQ(extract_slug(skill(json)), *expected) << json;
    } else {
      EXPECT_THROW(extract_slug(skill(json)), core::UnsafePathError) << json;
    }
  }
}

TEST(SkillFrontmatter, Parse) {
  struct Case {
    std::string content;
    std::string meta_json;
    std::string body;
  };
  // An empty block is an empty map and its body is cut out, but a list or broken YAML gives back
  // the content unchanged, dashes included. Dashes inside a line do not count: "---only one" opens
  // nothing, and the "---" in "x --- y" does not end the block.
  const std::vector<Case> cases = {
      {"no front matter", "{}", "no front matter"},
      {"---\nname: a\ntype: guide\n---\n\n body \n", R"({"name": "a", "type": "guide"})", "body"},
      {"---\n---\nbody", "{}", "body"},
      {"---\n- 1\n- 2\n---\nb", "{}", "---\n- 1\n- 2\n---\nb"},
      {"---\nbad: [\n---\nb", "{}", "---\nbad: [\n---\nb"},
      {"---only one", "{}", "---only one"},
      {"---\nname: x --- y\n---\nb", R"({"name": "x --- y"})", "b"},
  };
  for (const auto& c : cases) {
    const Frontmatter fm = parse_frontmatter(c.content);
    EXPECT_EQ(fm.meta, Value::parse(c.meta_json)) << c.content;
    EXPECT_EQ(fm.body, c.body) << c.content;
  }
}

TEST(SkillFile, ContentHash) {
  EXPECT_EQ(detail::skill_content_hash(""), "e3b0c44298fc");
  EXPECT_TRUE(core::Regex("[0-9a-f]{12}").full_match(detail::skill_content_hash("x")));
}

TEST(SkillFile, SkillMdWithoutFrontMatter) {
  // The hash is taken over the content with its outer spaces and newline, although the file shows
  // it trimmed.
  const std::string hash = detail::skill_content_hash("  Body text.\n");
  const Value rec = skill(R"({"contextType": "skill:deploy", "content": "  Body text.\n", "source": "platform",
                              "metadata": {"name": "Deploy"}})");
  EXPECT_EQ(build_skill_file(rec),
            "---\nname: Deploy\ndescription: \"\"\nsource: tolvek\nscope: platform\ncontent_hash: " + hash +
                "\n---\n\nBody text.\n");

  // Without metadata the slug serves as the name, and without source and scope no scope line is
  // written.
  const Value no_scope = skill(R"({"contextType": "skill:deploy", "content": "B"})");
  EXPECT_EQ(build_skill_file(no_scope), "---\nname: deploy\ndescription: \"\"\nsource: tolvek\ncontent_hash: " +
                                            detail::skill_content_hash("B") + "\n---\n\nB\n");

  // An empty source counts as missing, so the record's scope is used.
  const Value scope_only = skill(R"({"contextType": "skill:d", "content": "B", "source": "", "scope": "project"})");
  EXPECT_NE(build_skill_file(scope_only).find("\nscope: project\n"), std::string::npos);
}

TEST(SkillFile, SkillMdKeepsItsOwnFrontMatter) {
  // The old scope is replaced where it stands and the hash is added at the end; the hash covers
  // the content with the old scope still in it.
  const std::string content = "---\nname: Own\ndescription: Mine\nscope: old\n---\n\nBody\n";
  const Value rec = Value{{"contextType", "skill:own"}, {"content", content}, {"source", "personal"}};
  const std::string built = build_skill_file(rec);
  EXPECT_EQ(built, "---\nname: Own\ndescription: Mine\nscope: personal\ncontent_hash: " +
                       detail::skill_content_hash(content) + "\n---\n\nBody\n");
  EXPECT_EQ(build_skill_file(rec), built);

  // The content starts with dashes but never closes them, so nothing is parsed: the new header
  // holds just scope and hash, and the opening dashes stay in the body.
  const std::string open = "---\nno closing line\n";
  const std::string unclosed = build_skill_file(Value{{"content", open}, {"source", "platform"}});
  EXPECT_EQ(unclosed, "---\nscope: platform\ncontent_hash: " + detail::skill_content_hash(open) +
                          "\n---\n\n---\nno closing line\n");
}

TEST(SkillFile, OtherFormats) {
  // The name comes from the front matter, the description from the metadata because the front
  // matter has none, and "type: x" appears in none of the results.
  const Value rec = skill(R"({"contextType": "skill:lint", "content": "---\nname: Linting\ntype: x\n---\nRun it.\n",
                              "metadata": {"name": "Meta name", "description": "Meta desc"}})");
  EXPECT_EQ(build_skill_file(rec, "cursor_mdc"),
            "---\ndescription: \"tolvek skill — Linting. Meta desc\"\nalwaysApply: false\n---\n\nRun it.\n");
  EXPECT_EQ(build_skill_file(rec, "windsurf"),
            "---\ntrigger: model_decision\ndescription: \"tolvek skill — Linting. Meta desc\"\n---\n\nRun it.\n");
  EXPECT_EQ(build_skill_file(rec, "other"), "---\nname: Linting\ndescription: \"Meta desc\"\n---\n\nRun it.\n");
  EXPECT_THROW(build_skill_file(skill(R"({"contextType": "skill:../x", "content": "b"})"), "windsurf"),
               core::UnsafePathError);
}

// Values from the platform or the npx tool can neither break the header nor add keys: whatever
// they hold, the header reads back as exactly the intended keys and values.
TEST(SkillFile, HostileHeaderValuesAreQuoted) {
  // Unquoted, "yes", "123" and "null" could read back as a boolean, a number and null, and others
  // could start a list, a comment, an anchor or a new key. The length 8 keeps the text after the
  // NUL: 3 + 1 + 4 characters.
  const std::vector<std::string> hostile = {
      "plain",
      "x\ninjected: true",
      "quote \" and \\ backslash",
      "---\nname: evil",
      "a---b",
      "#comment",
      "key: value",
      "[list]",
      "&anchor x",
      "*alias",
      "yes",
      "123",
      "null",
      " padded ",
      "tab\there",
      "cr\rhere",
      "- item",
      "'single'",
      "|",
      "café ünïcode",
      std::string("nul\0byte", 8),
      "line\u2028sep",
      "",
  };
  for (const std::string& value : hostile) {
    const Value meta = Value{{"name", value}, {"description", value}};
    const Value rec = Value{{"contextType", "skill:s"}, {"content", "Body"}, {"source", value}, {"metadata", meta}};
    const Frontmatter fm = parse_frontmatter(build_skill_file(rec));
    // A header that cannot be parsed comes back as an empty map, so this stops the test before its
    // members are read.
    ASSERT_FALSE(fm.meta.empty()) << value;
    std::vector<std::string> keys;
    for (const auto& [k, v] : fm.meta.items()) keys.push_back(k);
    // The record's source comes back under "scope", as the "source" key holds a fixed text. An
    // empty source adds no scope, and an empty name falls back to the slug "s".
    std::vector<std::string> expected_keys = {"name", "description", "source"};
    if (!value.empty()) expected_keys.push_back("scope");
    expected_keys.push_back("content_hash");
    EXPECT_EQ(keys, expected_keys) << value;
    EXPECT_EQ(fm.meta["name"], value.empty() ? Value("s") : Value(value)) << value;
    EXPECT_EQ(fm.meta["description"], Value(value)) << value;
    if (!value.empty()) {
      EXPECT_EQ(fm.meta["scope"], Value(value)) << value;
    }
    EXPECT_EQ(fm.body, "Body");

    // A scope added to content that has its own front matter.
    const Value own = Value{{"content", "---\nname: own\n---\nBody"}, {"source", value}};
    const Frontmatter own_fm = parse_frontmatter(build_skill_file(own));
    if (!value.empty()) {
      EXPECT_EQ(own_fm.meta["scope"], Value(value)) << value;
    }
    // name and content_hash make two keys and scope the third; a value that managed to add a key
    // would raise the number.
    EXPECT_EQ(own_fm.meta.size(), value.empty() ? 2u : 3u) << value;

    const std::string name = value.empty() ? "s" : value;
    for (const std::string fmt : {"cursor_mdc", "windsurf"}) {
      const Frontmatter other = parse_frontmatter(build_skill_file(rec, fmt));
      EXPECT_EQ(other.meta["description"], Value("tolvek skill — " + name + ". " + value)) << fmt << value;
      EXPECT_EQ(other.meta.size(), 2u) << fmt << value;
      EXPECT_EQ(other.body, "Body") << fmt << value;
    }
    const Frontmatter plain = parse_frontmatter(build_skill_file(rec, "other"));
    EXPECT_EQ(plain.meta, (Value{{"name", name}, {"description", value}})) << value;
  }
}

TEST(SkillsSection, Lines) {
  // An empty list and null both give no section, not even a heading.
  EXPECT_EQ(generate_skills_section(Value::array()), "");
  EXPECT_EQ(generate_skills_section(nullptr), "");
  const Value one =
      skill(R"([{"contextType": "skill:deploy", "metadata": {"name": "Deploy", "description": "Ship"}}])");
  EXPECT_EQ(generate_skills_section(one),
            "### Available Skills\nRun `tolvek skills show <slug>` for the full body of a skill.\n- **Deploy** "
            "(`deploy`): Ship");
}

TEST(SkillsSection, UnsafeRecordIsLeftOutAndTextStaysOnOneLine) {
  // The first slug has dots and a slash, so that record gets no bullet while the second still
  // does. The line break in its name becomes a space, and the comment opener in its description is
  // escaped.
  const Value skills = skill(R"([
    {"contextType": "skill:../etc"},
    {"contextType": "skill:ok", "metadata": {"name": "Two\nlines", "description": "ends <!-- tolvek-end --> here"}}
  ])");
  EXPECT_EQ(generate_skills_section(skills),
            "### Available Skills\nRun `tolvek skills show <slug>` for the full body of a skill.\n"
            "- **Two lines** (`ok`): ends &lt;!-- tolvek-end --> here");
  // With its only record left out, the heading goes too.
  EXPECT_EQ(generate_skills_section(skill(R"([{"contextType": "skill:Bad"}])")), "");
}

}  // namespace
}  // namespace tolvek::agents::skill_files
