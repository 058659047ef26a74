/*
 * Supplies the saturating counter arithmetic shared by the adapters, the JSON shapes of telemetry
 * and hook rows, and the default behaviour of an agent adapter. A call on a guarded view goes to a
 * virtual worker; an exception there is caught and turned into an empty answer, and except in
 * detection it is logged with the text that failure_texts supplies. The default workers return
 * nothing, so an adapter overrides just what its agent supports. Two views build on the guarded
 * ones: the digest result adds a reason when the digest is absent, and the session list wraps the
 * current session id.
 */
#include "agents/base.hpp"

#include <cmath>
#include <exception>
#include <limits>

#include "core/log.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;
using core::Value;

namespace {

// A null `e` means that something other than a std::exception was thrown, so there is no message
// to quote.
void log_adapter_failure(std::string_view module, std::string_view text, const std::exception* e) {
  std::string line(text);
  line += ": ";
  line += e ? e->what() : "unknown error";
  core::debug(module, line);
}

}  // namespace

std::int64_t safe_int(const Value& v) {
  if (v.is_number_integer()) {
    // is_number_integer also holds for unsigned values, so the upper half of the uint64 range is
    // caught before the signed read. UINT64_MAX gives INT64_MAX here, where a plain conversion
    // would wrap to -1.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // NaN compares false with both bounds below and would reach the cast, which is undefined for
    // it. Infinities also give 0 and are not clamped.
    if (!std::isfinite(d)) return 0;
    // The bound is 2^63, because INT64_MAX itself has no exact double. With >= the value 2^63 is
    // clamped too, so the cast below sees only doubles that fit.
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

std::int64_t safe_int(const Value* v) { return v ? safe_int(*v) : 0; }

std::int64_t add_tokens(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum can overflow only when both operands have the same sign, so the sign of `b` tells which
  // limit was passed: INT64_MAX + 1 stays at INT64_MAX, and INT64_MIN + -1 stays at INT64_MIN.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

std::int64_t subtract_tokens(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // Subtracting a negative number moves upwards, so the test is the reverse of the one in
  // add_tokens: 0 - INT64_MIN gives INT64_MAX. `b` is never negated, which would itself overflow
  // for INT64_MIN.
  return b < 0 ? INT64_MAX : INT64_MIN;
}

// Parts that were not set are written as null, so the result has the same keys for every session.
Value AgentTelemetry::to_dict() const {
  Value out = Value::object();
  out["tokens"] = tokens;
  out["api_call_count"] = api_call_count;
  out["completeness"] = completeness;
  out["subagent_tokens"] = subagent_tokens;
  out["tool_breakdown"] = tool_breakdown;
  out["tolvek_tool_usage"] = tolvek_tool_usage;
  out["skill_calls"] = skill_calls;
  out["memory_reads"] = memory_reads;
  out["context_breakdown"] = context_breakdown;
  out["skills_used"] = skills_used;
  return out;
}

Value hook_config_entry(std::string_view type, std::string_view event, std::string_view matcher,
                        std::optional<std::string_view> scope, std::string_view command, std::string_view phase) {
  Value row = Value::object();
  row["type"] = type;
  row["event"] = event;
  row["matcher"] = matcher;
  // Only nullopt leaves the key out; an empty scope would still be written as an empty "if".
  if (scope) row["if"] = *scope;
  row["command"] = command;
  row["phase"] = phase;
  return row;
}

AgentAdapter::~AgentAdapter() = default;

Value AgentAdapter::base_session_context_capabilities() {
  return Value{{"tokens", false}, {"trace", false}, {"writes", false}, {"steps", false}, {"makeup", false}};
}

Value AgentAdapter::session_context_capabilities() const { return base_session_context_capabilities(); }

bool AgentAdapter::detect() const {
  try {
    return detect_impl();
  } catch (...) {
    return false;
  }
}

// A nullopt from the worker passes through without a log line; only an exception is logged.
// failure_texts runs in the handler, outside the try block, so an override of it must not throw.
std::optional<std::string> AgentAdapter::get_session_id(const fs::path& repo_root) const {
  try {
    return session_id_impl(repo_root);
  } catch (const std::exception& e) {
    log_adapter_failure(failure_texts().module, failure_texts().session_id, &e);
  } catch (...) {
    log_adapter_failure(failure_texts().module, failure_texts().session_id, nullptr);
  }
  return std::nullopt;
}

std::optional<session_digest::SessionDigest> AgentAdapter::get_session_digest(
    const fs::path& repo_root, const std::optional<std::string>& session_id) const {
  try {
    return build_session_digest(repo_root, session_id);
  } catch (const std::exception& e) {
    log_adapter_failure(failure_texts().module, failure_texts().digest, &e);
  } catch (...) {
    log_adapter_failure(failure_texts().module, failure_texts().digest, nullptr);
  }
  return std::nullopt;
}

std::optional<AgentTelemetry> AgentAdapter::get_telemetry_for_session(
    const fs::path& repo_root, const std::optional<std::string>& session_id) const {
  try {
    return extract_session_telemetry(repo_root, session_id);
  } catch (const std::exception& e) {
    log_adapter_failure(failure_texts().module, failure_texts().telemetry, &e);
  } catch (...) {
    log_adapter_failure(failure_texts().module, failure_texts().telemetry, nullptr);
  }
  return std::nullopt;
}

void AgentAdapter::write_skills(const fs::path& repo_root, const Value& skills) const {
  try {
    write_skills_impl(repo_root, skills);
  } catch (const std::exception& e) {
    log_adapter_failure(failure_texts().module, failure_texts().skills, &e);
  } catch (...) {
    log_adapter_failure(failure_texts().module, failure_texts().skills, nullptr);
  }
}

std::string AgentAdapter::session_digest_failure_reason(const fs::path&, const std::optional<std::string>&) const {
  return std::string(REASON_STORE_MISSING);
}

std::optional<fs::path> AgentAdapter::resolve_session_file(const fs::path&, const std::optional<std::string>&) const {
  return std::nullopt;
}

bool AgentAdapter::npx_covers_skills(const fs::path&) const { return false; }

Value AgentAdapter::get_hook_configs() const { return Value::array(); }

Value AgentAdapter::get_session_start_config() const { return nullptr; }

Value AgentAdapter::map_attention_event(const Value&) const { return nullptr; }

// The reason is asked for only after the digest came back empty, whether the worker returned
// nullopt or threw. An adapter that overrides the digest worker but not the reason therefore
// reports "store-missing" even for an exception.
SessionDigestResult AgentAdapter::get_session_digest_result(const fs::path& repo_root,
                                                            const std::optional<std::string>& session_id) const {
  SessionDigestResult result;
  result.facts = get_session_digest(repo_root, session_id);
  if (!result.facts) result.reason = session_digest_failure_reason(repo_root, session_id);
  return result;
}

Value AgentAdapter::list_sessions(const fs::path& repo_root) const {
  Value sessions = Value::array();
  // The id comes through the guarded view, so a failing lookup yields an empty list instead of an
  // exception.
  if (const auto id = get_session_id(repo_root)) sessions.push_back(Value{{"id", *id}});
  return sessions;
}

AgentAdapter::FailureTexts AgentAdapter::failure_texts() const {
  // The values fill the struct by position: module, session id, telemetry, digest, skills. They
  // are views, so an override must return text that outlives the call, such as literals.
  return {"agents", "Failed to resolve the session ID", "Session telemetry extraction failed",
          "Session digest extraction failed", "Skill distribution failed (best-effort)"};
}

// An adapter that does not override this is never detected.
bool AgentAdapter::detect_impl() const { return false; }

std::optional<std::string> AgentAdapter::session_id_impl(const fs::path&) const { return std::nullopt; }

std::optional<session_digest::SessionDigest> AgentAdapter::build_session_digest(
    const fs::path&, const std::optional<std::string>&) const {
  return std::nullopt;
}

std::optional<AgentTelemetry> AgentAdapter::extract_session_telemetry(const fs::path&,
                                                                      const std::optional<std::string>&) const {
  return std::nullopt;
}

void AgentAdapter::write_skills_impl(const fs::path&, const Value&) const {}

}  // namespace tolvek::agents
