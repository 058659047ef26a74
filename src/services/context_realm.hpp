#pragma once
// Where one read or write of a rule, memory or skill goes: the personal store on this machine or
// a hosted scope of the platform. `decide_context_target` is pure and shared with the MCP
// server, so both surfaces agree on what "auto" means; `gather_decision_inputs` reads the
// repository, link and credential it decides on. The command line's half, which turns refusals
// into usage errors, is commands::resolve_context_target.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::services::context_realm {

namespace fs = std::filesystem;
using core::Value;

inline constexpr std::array<std::string_view, 5> CONTEXT_REALMS = {"auto", "personal", "team", "project", "system"};

// The decided destination. Immutable; equal when every field is equal. The credential is
// reachable only through api_key(): no text form of a target ever shows it.
class ContextTarget {
 public:
  ContextTarget(std::string requested_scope, std::string scope, Value scope_id, std::optional<fs::path> repo_root,
                std::optional<std::string> api_key, std::string api_url, Value project_id = nullptr);

  const std::string& requested_scope() const { return requested_scope_; }
  const std::string& scope() const { return scope_; }
  const Value& scope_id() const { return scope_id_; }  // integer, text or null
  const std::optional<fs::path>& repo_root() const { return repo_root_; }
  const std::optional<std::string>& api_key() const { return api_key_; }
  const std::string& api_url() const { return api_url_; }
  const Value& project_id() const { return project_id_; }

  bool hosted() const { return scope_ != "personal"; }
  bool fell_back_to_local() const {
    return scope_ == "personal" && requested_scope_ == "auto" && !project_id_.is_null();
  }

  // For logs and debugging: every field, the credential as "<redacted>" or None.
  std::string describe() const;

  bool operator==(const ContextTarget& other) const = default;

 private:
  std::string requested_scope_;
  std::string scope_;
  Value scope_id_;
  std::optional<fs::path> repo_root_{};
  std::optional<std::string> api_key_{};
  std::string api_url_;
  Value project_id_;
};

struct Decision {
  std::optional<fs::path> repo_root{};
  Value connected_project_id = nullptr;  // set only when the linked project is reachable
  std::optional<std::string> api_key{};
  std::string api_url{};
  std::optional<long long> team_id{};
  std::optional<long long> system_id{};
  Value linked_project_id = nullptr;
  std::string key_withheld{};  // why an existing key is not used; empty when none is withheld
};

// Throws core::InvalidInput with a message fit for any surface (it names no command-line option).
ContextTarget decide_context_target(std::string_view scope, const Decision& inputs);

// The repository, its link and the credential for a requested scope; "personal" asks for no
// credential. Reads the configuration; never throws for a missing or malformed file.
Decision gather_decision_inputs(std::string_view requested, std::optional<long long> team_id = std::nullopt,
                                std::optional<long long> system_id = std::nullopt);

}  // namespace tolvek::services::context_realm
