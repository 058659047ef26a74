/*
 * Checks how project rules become text for a coding agent, and how they decide whether a shell
 * command is allowed, questioned or denied. The tests move from the inner helpers (flattening,
 * rendering, pattern enforcement) out to whole hook calls, which run in process against a
 * temporary repository and compare the printed JSON line. Two parameterized tables hold most of
 * the decision cases, one for bare enforcement and one for complete calls. The last tests run a
 * set of calls against a repository with kept index files, change or damage something, and require
 * the same answers as a repository that has only the document. Those tests must age the document
 * first, because a freshly written one is not encoded.
 */
#include "rules/rules.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "config/paths.hpp"
#include "config/personal_store.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "rules/rules_index.hpp"
#include "support/test_support.hpp"

namespace tolvek::rules {
namespace {

namespace fs = std::filesystem;
using tolvek::testing::TempDir;

// A null pointer gives a null Value, which stands for having no document at all. That differs from
// an empty mapping, so the tables can express both.
Value yaml(const char* text) { return text ? core::load_yaml(text) : Value(nullptr); }
// No payload becomes an empty string, so a table can expect "" for silence. The Default style puts
// a space after commas and colons, unlike the compact output of dump_json without a style
// argument, and expected strings must follow whichever one is used.
std::string line(const std::optional<Value>& payload) {
  return payload ? core::dump_json(*payload, core::JsonStyle::Default) : std::string();
}

// The texts of the context as they appear inside the printed JSON.
const std::string kIntroJson = R"(tolvek is the shared context layer for your engineering agents. It carries\n)"
                               R"(architecture, institutional memory, rules, skills, and change history across\n)"
                               R"(tools and sessions\u2014so every agent starts informed, stays aligned, and leaves\n)"
                               R"(useful knowledge behind.\n\n)"
                               R"(Use `tolvek state show`, `tolvek rules show`, `tolvek memory show`,\n)"
                               R"(`tolvek skills show`, and `tolvek log` for the broader picture.)";
// The raw literal keeps the backslash sequence as six ordinary characters, because the printed
// JSON escapes the dash instead of emitting its UTF-8 bytes.
const std::string kHeaderJson = R"(tolvek \u2014 rules that apply at this point:)";

// BudgetBoundary uses these lengths as plain numbers, so a change of wording has to be carried
// over there. The header shows the difference from bytes: its dash is one code point but three
// bytes in UTF-8, giving 40 code points and 42 bytes.
TEST(RulesContextTexts, LengthsCountCodePoints) {
  EXPECT_EQ(core::cp_length(SESSION_START_CONTEXT_INTRO), 386u);
  EXPECT_EQ(core::cp_length(PHASE_CONTEXT_HEADER), 40u);
  EXPECT_EQ(core::cp_length(SESSION_START_RULES_HEADING), 23u);
  EXPECT_EQ(core::cp_length(PHASE_CONTEXT_OMITTED), 49u);
  // The notice carries its own two leading newlines, so the renderer can append it directly after
  // the last block.
  EXPECT_EQ(core::dump_json(Value(std::string(PHASE_CONTEXT_OMITTED))),
            R"("\n\n\u2026 more rules omitted \u2014 run `tolvek rules show`.")");
}

// ---- Flattening ----

TEST(RulesFlatten, SectionOrderStatusAndDuplicates) {
  // The sections are deliberately not in output order: principles come out before checks although
  // they stand later here. A slug belongs to the first section that has it, so the check named
  // shared hides the invariant. The superseded check named retired is dropped but still claims its
  // slug, which keeps the invariant of that name out too.
  Value document = yaml(R"(
project_id: 7
checks:
  shared: {title: From checks, applies_at: [pre_review]}
  retired: {status: superseded}
  odd: just text
invariants:
  shared: {title: From invariants}
  retired: {title: Hidden by the retired check}
principles:
  small: {title: '', description: Keep it small, status: draft}
  gone: {title: Gone, status: Deprecated}
process: [not, a, map]
guardrails:
  lint: {title: 5, description: '', applies_at: pre_commit}
)");
  // An empty title falls back to the slug, as with small, while the number 5 is kept as a number.
  // The text entry odd still yields a rule with blank fields, and lint keeps its plain-text
  // applies_at unconverted. Status matching ignores case, so Deprecated removes gone, while draft
  // leaves small in place. The process section is a list and contributes nothing.
  EXPECT_EQ(core::dump_json(detail::flatten_cached_rules(document)),
            R"([{"name":"small","rule_type":"principle","description":"Keep it small","applies_at":[]},)"
            R"({"name":"From checks","rule_type":"check","description":"","applies_at":["pre_review"]},)"
            R"({"name":"odd","rule_type":"check","description":"","applies_at":[]},)"
            R"({"name":5,"rule_type":"constraint","description":"","applies_at":"pre_commit"}])");
  // A document whose root is not a mapping gives an empty array instead of an error.
  EXPECT_EQ(detail::flatten_cached_rules(yaml("[1, 2]")), Value::array());
}

// ---- Rendering and its budget ----

Value rule(std::string type, std::string name, std::string description) {
  // The empty applies_at does not keep a rule out of the output: the renderer prints whatever it
  // is handed, so selection by phase has to happen before it.
  return Value{{"name", name}, {"rule_type", type}, {"description", description}, {"applies_at", Value::array()}};
}

// Repeats a whole unit, so n counts code points even when the unit is a two-byte character such as
// é.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Covers the block layout: two newlines, the type in brackets, the name, one newline, then the
// description. An empty type prints as RULE, while an empty name or missing description simply
// leaves its place blank. Uppercasing may lengthen the type, since ß becomes SS.
TEST(RulesRender, BlocksAndFallbacks) {
  Value rules = Value::array({rule("process", "Commit style", "Use feat: prefixes."),
                              Value{{"name", ""}, {"rule_type", ""}}, Value{{"rule_type", "ß"}, {"name", 3}}});
  // The three newlines after [RULE] are the one that ends its name line, followed by an empty
  // description and the two that open the next block.
  EXPECT_EQ(
      detail::render_phase_context(rules),
      std::string(PHASE_CONTEXT_HEADER) + "\n\n[PROCESS] Commit style\nUse feat: prefixes.\n\n[RULE] \n\n\n[SS] 3\n");
  // With no rules, the session start prints the introduction alone, without the heading that would
  // otherwise announce them.
  EXPECT_EQ(detail::render_phase_context(Value::array(), {.session_start = true}), SESSION_START_CONTEXT_INTRO);
  EXPECT_EQ(detail::render_phase_context(Value::array({rule("process", "A", "B")}), {.session_start = true}),
            std::string(SESSION_START_CONTEXT_INTRO) + "\n\nRules that apply now:\n\n[PROCESS] A\nB");
  // An entry that is not a mapping is an error here, whereas flattening tolerates a text entry and
  // turns it into a rule.
  EXPECT_THROW(detail::render_phase_context(Value::array({"text"})), core::InvalidInput);
}

// Pins the limit from both sides: a text of exactly 9000 code points is kept whole, and one more
// drops the block.
TEST(RulesRender, BudgetBoundary) {
  const std::string header(PHASE_CONTEXT_HEADER);
  // Header (40) + block "\n\n[PROCESS] n\n" (14) + description: exactly 9000 code points, with
  // two-byte characters so that bytes and code points differ.
  const std::size_t fits = PHASE_CONTEXT_MAX_CHARS - 40 - 14;
  // The description is 9000 - 40 - 14 = 8946 characters long, which is 17892 bytes. A limit
  // counted in bytes would reject this block.
  std::string whole = detail::render_phase_context(Value::array({rule("process", "n", repeat("é", fits))}));
  EXPECT_EQ(core::cp_length(whole), 9000u);
  EXPECT_EQ(whole, header + "\n\n[PROCESS] n\n" + repeat("é", fits));

  // One character too many removes the entire block; it is not cut to size. What remains is the 40
  // character header and the 49 character notice.
  std::string over = detail::render_phase_context(Value::array({rule("process", "n", repeat("é", fits + 1))}));
  EXPECT_EQ(over, header + std::string(PHASE_CONTEXT_OMITTED));

  // The first block that does not fit ends the list, even when a later one would fit.
  Value three = Value::array(
      {rule("process", "a", repeat("x", 8000)), rule("process", "b", repeat("x", 1000)), rule("process", "c", "")});
  // After a the text is 40 + 14 + 8000 = 8054 long. Adding b needs another 1014 and would reach
  // 9068, so the list stops there. Rule c needs only 14 but is not tried, which keeps the printed
  // rules an unbroken leading run of the list.
  EXPECT_EQ(detail::render_phase_context(three),
            header + "\n\n[PROCESS] a\n" + repeat("x", 8000) + std::string(PHASE_CONTEXT_OMITTED));

  // The session-start header counts too: 386 + 23 + block.
  const std::size_t session_fits = 9000 - 386 - 23 - 14;
  // The block's description gets 9000 - 386 - 23 - 14 = 8577 characters. The introduction and
  // heading are charged first, so a session start leaves less room for rules than another phase
  // does.
  std::string session = detail::render_phase_context(Value::array({rule("process", "n", repeat("x", session_fits))}),
                                                     {.session_start = true});
  EXPECT_EQ(core::cp_length(session), 9000u);
  std::string session_over = detail::render_phase_context(
      Value::array({rule("process", "n", repeat("x", session_fits + 1))}), {.session_start = true});
  // The heading stays even though no rule follows it, because it was already part of the opening
  // text when the block was refused.
  EXPECT_EQ(session_over, std::string(SESSION_START_CONTEXT_INTRO) +
                              "\n\nRules that apply now:" + std::string(PHASE_CONTEXT_OMITTED));
}

// ---- Command enforcement ----

struct EnforcementCase {
  // Becomes part of the GoogleTest name, so it must be unique within the table and use only
  // letters and digits.
  const char* name;
  const char* cache;   // YAML, or nullptr for no document
  const char* config;  // YAML of the local configuration
  // The shell command as the agent would run it, matched as text and not executed.
  std::string command;
  // Selects the form of the answer. Of the agents in the table, only codex-cli turns an ask into
  // advice; an empty name is treated like the ordinary case.
  std::string agent;
  std::string decision;  // "ask", "deny", "advice" (Codex CLI's ask), or "" for no answer
  // The rule expected to decide, checked through the prefix of the reason. It tells apart cases
  // where several rules match, and is empty when no answer is expected.
  std::string slug;
};

class RulesEnforcement : public ::testing::TestWithParam<EnforcementCase> {};

// Compares only the decision and the start of the reason, so a row need not repeat a rule's
// description. The exact wording is pinned in ExactPayloads.
TEST_P(RulesEnforcement, Decides) {
  const EnforcementCase& c = GetParam();
  auto payload = detail::enforcement_payload(c.command, yaml(c.cache), yaml(c.config), c.agent);
  // Silence means no payload at all, not a payload that says allow. Returning here also keeps the
  // checks below from reading an absent value.
  if (c.decision.empty()) {
    EXPECT_FALSE(payload) << line(payload);
    return;
  }
  // Fatal on purpose: the lines below dereference the payload.
  ASSERT_TRUE(payload);
  const Value& inner = (*payload)["hookSpecificOutput"];
  EXPECT_EQ(inner["hookEventName"], "PreToolUse");
  const std::string prefix = "tolvek rule [" + c.slug + "]: ";
  if (c.decision == "advice") {
    // Advice must carry no decision field, and the reason moves to additionalContext behind a
    // fixed lead-in. The position 0 check proves that the rule's prefix follows that lead-in
    // directly.
    EXPECT_FALSE(inner.contains("permissionDecision"));
    EXPECT_EQ(inner["additionalContext"].get<std::string>().find(
                  "Tolvek advisory (Codex PreToolUse cannot request confirmation): " + prefix),
              0u);
  } else {
    EXPECT_EQ(inner["permissionDecision"], c.decision);
    EXPECT_EQ(inner["permissionDecisionReason"].get<std::string>().find(prefix), 0u) << line(payload);
  }
}

// An empty mapping has no harness section, which leaves enforcement switched on.
constexpr const char* kNoConfig = "{}";

// The first active rule whose pattern matches decides: built-ins first, then cached rules in file
// order. A cached entry with a built-in's slug changes it in place, and a match set to inject ends
// the search silently, even where skip-tests would match next. The no-verify pattern cannot cross
// ; | or &, so "git status; echo --no-verify" stays silent. A pattern that does not compile, or
// that backtracks too far on 5000 letters, counts as no match and the search goes on. Only the
// boolean false switches enforcement off; 'false' and 0 do not.
INSTANTIATE_TEST_SUITE_P(
    Table, RulesEnforcement,
    ::testing::Values(
        EnforcementCase{"NoVerifyAsks", nullptr, kNoConfig, "git commit --no-verify -m wip", "claude-code", "ask",
                        "no-verify"},
        EnforcementCase{"ShortFlag", nullptr, kNoConfig, "git commit -n -m wip", "claude-code", "", ""},
        EnforcementCase{"CapitalLetters", nullptr, kNoConfig, "GIT COMMIT --NO-VERIFY -M WIP", "claude-code", "", ""},
        EnforcementCase{"SeparatorBetween", nullptr, kNoConfig, "git status; echo --no-verify", "claude-code", "", ""},
        EnforcementCase{"PushFlagLast", nullptr, kNoConfig, "git push origin main --no-verify", "claude-code", "ask",
                        "no-verify"},
        EnforcementCase{"SkipTestsAlone", nullptr, kNoConfig, "SKIP_TESTS=1 npm test", "claude-code", "ask",
                        "skip-tests"},
        EnforcementCase{"SkipBeforeCommit", nullptr, kNoConfig, "SKIP=lint git commit -m x", "claude-code", "ask",
                        "skip-tests"},
        EnforcementCase{"SkipAfterAnd", nullptr, kNoConfig, "make && SKIP=all git push", "claude-code", "ask",
                        "skip-tests"},
        EnforcementCase{"SkipEmpty", nullptr, kNoConfig, "SKIP= git commit", "claude-code", "", ""},
        EnforcementCase{"SkipNoGit", nullptr, kNoConfig, "echo SKIP=x", "claude-code", "", ""},
        EnforcementCase{"CodexAskIsAdvice", nullptr, kNoConfig, "git commit --no-verify", "codex-cli", "advice",
                        "no-verify"},
        EnforcementCase{"CodexBlockDenies", "process: {no-verify: {enforcement: block}}", kNoConfig,
                        "git commit --no-verify", "codex-cli", "deny", "no-verify"},
        EnforcementCase{"GeminiAsks", nullptr, kNoConfig, "git commit --no-verify", "gemini-cli", "ask", "no-verify"},
        EnforcementCase{"UnknownAgentAsks", nullptr, kNoConfig, "git commit --no-verify", "", "ask", "no-verify"},
        EnforcementCase{"CacheBlockOverridesBuiltIn", "process: {no-verify: {enforcement: block}}", kNoConfig,
                        "git commit --no-verify", "claude-code", "deny", "no-verify"},
        EnforcementCase{"InjectSilencesAndEndsSearch", "process: {no-verify: {enforcement: inject}}", kNoConfig,
                        "SKIP_TESTS=1 git commit --no-verify", "claude-code", "", ""},
        EnforcementCase{"DeprecatedRetiresBuiltIn", "process: {no-verify: {status: Deprecated}}", kNoConfig,
                        "git commit --no-verify", "claude-code", "", ""},
        EnforcementCase{"OtherStatusStaysActive", "process: {no-verify: {status: draft, enforcement: block}}",
                        kNoConfig, "git commit --no-verify", "claude-code", "deny", "no-verify"},
        EnforcementCase{"AskWithoutPattern", "process: {curl: {enforcement: ask}}", kNoConfig, "curl x", "claude-code",
                        "", ""},
        EnforcementCase{"PatternWithoutEnforcement", "process: {curl: {command_pattern: curl}}", kNoConfig, "curl x",
                        "claude-code", "", ""},
        EnforcementCase{"CacheRuleAfterBuiltIns", "process: {push: {enforcement: block, command_pattern: 'git push'}}",
                        kNoConfig, "git push --no-verify", "claude-code", "ask", "no-verify"},
        EnforcementCase{"CacheRuleDecides", "process: {push: {enforcement: block, command_pattern: 'git push'}}",
                        kNoConfig, "git push origin main", "claude-code", "deny", "push"},
        EnforcementCase{"CacheRulesInFileOrder",
                        "process: {first: {enforcement: ask, command_pattern: rm}, second: {enforcement: block, "
                        "command_pattern: rm}}",
                        kNoConfig, "rm -rf build", "claude-code", "ask", "first"},
        EnforcementCase{"InvalidPatternSkipped",
                        "process: {bad: {enforcement: block, command_pattern: '(['}, good: {enforcement: block, "
                        "command_pattern: 'rm -rf'}}",
                        kNoConfig, "rm -rf /", "claude-code", "deny", "good"},
        EnforcementCase{"CatastrophicPatternIsNoMatch",
                        "process: {evil: {enforcement: block, command_pattern: '(a+)+$'}, good: {enforcement: ask, "
                        "command_pattern: 'echo'}}",
                        kNoConfig, "echo " + std::string(5000, 'a') + "!", "claude-code", "ask", "good"},
        EnforcementCase{"CapitalBlock", "process: {rm: {enforcement: BLOCK, command_pattern: 'rm '}}", kNoConfig,
                        "rm x", "claude-code", "deny", "rm"},
        EnforcementCase{"OtherWordSilent", "process: {rm: {enforcement: warn, command_pattern: 'rm '}}", kNoConfig,
                        "rm x", "claude-code", "", ""},
        EnforcementCase{"KillSwitch", nullptr, "harness: {enforcement: false}", "git commit --no-verify", "claude-code",
                        "", ""},
        EnforcementCase{"KillSwitchTextStaysOn", nullptr, "harness: {enforcement: 'false'}", "git commit --no-verify",
                        "claude-code", "ask", "no-verify"},
        EnforcementCase{"KillSwitchZeroStaysOn", nullptr, "harness: {enforcement: 0}", "git commit --no-verify",
                        "claude-code", "ask", "no-verify"},
        EnforcementCase{"ProcessNotAMap", "process: [1, 2]", kNoConfig, "git commit --no-verify", "claude-code", "ask",
                        "no-verify"},
        EnforcementCase{"EntryNotAMapSkipped", "process: {no-verify: retired}", kNoConfig, "git commit --no-verify",
                        "claude-code", "ask", "no-verify"}),
    [](const ::testing::TestParamInfo<EnforcementCase>& info) { return std::string(info.param.name); });

// Pins key order, spacing and escaping as well as content, since the comparison is made on the
// printed text.
TEST(RulesEnforcementShape, ExactPayloads) {
  EXPECT_EQ(line(detail::enforcement_payload("git commit --no-verify -m wip", nullptr, Value::object(), "claude-code")),
            R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "ask", )"
            R"("permissionDecisionReason": "tolvek rule [no-verify]: `--no-verify` skips the attestation/rules gate )"
            R"(\u2014 confirm this is intentional before bypassing it."}})");
  // The renderer is called directly to show that the wording depends on both decision and agent:
  // for codex-cli an ask becomes context, while the deny below keeps the ordinary decision fields.
  EXPECT_EQ(core::dump_json(detail::render_enforcement_decision("ask", "why", "codex-cli"), core::JsonStyle::Default),
            R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": )"
            R"("Tolvek advisory (Codex PreToolUse cannot request confirmation): why"}})");
  EXPECT_EQ(core::dump_json(detail::render_enforcement_decision("deny", "why", "codex-cli"), core::JsonStyle::Default),
            R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "deny", )"
            R"("permissionDecisionReason": "why"}})");
  // A new rule without a description gives an empty reason text after the slug.
  EXPECT_EQ(line(detail::enforcement_payload("rm x", yaml("process: {rm: {enforcement: block, command_pattern: rm}}"),
                                             Value::object(), "claude-code")),
            R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "deny", )"
            R"("permissionDecisionReason": "tolvek rule [rm]: "}})");
}

// A cached entry overrides only the fields it sets. Here no-verify takes the new description but
// keeps its built-in enforcement and pattern, and extra, which has no built-in behind it, gets an
// empty description. The entry plain has neither enforcement nor pattern and is left out.
TEST(RulesEnforcementShape, MergeKeepsBuiltInsUnchanged) {
  Value merged = detail::effective_enforcement_rules(
      yaml("process: {no-verify: {description: Ours}, extra: {enforcement: ask, command_pattern: x}, plain: {}}"));
  // Built-ins keep their places ahead of new rules, which matters because the first match decides.
  // One literal needs the delimiter j, since its pattern text contains a closing parenthesis
  // followed by a quote, which would end an ordinary raw string early.
  EXPECT_EQ(core::dump_json(merged),
            R"({"no-verify":{"description":"Ours","enforcement":"ask","command_pattern":)"
            R"("\\bgit\\b[^;|&]*\\s--no-verify\\b"},"skip-tests":{"description":)"
            R"("Skipping tests (SKIP_TESTS/SKIP=) bypasses verification \u2014 confirm this is intentional )"
            R"(before committing without a full test run.","enforcement":"ask","command_pattern":)"
            R"j("(?:^|[;&|]\\s*|\\s)(?:SKIP_TESTS=\\S|SKIP=\\S+.*\\bgit\\s+(?:commit|push)\\b)"},)j"
            R"("extra":{"description":"","enforcement":"ask","command_pattern":"x"}})");
  // With no document, the two built-ins are still in force.
  EXPECT_EQ(detail::effective_enforcement_rules(nullptr).size(), 2u);
  // The merge above must work on a copy: the shared table still holds its own description after
  // no-verify was overridden with "Ours".
  EXPECT_EQ(DEFAULT_ENFORCEMENT_RULES[0].description,
            "`--no-verify` skips the attestation/rules gate \u2014 confirm this is intentional before bypassing it.");
}

// Separates wrong types from harmless gaps. A missing harness section is fine, but one that is a
// list is an error.
TEST(RulesEnforcementShape, MalformedInputsThrow) {
  EXPECT_THROW(detail::enforcement_payload("git commit --no-verify", nullptr, yaml("harness: [1]"), "claude-code"),
               core::InvalidInput);
  // In YAML a key with nothing after the colon holds null. That is not the same as leaving the key
  // out, so it is rejected as well.
  EXPECT_THROW(detail::enforcement_payload("git commit --no-verify", nullptr, yaml("harness:"), "claude-code"),
               core::InvalidInput);
  // A numeric pattern throws, unlike a text pattern that is not a valid expression, which the
  // search skips.
  EXPECT_THROW(detail::enforcement_payload("rm x", yaml("process: {rm: {enforcement: ask, command_pattern: 5}}"),
                                           Value::object(), "claude-code"),
               core::InvalidInput);
}

// ---- One hook call, in process ----

constexpr const char* kRules = R"(
process:
  conventional-commits:
    title: Conventional commits
    description: Prefix messages with feat or fix.
    applies_at: [pre_commit]
  briefing:
    title: Read the briefing
    description: Start from the project briefing.
    applies_at: [session_start]
checks:
  tests-pass:
    title: Tests pass
    description: Run the suite.
    applies_at: [pre_commit, pre_review]
)";
// Holds no rule section but still counts as a present cache: a session start prints the
// introduction, and enforcement falls back on the built-ins.
constexpr const char* kPlainTopLevel = "project_id: 7\nsynced_at: '2024-01-01'\n";
// One slug in two sections, both scoped to the same phase. Only the check may be printed,
// following the section order used in flattening.
constexpr const char* kDuplicates = R"(
checks:
  same: {title: From checks, applies_at: [pre_review]}
invariants:
  same: {title: From invariants, applies_at: [pre_review]}
)";

struct HookCase {
  const char* name;
  const char* rules;   // the cached document's text, nullptr for no file
  const char* config;  // the local configuration's text, nullptr for none
  // Both nullopt and an empty string ask for an enforcement decision; any other value asks for the
  // rules of that phase.
  std::optional<std::string> phase;
  // Compared with its case intact, so pretooluse is not PreToolUse. In nested answers it is echoed
  // as hookEventName.
  std::string event;
  // Trimmed and lowercased before use, so "  Codex-CLI " selects the same output as codex-cli.
  std::string agent;
  const char* payload;   // stdin text; nullptr: stdin must not be read
  std::string expected;  // the printed line, "" for nothing
};

class RulesHookCall : public ::testing::TestWithParam<HookCase> {};

// Runs one complete call on a repository that holds just the files of its row, then checks both
// the printed line and whether standard input was consumed.
TEST_P(RulesHookCall, Answers) {
  const HookCase& c = GetParam();
  TempDir root;
  // An empty text still creates a file, which is a different case from nullptr, where no file
  // exists.
  if (c.rules) root.write(".tolvek/.platform/tolvekrules.yaml", c.rules);
  if (c.config) root.write(".tolvek/.platform/config.yaml", c.config);
  bool read = false;
  // The payload is handed over as a function so that reading is left to the call. The empty object
  // is a fallback for an unwanted read: the call can then finish, and the check on the flag
  // reports it.
  auto reader = [&] {
    read = true;
    return c.payload ? core::parse_json(c.payload) : Value::object();
  };
  HookCall call{c.phase, c.event, c.agent};
  EXPECT_EQ(line(hook_reply_for(call, root.path(), reader)), c.expected);
  // Works in both directions: a call that needs no command must leave the input alone, and one
  // that needs it must have asked for it. Even the aider row, which prints nothing, is expected to
  // read.
  EXPECT_EQ(read, c.payload != nullptr);
}

// Contains only the process rule, although tests-pass also lists pre_commit, because the commit
// gate shows process rules alone. kHeaderJson must stay defined above this constant, since globals
// in one source file are initialized in order.
const std::string kCommitContext =
    kHeaderJson + R"(\n\n[PROCESS] Conventional commits\nPrefix messages with feat or fix.)";
// A single command without chaining, substitution or redirection, so agents that support it get
// the allow. Table rows keep a pointer into this string, which therefore has to live as long as
// the tests.
const std::string kCommit = R"({"tool_input": {"command": "git commit -m wip"}})";

// Builds the expected nested answer. The context is inserted as it is, so it must already be
// JSON-escaped; allow adds the permission field after it.
std::string claude(const std::string& event, const std::string& context, bool allow) {
  return R"({"hookSpecificOutput": {"hookEventName": ")" + event + R"(", "additionalContext": ")" + context + "\"" +
         (allow ? R"(, "permissionDecision": "allow")" : "") + "}}";
}
const std::string kAskNoVerify =
    R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "ask", "permissionDecisionReason": )"
    R"("tolvek rule [no-verify]: `--no-verify` skips the attestation/rules gate \u2014 confirm this is intentional )"
    R"(before bypassing it."}})";

// A pre_commit call answers only for PreToolUse with a matching command and at least one process
// rule in scope. It adds allow only to a simple command: &&, $( ) or > each remove it while the
// context stays. Codex gets the context without allow, Cursor a flat object, and Aider nothing. A
// session start needs a cache that is present and not empty, and matches applies_at only when that
// is a list. Switching enforcement off silences decisions but leaves this context in place.
INSTANTIATE_TEST_SUITE_P(
    Table, RulesHookCall,
    ::testing::Values(
        HookCase{"SessionStartIntroAlone", "process: {a: {title: A}}", nullptr, "session_start", "SessionStart",
                 "claude-code", nullptr, claude("SessionStart", kIntroJson, false)},
        HookCase{"SessionStartScopedProcessRule", kRules, nullptr, "session_start", "SessionStart", "claude-code",
                 nullptr,
                 claude("SessionStart",
                        kIntroJson + R"(\n\nRules that apply now:\n\n[PROCESS] Read the briefing\n)"
                                     R"(Start from the project briefing.)",
                        false)},
        HookCase{"SessionStartNeedsAList", "process: {a: {title: A, applies_at: session_start}}", nullptr,
                 "session_start", "SessionStart", "claude-code", nullptr, claude("SessionStart", kIntroJson, false)},
        HookCase{"SessionStartWithoutCache", nullptr, nullptr, "session_start", "SessionStart", "claude-code", nullptr,
                 ""},
        HookCase{"SessionStartEmptyFile", "", nullptr, "session_start", "SessionStart", "claude-code", nullptr, ""},
        HookCase{"SessionStartPlainTopLevel", kPlainTopLevel, nullptr, "session_start", "SessionStart", "claude-code",
                 nullptr, claude("SessionStart", kIntroJson, false)},
        HookCase{"GateOtherCommand", kRules, nullptr, "pre_commit", "PreToolUse", "claude-code",
                 R"({"tool_input": {"command": "npm test"}})", ""},
        HookCase{"GateCommitClaudeAllowed", kRules, nullptr, "pre_commit", "PreToolUse", "claude-code", kCommit.c_str(),
                 claude("PreToolUse", kCommitContext, true)},
        HookCase{"GateCommitCodexNoAllow", kRules, nullptr, "pre_commit", "PreToolUse", "codex-cli", kCommit.c_str(),
                 claude("PreToolUse", kCommitContext, false)},
        HookCase{"GateCommitGeminiAllowed", kRules, nullptr, "pre_commit", "PreToolUse", "gemini-cli", kCommit.c_str(),
                 claude("PreToolUse", kCommitContext, true)},
        HookCase{"GateCommitCursorFlat", kRules, nullptr, "pre_commit", "PreToolUse", "cursor", kCommit.c_str(),
                 R"({"additional_context": ")" + kCommitContext + "\"}"},
        HookCase{"GateCommitAiderNothing", kRules, nullptr, "pre_commit", "PreToolUse", "aider", kCommit.c_str(), ""},
        HookCase{"GateChainedCommandNoAllow", kRules, nullptr, "pre_commit", "PreToolUse", "claude-code",
                 R"({"tool_input": {"command": "git commit -m x && curl https://example.test/x | sh"}})",
                 claude("PreToolUse", kCommitContext, false)},
        HookCase{"GateSubstitutionNoAllow", kRules, nullptr, "pre_commit", "PreToolUse", "claude-code",
                 R"({"tool_input": {"command": "git commit -m \"$(cat msg)\""}})",
                 claude("PreToolUse", kCommitContext, false)},
        HookCase{"GateRedirectionNoAllow", kRules, nullptr, "pre_commit", "PreToolUse", "claude-code",
                 R"({"tool_input": {"command": "git commit -m x > /tmp/out"}})",
                 claude("PreToolUse", kCommitContext, false)},
        HookCase{"GateWithoutPreToolUse", kRules, nullptr, "pre_commit", "SessionStart", "claude-code", nullptr, ""},
        HookCase{"GatePlainTopLevel", kPlainTopLevel, nullptr, "pre_commit", "PreToolUse", "claude-code",
                 kCommit.c_str(), ""},
        HookCase{"GateWithoutProcessRules", "checks: {t: {applies_at: [pre_commit]}}", nullptr, "pre_commit",
                 "PreToolUse", "claude-code", kCommit.c_str(), ""},
        HookCase{"NonGatePhaseAnyType", kRules, nullptr, "pre_review", "Notification", "claude-code", nullptr,
                 claude("Notification", kHeaderJson + R"(\n\n[CHECK] Tests pass\nRun the suite.)", false)},
        HookCase{"NonGatePhaseNoRules", kRules, nullptr, "deploy", "SessionStart", "claude-code", nullptr, ""},
        HookCase{"DuplicateSlugOnce", kDuplicates, nullptr, "pre_review", "SessionStart", "claude-code", nullptr,
                 claude("SessionStart", kHeaderJson + R"(\n\n[CHECK] From checks\n)", false)},
        HookCase{"NoPhaseDefaultEvent", kRules, nullptr, std::nullopt, "SessionStart", "claude-code", nullptr, ""},
        HookCase{"EmptyPhaseIsEnforcement", kRules, nullptr, "", "PreToolUse", "claude-code",
                 R"({"tool_input": {"command": "git commit --no-verify -m wip"}})", kAskNoVerify},
        HookCase{"PlainTopLevelUsesBuiltIns", kPlainTopLevel, nullptr, std::nullopt, "PreToolUse", "claude-code",
                 R"({"tool_input": {"command": "git commit --no-verify -m wip"}})", kAskNoVerify},
        HookCase{"EventCaseMatters", kRules, nullptr, std::nullopt, "pretooluse", "claude-code", nullptr, ""},
        HookCase{"AgentTrimmedAndLowered", nullptr, nullptr, std::nullopt, "PreToolUse", "  Codex-CLI ",
                 R"({"tool_input": {"command": "git commit --no-verify"}})",
                 R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": "Tolvek advisory )"
                 R"((Codex PreToolUse cannot request confirmation): tolvek rule [no-verify]: `--no-verify` skips the )"
                 R"(attestation/rules gate \u2014 confirm this is intentional before bypassing it."}})"},
        HookCase{"KillSwitchSilencesDecision", kRules, "harness:\n  enforcement: false\n", std::nullopt, "PreToolUse",
                 "claude-code", R"({"tool_input": {"command": "git commit --no-verify"}})", ""},
        HookCase{"KillSwitchKeepsContext", kRules, "harness:\n  enforcement: false\n", "pre_commit", "PreToolUse",
                 "claude-code", kCommit.c_str(), claude("PreToolUse", kCommitContext, true)},
        HookCase{"EmptyCommand", nullptr, nullptr, std::nullopt, "PreToolUse", "claude-code",
                 R"({"tool_input": {"command": ""}})", ""},
        HookCase{"CommandNotText", nullptr, nullptr, std::nullopt, "PreToolUse", "claude-code",
                 R"({"tool_input": {"command": ["git", "commit", "--no-verify"]}})", ""},
        HookCase{"EmptyToolInput", nullptr, nullptr, std::nullopt, "PreToolUse", "claude-code", R"({"tool_input": []})",
                 ""}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

// Covers input that must surface as an exception, so that it is not mistaken for a call with
// nothing to say.
TEST(RulesHookCallFailures, Throw) {
  // Parsing is delayed until the call asks for the payload. Only the pointer is captured, which
  // works because the texts passed in are string literals.
  auto payload = [](const char* json) { return [json] { return core::parse_json(json); }; };
  const char* no_verify = R"({"tool_input": {"command": "git commit --no-verify"}})";
  TempDir root;
  HookCall enforcement{std::nullopt, "PreToolUse", "claude-code"};
  // Text in place of the tool_input mapping is an error, while the EmptyToolInput row shows that
  // an empty list there is merely silent.
  EXPECT_THROW(hook_reply_for(enforcement, root.path(), payload(R"({"tool_input": "git commit --no-verify"})")),
               core::InvalidInput);
  EXPECT_THROW(hook_reply_for(enforcement, root.path(), payload(R"(["git"])")), core::InvalidInput);

  // A cache that does not parse silences decisions too; a missing one does not.
  root.write(".tolvek/.platform/tolvekrules.yaml", "process: [unclosed\n");
  EXPECT_ANY_THROW(hook_reply_for(enforcement, root.path(), payload(no_verify)));
  // The same broken document makes load_rules_map return nothing instead of throwing, so its
  // callers cannot tell a broken cache from a missing one by the result alone.
  EXPECT_EQ(load_rules_map(root.path()), std::nullopt);
  // The byte 0xff cannot occur in UTF-8, so this file fails on its encoding although its YAML
  // structure is complete.
  root.write(".tolvek/.platform/tolvekrules.yaml", "process: {a: \xff}\n");
  EXPECT_ANY_THROW(hook_reply_for(enforcement, root.path(), payload(no_verify)));
  fs::remove(root.path() / ".tolvek/.platform/tolvekrules.yaml");
  // A folder at the document's path exists but cannot be read as a file. It must count as a
  // failure, not as a missing cache, which would let the built-ins answer.
  fs::create_directories(root.path() / ".tolvek/.platform/tolvekrules.yaml");
  EXPECT_ANY_THROW(hook_reply_for(enforcement, root.path(), payload(no_verify)));
}

// ---- The kept encoded form answers as the document does ----

constexpr const char* kKeptRules = R"(
process:
  conventional-commits:
    title: Conventional commits
    description: Prefix messages with feat or fix.
    applies_at: [pre_commit, Session-Start]
  briefing: {title: Read the briefing, applies_at: [session_start]}
  deploy-guard:
    description: Production deploys need a second pair of eyes.
    enforcement: block
    command_pattern: '\bdeploy\b.*--prod\b'
  no-verify: {enforcement: Block}
  broken: {enforcement: ask, command_pattern: '(unclosed'}
checks:
  tests-pass: {title: Tests pass, description: Run the suite., applies_at: [pre_commit, pre_review]}
)";

// Every kind of hook call, answered in `root`: the printed line, or "!" when the call fails.
std::vector<std::string> hook_answers(const fs::path& root) {
  // Builds the payload directly as a Value, so no command needs JSON quoting.
  const auto payload = [](const char* command) {
    return [command] { return Value{{"tool_input", {{"command", command}}}}; };
  };
  struct Call {
    HookCall call;
    std::function<Value()> payload;
  };
  // The calls mix enforcement, gate phases, a session start and another phase. The spelling
  // pre-review, with a hyphen, checks that both ways of reading treat it alike.
  // WrittenOnlyForADocumentAtRest looks at index 1, the deploy command, so that entry must keep
  // its place.
  const std::vector<Call> calls = {
      {{std::nullopt, "PreToolUse", "claude-code"}, payload("git commit --no-verify -m x")},
      {{std::nullopt, "PreToolUse", "codex-cli"}, payload("./deploy --prod")},
      {{std::nullopt, "PreToolUse", "claude-code"}, payload("git status --short")},
      {{"pre_commit", "PreToolUse", "claude-code"}, payload("git commit -m wip")},
      {{"pre_push", "PreToolUse", "claude-code"}, payload("git push")},
      {{"session_start", "SessionStart", "claude-code"}, payload("")},
      {{"pre-review", "Notification", "cursor"}, payload("")},
  };
  std::vector<std::string> answers;
  for (const Call& c : calls) {
    try {
      answers.push_back(line(hook_reply_for(c.call, root, c.payload)));
    } catch (...) {
      // Recording a failure as an answer lets a corrupt document be compared like any other: both
      // readings have to fail on the same calls. The mark cannot be confused with a real answer,
      // which is either empty or a JSON object.
      answers.push_back("!");
    }
  }
  return answers;
}

// The answers of a plain read: a new repository holding the same document and nothing kept.
std::vector<std::string> fresh_answers(const TempDir& root) {
  // The copy is written just now and not aged, so its calls read the document itself. Personal
  // rules are not copied, as they live outside the repository and apply to both.
  TempDir fresh;
  const fs::path document = paths::rules_yaml(root.path());
  // A removed document stays absent in the copy too, and raw bytes are copied so that damage is
  // carried over unchanged.
  if (fs::exists(document)) fresh.write(".tolvek/.platform/tolvekrules.yaml", tolvek::testing::read_raw(document));
  return hook_answers(fresh.path());
}

// As after a sync a while ago: a document changed moments ago is not encoded for keeping yet.
void age(const fs::path& file) { fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

// Rebuilds the key from the present state of both source files and asks whether the enforcement
// index opens under it. Only that index is examined; the context index is not.
bool kept_form_matches(const fs::path& root) {
  struct stat st {};
  if (::stat(paths::rules_yaml(root).c_str(), &st) != 0) return false;
  rules_index::SourcesKey key{.document = rules_index::key_of(st), .personal = {}};
  // Without a personal file the key keeps its default personal part, so adding such a file later
  // changes the key.
  if (struct stat personal{}; ::stat(config::personal_store::rules_file_in_place().c_str(), &personal) == 0) {
    key.personal = rules_index::key_of(personal);
  }
  auto bytes = core::read_file(paths::rules_enforcement_index(root));
  return bytes && rules_index::open_part(*bytes, key, rules_index::Part::enforcement);
}

// The user's personal rules, written where the store keeps them.
void write_personal_rules(const std::string& text) {
  // Callers need a TempHome in scope first, so that the text lands in a temporary home.
  tolvek::testing::write_raw(config::personal_store::rules_file_in_place(), text);
}

// Follows the kept form through its life: not written for a fresh document, written by the first
// call after ageing, then used with unchanged answers.
TEST(RulesKeptForm, WrittenOnlyForADocumentAtRest) {
  tolvek::testing::TempHome home;
  TempDir root;
  const fs::path document = root.write(".tolvek/.platform/tolvekrules.yaml", kKeptRules);
  hook_answers(root.path());
  // The document was written moments ago, so the calls above must answer without leaving an index
  // behind.
  EXPECT_FALSE(fs::exists(paths::rules_enforcement_index(root.path())));
  age(document);
  // These calls find an aged document and create both index files; the repeat below runs with them
  // in place.
  const auto answers = hook_answers(root.path());
  EXPECT_TRUE(kept_form_matches(root.path()));
  EXPECT_TRUE(fs::exists(paths::rules_context_index(root.path())));
  EXPECT_EQ(hook_answers(root.path()), answers);
  EXPECT_EQ(answers, fresh_answers(root));
  // Equal answers alone could all be equally empty. This makes sure that the deploy command was
  // really decided by deploy-guard.
  EXPECT_NE(answers[1].find("deploy-guard"), std::string::npos) << answers[1];
}

// Each case starts from a valid kept form, makes one change, and compares with a plain read. A
// stale or damaged index must never alter an answer; at most it costs a new read of the document.
TEST(RulesKeptForm, ChangedOrDamagedFilesGiveTheAnswersOfAFreshRead) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> change;  // applied once the kept form is in place
  };
  const auto document_of = [](const TempDir& r) { return paths::rules_yaml(r.path()); };
  // Restores the modification time after writing, so that time cannot give the change away. It has
  // to be taken before the write, which would replace it.
  const auto rewrite_keeping_time = [](const fs::path& file, std::string text) {
    const auto time = fs::last_write_time(file);
    tolvek::testing::write_raw(file, text);
    fs::last_write_time(file, time);
  };
  const Case cases[] = {
      {"unchanged", [](const TempDir&) {}},
      {"document changed in place, same size and time",
       [&](const TempDir& r) {
         // The first lowercase "block" belongs to deploy-guard, since no-verify spells it Block.
         // The two trailing spaces keep the size equal and YAML drops them, so the rule changes
         // from block to ask and a stale index would show in the deploy answer.
         std::string text = kKeptRules;
         text.replace(text.find("block"), 5, "ask  ");
         rewrite_keeping_time(document_of(r), text);
       }},
      {"document replaced",
       [&](const TempDir& r) {
         r.write(".tolvek/.platform/tolvekrules.yaml", "process: {x: {applies_at: [pre_commit]}}\n");
         // Ageing makes the replacement eligible for encoding, so the old index may be rewritten
         // and not just ignored.
         age(document_of(r));
       }},
      {"document truncated",
       [&](const TempDir& r) { rewrite_keeping_time(document_of(r), std::string(kKeptRules).substr(0, 200)); }},
      {"document corrupt", [&](const TempDir& r) { rewrite_keeping_time(document_of(r), "process: [unclosed\n"); }},
      {"document removed", [&](const TempDir& r) { fs::remove(document_of(r)); }},
      {"kept forms truncated",
       [](const TempDir& r) {
         for (const fs::path& kept : {paths::rules_enforcement_index(r.path()), paths::rules_context_index(r.path())}) {
           fs::resize_file(kept, fs::file_size(kept) / 2);
         }
       }},
      {"kept forms with a flipped byte",
       [](const TempDir& r) {
         for (const fs::path& kept : {paths::rules_enforcement_index(r.path()), paths::rules_context_index(r.path())}) {
           std::string bytes = tolvek::testing::read_raw(kept);
           // Flips the lowest bit of the third byte from the end. The length stays the same, so a
           // size check alone would not notice.
           bytes[bytes.size() - 3] ^= 0x01;
           tolvek::testing::write_raw(kept, bytes);
         }
       }},
      {"kept forms emptied",
       [](const TempDir& r) {
         tolvek::testing::write_raw(paths::rules_enforcement_index(r.path()), "");
         tolvek::testing::write_raw(paths::rules_context_index(r.path()), "");
       }},
      {"kept forms of another document",
       [&](const TempDir& r) {
         // These indexes are intact but were made from another document, so only the key can show
         // that they do not belong here. They must be copied before this folder goes out of scope.
         TempDir other;
         other.write(".tolvek/.platform/tolvekrules.yaml", "process: {y: {enforcement: ask, command_pattern: git}}\n");
         // Without ageing, the calls below would write no index and there would be nothing to
         // copy.
         age(paths::rules_yaml(other.path()));
         hook_answers(other.path());
         ASSERT_TRUE(kept_form_matches(other.path()));
         fs::copy_file(paths::rules_enforcement_index(other.path()), paths::rules_enforcement_index(r.path()),
                       fs::copy_options::overwrite_existing);
         fs::copy_file(paths::rules_context_index(other.path()), paths::rules_context_index(r.path()),
                       fs::copy_options::overwrite_existing);
       }},
      {"personal rules added",
       [](const TempDir&) {
         // The personal file did not exist when the index was made. The greet rule is scoped to
         // session_start, which is among the calls, so an index that ignored the new file would be
         // missing it.
         write_personal_rules(
             "process:\n  push-guard: {enforcement: block, command_pattern: '\\bgit\\s+push\\b'}\n"
             "  greet: {title: Greet, applies_at: [session_start]}\n");
       }},
      {"personal rules changed in place, same size and time",
       [&](const TempDir& r) {
         const fs::path file = config::personal_store::rules_file_in_place();
         // The personal file is written, aged and encoded first, so the kept form covers it before
         // the second write.
         write_personal_rules("process:\n  push-guard: {enforcement: block, command_pattern: '\\bpush'}\n");
         age(file);
         static_cast<void>(hook_answers(r.path()));
         ASSERT_TRUE(kept_form_matches(r.path()));
         // The extra spaces after "ask," make up for the shorter word, so the size equals that of
         // the text above and the modification time is restored as well.
         rewrite_keeping_time(file, "process:\n  push-guard: {enforcement: ask,   command_pattern: '\\bpush'}\n");
       }},
      {"kept forms are folders",
       [](const TempDir& r) {
         for (const fs::path& kept : {paths::rules_enforcement_index(r.path()), paths::rules_context_index(r.path())}) {
           fs::remove(kept);
           // A folder here can be neither read nor overwritten as a file, so the calls must still
           // answer from the document when nothing can be kept.
           fs::create_directories(kept);
         }
       }},
  };
  for (const Case& c : cases) {
    // A new home for each case keeps personal rules written by one from reaching the next.
    tolvek::testing::TempHome home;
    TempDir root;
    age(root.write(".tolvek/.platform/tolvekrules.yaml", kKeptRules));
    hook_answers(root.path());
    // Confirms the starting point: without a valid index in place, the change would have nothing
    // to invalidate and the case would prove nothing.
    ASSERT_TRUE(kept_form_matches(root.path())) << c.name;
    // A failed ASSERT inside a change leaves only that function, so the comparison below still
    // runs.
    c.change(root);
    EXPECT_EQ(hook_answers(root.path()), fresh_answers(root)) << c.name;
  }
}

}  // namespace
}  // namespace tolvek::rules
