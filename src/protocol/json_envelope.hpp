#pragma once
// The versioned one-line JSON envelope that every --json mode prints, and its contract models.
//
// A model is a plain record. `from_value` builds one from a map whose keys are field names or
// JSON keys (aliases), checks every value and throws core::InvalidInput listing every problem;
// `to_value` gives its JSON form: every declared field in declared order under its JSON key,
// then (item models only) the extra keys in the order given. A record read back from its JSON
// form compares equal to the original.
//
// Free-form maps (metadata, facets, item, ...) hold any JSON; a non-finite number inside one
// becomes null when the record is built, so that --json never fails on such a value.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::protocol::json_envelope {

using core::Value;

inline constexpr int CONTRACT_VERSION = 1;

// ---- Context items ------------------------------------------------------------------------
// The item models keep keys beyond their declared fields in `extra`.

struct ContextOwnedItem {
  std::string id{};
  std::string owning_scope{};  // "owningScope"
  Value scope_id = nullptr;    // "scopeId": an integer, a text or null, kind kept
  std::string status = "active";
  Value metadata = Value::object();
  Value extra = Value::object();

  [[nodiscard]] static ContextOwnedItem from_value(const Value& v);
  Value to_value() const;
  bool operator==(const ContextOwnedItem&) const = default;
};

struct RuleItem : ContextOwnedItem {
  std::string rule_type{};  // "ruleType"
  std::string name{};
  std::string description{};
  std::optional<std::string> rationale{};
  std::optional<std::string> command_pattern{};  // "commandPattern"
  std::optional<std::string> enforcement{};
  std::vector<std::string> applies_at{};                // "appliesAt"
  std::vector<std::string> applicable_file_patterns{};  // "applicableFilePatterns"
  std::optional<std::string> check_type{};              // "checkType"

  [[nodiscard]] static RuleItem from_value(const Value& v);
  Value to_value() const;
  bool operator==(const RuleItem&) const = default;
};

struct MemoryItem : ContextOwnedItem {
  std::string key{};
  std::string content{};

  [[nodiscard]] static MemoryItem from_value(const Value& v);
  Value to_value() const;
  bool operator==(const MemoryItem&) const = default;
};

struct SkillItem : ContextOwnedItem {
  std::string slug{};
  std::string content{};
  bool enabled = true;

  [[nodiscard]] static SkillItem from_value(const Value& v);
  Value to_value() const;
  bool operator==(const SkillItem&) const = default;
};

// ---- Context lists, mutation and status ------------------------------------------------------

struct RulesData {
  std::vector<RuleItem> rules{};

  [[nodiscard]] static RulesData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const RulesData&) const = default;
};

struct MemoriesData {
  std::vector<MemoryItem> memories{};
  Value facets = Value::object();

  [[nodiscard]] static MemoriesData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const MemoriesData&) const = default;
};

struct SkillsData {
  std::vector<SkillItem> skills{};

  [[nodiscard]] static SkillsData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const SkillsData&) const = default;
};

struct ContextMutationData {
  std::string primitive{};
  std::string operation{};
  Value item = Value::object();

  [[nodiscard]] static ContextMutationData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const ContextMutationData&) const = default;
};

struct PersonalCounts {
  std::int64_t rules = 0;
  std::int64_t memories = 0;
  std::int64_t skills = 0;

  [[nodiscard]] static PersonalCounts from_value(const Value& v);
  Value to_value() const;
  bool operator==(const PersonalCounts&) const = default;
};

struct ConnectedInfo {
  std::optional<std::string> team{};
  std::optional<std::string> tier{};

  [[nodiscard]] static ConnectedInfo from_value(const Value& v);
  Value to_value() const;
  bool operator==(const ConnectedInfo&) const = default;
};

struct ContextStatusData {
  std::string mode{};
  PersonalCounts personal_counts{};
  std::optional<ConnectedInfo> connected{};

  [[nodiscard]] static ContextStatusData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const ContextStatusData&) const = default;
};

// ---- Sessions and process ------------------------------------------------------------------

struct Session {
  std::string slug{};
  std::optional<std::string> agent{};
  std::optional<std::string> session_id{};
  std::optional<std::string> head{};
  bool chain_verified = false;  // required in from_value
  std::optional<std::string> updated_at{};

  [[nodiscard]] static Session from_value(const Value& v);
  Value to_value() const;
  bool operator==(const Session&) const = default;
};

struct SessionListData {
  std::vector<Session> sessions{};

  [[nodiscard]] static SessionListData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const SessionListData&) const = default;
};

struct ProcessLedger {
  std::int64_t records = 0;
  std::optional<std::string> head{};
  bool chain_verified = false;

  [[nodiscard]] static ProcessLedger from_value(const Value& v);
  Value to_value() const;
  bool operator==(const ProcessLedger&) const = default;
};

struct ProcessData {
  bool has_ledger = false;
  std::optional<std::string> tier{};
  std::optional<std::string> slug{};
  std::optional<ProcessLedger> ledger{};
  Value milestones = Value::array();  // list of maps
  std::optional<std::int64_t> review_rounds{};
  Value tests = nullptr;  // list of maps, or null
  Value spec = nullptr;   // map or null

  [[nodiscard]] static ProcessData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const ProcessData&) const = default;
};

// ---- Architecture impact -------------------------------------------------------------------

struct ImpactData {
  // Element to file names. `from_value` sorts each entry's elements (any collection: a list, a
  // map's keys, a text's characters); the keys keep their order.
  Value affected_elements = Value::object();
  Value applicable_rules = Value::object();  // map from text to map
  std::vector<std::string> unmapped_files{};
  bool has_map = false;

  [[nodiscard]] static ImpactData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const ImpactData&) const = default;
};

// ---- Projects and workspaces ---------------------------------------------------------------

struct ProjectSummary {
  std::int64_t id = 0;
  std::string title{};
  std::string description{};
  bool active = true;
  std::optional<std::string> github_owner{};
  std::optional<std::string> github_repo{};
  std::optional<std::string> github_branch{};

  [[nodiscard]] static ProjectSummary from_value(const Value& v);
  Value to_value() const;
  bool operator==(const ProjectSummary&) const = default;
};

struct ProjectListData {
  std::vector<ProjectSummary> projects{};

  [[nodiscard]] static ProjectListData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const ProjectListData&) const = default;
};

struct ProjectMetadataData {
  std::int64_t project_id = 0;
  std::string title{};
  bool active = true;
  bool github_connected = false;
  Value team = nullptr;          // map or null
  Value subscription = nullptr;  // map or null
  Value automations = nullptr;   // map or null

  [[nodiscard]] static ProjectMetadataData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const ProjectMetadataData&) const = default;
};

struct Workspace {
  std::string path{};
  std::optional<std::string> project_id{};

  [[nodiscard]] static Workspace from_value(const Value& v);
  Value to_value() const;
  bool operator==(const Workspace&) const = default;
};

struct WorkspaceListData {
  std::vector<Workspace> workspaces{};

  [[nodiscard]] static WorkspaceListData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const WorkspaceListData&) const = default;
};

// ---- Specs, docs and state -----------------------------------------------------------------
// `available` false goes with a `reason` and the content fields at their defaults.

struct SpecSummary {
  std::string domain{};
  std::optional<std::string> updated_at{};

  [[nodiscard]] static SpecSummary from_value(const Value& v);
  Value to_value() const;
  bool operator==(const SpecSummary&) const = default;
};

struct SpecListData {
  bool available = false;
  std::vector<SpecSummary> specs{};
  std::optional<std::string> reason{};

  [[nodiscard]] static SpecListData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const SpecListData&) const = default;
};

struct SpecShowData {
  bool available = false;
  std::string domain{};
  std::optional<std::string> content{};
  std::optional<std::string> updated_at{};
  std::optional<std::string> reason{};

  [[nodiscard]] static SpecShowData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const SpecShowData&) const = default;
};

struct CanonicalDocData {
  bool available = false;
  std::string name{};
  std::optional<std::string> content{};
  std::optional<std::string> updated_at{};
  std::optional<std::string> reason{};

  [[nodiscard]] static CanonicalDocData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const CanonicalDocData&) const = default;
};

struct StateCategoryData {
  bool available = false;
  std::string category{};
  Value data = nullptr;  // map, list or null
  std::optional<std::string> reason{};

  [[nodiscard]] static StateCategoryData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const StateCategoryData&) const = default;
};

// ---- Architecture diagram ------------------------------------------------------------------

struct DiagramPosition {
  double x = 0;
  double y = 0;

  [[nodiscard]] static DiagramPosition from_value(const Value& v);
  Value to_value() const;
  bool operator==(const DiagramPosition&) const = default;
};

struct DiagramDimensions {
  double width = 0;
  double height = 0;

  [[nodiscard]] static DiagramDimensions from_value(const Value& v);
  Value to_value() const;
  bool operator==(const DiagramDimensions&) const = default;
};

struct DiagramElement {
  std::string slug{};
  std::optional<std::string> name{};
  std::optional<std::string> type{};
  std::optional<DiagramPosition> position{};
  std::optional<DiagramDimensions> dimensions{};
  std::optional<std::string> parent{};
  bool is_boundary = false;

  [[nodiscard]] static DiagramElement from_value(const Value& v);
  Value to_value() const;
  bool operator==(const DiagramElement&) const = default;
};

struct DiagramConnection {
  std::string source{};
  std::string target{};
  std::string type{};
  std::optional<std::string> protocol{};

  [[nodiscard]] static DiagramConnection from_value(const Value& v);
  Value to_value() const;
  bool operator==(const DiagramConnection&) const = default;
};

struct DiagramFlowStep {
  std::optional<std::string> element{};
  std::optional<std::string> raw_element{};
  std::optional<std::string> description{};

  [[nodiscard]] static DiagramFlowStep from_value(const Value& v);
  Value to_value() const;
  bool operator==(const DiagramFlowStep&) const = default;
};

struct DiagramFlow {
  std::string name{};
  std::vector<DiagramFlowStep> steps{};

  [[nodiscard]] static DiagramFlow from_value(const Value& v);
  Value to_value() const;
  bool operator==(const DiagramFlow&) const = default;
};

struct DiagramData {
  bool available = false;
  std::string mode{};
  bool geometry_available = false;
  std::vector<DiagramElement> elements{};
  std::vector<DiagramConnection> connections{};
  std::vector<DiagramFlow> flows{};
  std::optional<std::string> reason{};

  [[nodiscard]] static DiagramData from_value(const Value& v);
  Value to_value() const;
  bool operator==(const DiagramData&) const = default;
};

// ---- The envelope --------------------------------------------------------------------------

template <class M>
concept ContractModel = requires(const M& m) {
  { m.to_value() } -> std::same_as<Value>;
};

// {"v":CONTRACT_VERSION,"data":<JSON form>}, compact and ASCII-only, without the newline.
std::string envelope_text(const Value& data_form);

template <ContractModel M>
std::string envelope_line(const M& data) {
  return envelope_text(data.to_value());
}

// Prints the envelope line of `data` on stdout. Errors (a record that fails its checks, a
// failed write) reach the caller and nothing is printed.
void print_envelope(const std::string& line);

template <ContractModel M>
void emit(const M& data) {
  print_envelope(envelope_line(data));
}

}  // namespace tolvek::protocol::json_envelope
