/*
 * Checks the counter conversion, the hook row layout and the adapter defaults, the last from three
 * sides. A local adapter whose workers throw shows that the guards turn errors into empty answers,
 * the aider adapter shows the inherited defaults, and the two adapters with digests are compared
 * with their expected names, providers and capability maps. Several expectations compare dumped
 * JSON text, so they fix the order of the keys as well as the values.
 */
#include "agents/base.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "agents/aider.hpp"
#include "agents/registry.hpp"
#include "core/json.hpp"

namespace tolvek::agents {
namespace {

using core::Value;

TEST(SafeInt, AnyCounterGivesAWholeNumber) {
  // The negative fraction shows truncation towards zero, where flooring would give -3. The text
  // "12" gives 0 because texts are not parsed, and the last two rows exceed the int64 range and
  // are clamped.
  const std::pair<Value, std::int64_t> cases[] = {
      {12, 12},
      {-3, -3},
      {1234.9, 1234},
      {-2.7, -2},
      {true, 0},
      {"12", 0},
      {nullptr, 0},
      {Value::array(), 0},
      {Value::object(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, INT64_MAX},
      {std::numeric_limits<std::uint64_t>::max(), INT64_MAX},
  };
  for (const auto& [v, n] : cases) EXPECT_EQ(safe_int(v), n) << v.dump();
  // A bare nullptr prefers the pointer overload, so this covers the absent counter, while the
  // nullptr row in the table covers a JSON null.
  EXPECT_EQ(safe_int(nullptr), 0);
}

TEST(HookConfigEntry, ScopeOnlyWhenGiven) {
  EXPECT_EQ(
      core::dump_json(
          hook_config_entry("claude-code-hook", "PreToolUse", "Bash", "Bash(git *)", "tolvek x", "pre_commit")),
      R"~({"type":"claude-code-hook","event":"PreToolUse","matcher":"Bash","if":"Bash(git *)","command":"tolvek x","phase":"pre_commit"})~");
  // An empty matcher is still written, unlike a missing scope, which removes the "if" key.
  EXPECT_EQ(core::dump_json(hook_config_entry("codex-hook", "Stop", "", std::nullopt, "tolvek loop gate", "stop_gate")),
            R"~({"type":"codex-hook","event":"Stop","matcher":"","command":"tolvek loop gate","phase":"stop_gate"})~");
}

// An adapter whose work always fails: the public views must still answer.
class FailingAdapter : public AgentAdapter {
 public:
  std::string_view name() const override { return "failing"; }
  std::string_view provider() const override { return "none"; }

 protected:
  bool detect_impl() const override { throw std::runtime_error("boom"); }
  std::optional<std::string> session_id_impl(const std::filesystem::path&) const override {
    throw std::runtime_error("boom");
  }
  std::optional<session_digest::SessionDigest> build_session_digest(const std::filesystem::path&,
                                                                    const std::optional<std::string>&) const override {
    // std::bad_alloc derives from std::exception, so it takes the first handler, like the runtime
    // errors.
    throw std::bad_alloc();
  }
  std::optional<AgentTelemetry> extract_session_telemetry(const std::filesystem::path&,
                                                          const std::optional<std::string>&) const override {
    // An int is not a std::exception, so this reaches the catch-all handler, which logs without a
    // message.
    throw 7;
  }
  void write_skills_impl(const std::filesystem::path&, const Value&) const override {
    throw std::runtime_error("boom");
  }
};

TEST(AgentAdapter, PublicViewsNeverThrow) {
  const FailingAdapter adapter;
  EXPECT_FALSE(adapter.detect());
  EXPECT_EQ(adapter.get_session_id("/r"), std::nullopt);
  EXPECT_FALSE(adapter.get_session_digest("/r"));
  EXPECT_FALSE(adapter.get_telemetry_for_session("/r", "s"));
  EXPECT_NO_THROW(adapter.write_skills("/r", Value::array()));
  // list_sessions has no guard of its own; it relies on get_session_id turning the error into
  // nullopt.
  EXPECT_EQ(adapter.list_sessions("/r"), Value::array());
  const SessionDigestResult result = adapter.get_session_digest_result("/r", "s");
  EXPECT_FALSE(result.facts);
  // FailingAdapter does not override the reason, so the base answer appears although the digest
  // worker threw.
  EXPECT_EQ(result.reason, "store-missing");
}

TEST(AgentAdapter, BaseAnswersForAider) {
  const auto adapter = registry::get_adapter_by_name("aider");
  // The assertion ends the test on a missing adapter, before the pointer is dereferenced below.
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->name(), "aider");
  EXPECT_EQ(adapter->provider(), "aider");
  EXPECT_EQ(core::dump_json(adapter->session_context_capabilities()),
            R"~({"tokens":false,"trace":false,"writes":false,"steps":false,"makeup":false})~");
  EXPECT_EQ(adapter->session_context_capabilities(), AgentAdapter::base_session_context_capabilities());
  EXPECT_EQ(adapter->get_hook_configs(), Value::array());
  EXPECT_TRUE(adapter->get_session_start_config().is_null());
  // The Claude Code adapter would map this payload to a permission item, so null here shows that
  // aider uses the base mapping.
  EXPECT_TRUE(
      adapter->map_attention_event(Value{{"hook_event_name", "Notification"}, {"message", "Allow?"}}).is_null());
  EXPECT_FALSE(adapter->npx_covers_skills("/r"));
  EXPECT_FALSE(adapter->resolve_session_file("/r", std::nullopt));
  EXPECT_FALSE(adapter->get_telemetry_for_session("/r"));
  const SessionDigestResult result = adapter->get_session_digest_result("/r");
  EXPECT_FALSE(result.facts);
  EXPECT_EQ(result.reason, "store-missing");
}

TEST(AgentAdapter, ClassAttributesOfTheAdapters) {
  struct Row {
    const char* agent;
    const char* provider;
    // The expected map as dumped JSON text, so a change in key order fails the comparison too.
    const char* capabilities;
  };
  for (const Row& row :
       {Row{"claude-code", "anthropic", R"~({"tokens":true,"trace":true,"writes":true,"steps":true,"makeup":true})~"},
        Row{"codex-cli", "openai", R"~({"tokens":true,"trace":true,"writes":true,"steps":true,"makeup":false})~"}}) {
    const auto adapter = registry::get_adapter_by_name(row.agent);
    ASSERT_TRUE(adapter) << row.agent;
    EXPECT_EQ(adapter->name(), row.agent);
    EXPECT_EQ(adapter->provider(), row.provider);
    EXPECT_EQ(core::dump_json(adapter->session_context_capabilities()), row.capabilities);
  }
}

}  // namespace
}  // namespace tolvek::agents
