#include "rules/hook_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

namespace tolvek::rules::hook_reply {
namespace {

struct ReplyCase {
  const char* agent;
  const char* event;
  const char* text;
  bool gate;
  const char* printed;  // as the hook commands print it; nullptr: no payload
};

class HookReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HookReplyTest, GivesTheAgentsShape) {
  const ReplyCase& c = GetParam();
  const auto payload = render_hook_context(c.agent, c.event, c.text, {.gate = c.gate});
  if (c.printed == nullptr) {
    EXPECT_FALSE(payload.has_value()) << core::dump_json(*payload);
  } else {
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(core::dump_json(*payload, core::JsonStyle::Default), c.printed);
  }
}

const ReplyCase kCases[] = {
    {"  Claude-CODE ", "PreToolUse", "Run the tests first.", true,
     R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": "Run the tests first.", )"
     R"("permissionDecision": "allow"}})"},
    {"claude-code", "SessionStart", "brief", false,
     R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "brief"}})"},
    {"CODEX-CLI", "PreToolUse", "ctx", true,
     R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": "ctx"}})"},
    {"gemini-cli", "PreToolUse", "ctx", false,
     R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": "ctx"}})"},
    {"Gemini-CLI", "PreToolUse", "ctx", true,
     R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": "ctx", )"
     R"("permissionDecision": "allow"}})"},
    {"Cursor", "PreToolUse", "ctx", true, R"({"additional_context": "ctx"})"},
    {"\tcursor\n", "", "ctx", false, R"({"additional_context": "ctx"})"},
    {"claude-code", "SessionStart", "", false,
     R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": ""}})"},
    {"codex-cli", "", "ctx", false, R"({"hookSpecificOutput": {"hookEventName": "", "additionalContext": "ctx"}})"},
    {"claude-code", " Pre ", "caf\u00e9\n\t\"x\" \U0001F600", false,
     R"({"hookSpecificOutput": {"hookEventName": " Pre ", "additionalContext": "caf\u00e9\n\t\"x\" \ud83d\ude00"}})"},
    // A repository's or the platform's text with control sequences (a clipboard write, a screen
    // clear): the agent's context gets it without them, in either shape.
    {"claude-code", "SessionStart",
     "loop=spec\x1b]52;c;AAAA\x07\x1b[2J\xc2\x9b"
     "1m\r\n",
     false,
     R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "loop=spec]52;c;AAAA[2J1m\n"}})"},
    {"cursor", "SessionStart", "a\x1b[8mb\x7f", false, R"({"additional_context": "a[8mb"})"},
    {"windsurf", "PreToolUse", "ctx", true, nullptr},
    {"aider", "PreToolUse", "ctx", false, nullptr},
    {"opencode", "SessionStart", "ctx", true, nullptr},
    {"copilot", "SessionStart", "ctx", false, nullptr},
    {"claude", "PreToolUse", "ctx", true, nullptr},
    {"Claude Code", "PreToolUse", "ctx", false, nullptr},
    {"codex", "PreToolUse", "ctx", true, nullptr},
    {"", "SessionStart", "ctx", true, nullptr},
    {"   ", "SessionStart", "ctx", false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Agents, HookReplyTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(HookReplyKeysTest, InnerKeysComeInTheirOrder) {
  const auto payload = render_hook_context("claude-code", "PreToolUse", "t", {.gate = true});
  ASSERT_TRUE(payload.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload->at("hookSpecificOutput").items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hookEventName", "additionalContext", "permissionDecision"}));
}

}  // namespace
}  // namespace tolvek::rules::hook_reply
