#pragma once
// The output layer of the command modules: the project cache look-up and the local docs
// printer, the rule vocabulary, and the console views of the cached rules, architecture state and
// map, and of a change's architecture impact.
//
// The formatters return console markup and print nothing. Every value that comes from a document,
// a docs file or git goes through the console's escape (::tolvek::display::escape) before it
// enters markup, so data never opens a tag. A document of the wrong shape raises
// cli::CommandError, which the command host reports as an error line with exit status 1.
#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "core/value.hpp"
#include "display/output.hpp"
#include "rules/document.hpp"

namespace tolvek::commands::views {

namespace fs = std::filesystem;
using core::Value;
using Lines = std::vector<std::string>;

// ---- Project cache access and local docs ----

// Address of the platform's web console that the tips link to.
inline constexpr std::string_view PLATFORM_CONSOLE_URL = "https://app.tolvek.dev";

inline constexpr std::string_view REMOTE_HINT =
    "\n[dim]Tip: Connect to [link=https://app.tolvek.dev]tolvek cloud[/link] to explore your "
    "architecture change history and track rule adherence over time. Run [bold]tolvek "
    "setup[/bold] to get started.[/dim]";

struct ProjectCache {
  fs::path repo_root;
  fs::path cache_dir;
  Value config;  // the local configuration, an empty map when there is none
};

[[nodiscard]] ProjectCache load_project_cache();
// The synced cache of a linked project; when there is none, `project` is empty and, its message
// printed, `exit_status` is the status the command ends with: 0 when no project is linked, 1 when
// the cache is missing.
struct SyncedCache {
  std::optional<ProjectCache> project;
  int exit_status = 0;
};
[[nodiscard]] SyncedCache require_synced_cache();
// True; false after an error line when the cache folder is missing. Warns when stale.
[[nodiscard]] bool check_cache(const fs::path& repo_root, const fs::path& cache_dir);
// The configured path under `key`, else under "local_docs_path"; nullopt when neither gives one.
// Returned as configured; print_local_docs resolves it.
[[nodiscard]] std::optional<std::string> get_local_path(const Value& config, std::string_view key);
void no_docs_configured(std::string_view kind);
// Prints a docs file, or every visible file of a docs folder. A relative path is resolved against
// `repo_root` (by default the repository around the current folder, else the current folder).
// False after an error line when the path does not exist, is refused or cannot be shown.
[[nodiscard]] bool print_local_docs(std::string_view docs_path,
                                    const std::optional<fs::path>& repo_root = std::nullopt);

namespace detail {
// The local configuration, or a new empty map when there is none.
Value local_config(const fs::path& repo_root);
}  // namespace detail

// ---- Shared entry renderers ----

namespace detail {
std::string format_file_entry(const Value& entry);
void append_evidence(Lines& lines, const Value& map_data, std::string_view dot_path, int indent = 4);
std::string pluralize(std::size_t count, std::string_view singular, std::string_view plural = {});
void render_relationships(Lines& lines, const Value& rels, int indent = 4);
void render_facts(Lines& lines, const Value& facts, int indent = 4);
void render_attributes(Lines& lines, const Value& attrs, int indent = 4);
void render_dict(Lines& lines, const Value& data, int indent = 2);
}  // namespace detail

// ---- Architecture state ----

std::string format_declarative_state(const Value& data, const Value& map_data = nullptr, bool compact = false);

namespace detail {
void render_data_model_entry(Lines& lines, std::string_view slug, const Value& ent, const Value& map_data,
                             std::string_view dot_path, bool compact = false);
void render_data_flow_entry(Lines& lines, std::string_view slug, const Value& flow, const Value& map_data,
                            std::string_view dot_path, bool compact = false);
void render_tech_stack_entry(Lines& lines, std::string_view slug, const Value& t, const Value& map_data,
                             std::string_view dot_path, bool compact = false);
void render_service_entry(Lines& lines, std::string_view slug, const Value& svc, const Value& map_data,
                          std::string_view dot_path, bool compact = false);
void render_capability_entry(Lines& lines, std::string_view slug, const Value& cap, const Value& map_data,
                             std::string_view dot_path, bool compact = false);
void render_surface_entry(Lines& lines, std::string_view slug, const Value& entry, const Value& map_data,
                          std::string_view dot_path, bool compact = false);
}  // namespace detail

using EntryRenderer = void (*)(Lines&, std::string_view, const Value&, const Value&, std::string_view, bool);

struct StateSection {
  std::string_view key;
  std::string_view label;
  std::string_view singular;
  std::string_view plural;   // empty: singular + "s"
  std::string_view sub_key;  // empty: none
  EntryRenderer renderer;
};

inline constexpr std::array<StateSection, 6> SECTIONS{{
    {"data_model", "Data Model", "entity", "entities", "entities", &detail::render_data_model_entry},
    {"data_flows", "Data Flows", "flow", "flows", "", &detail::render_data_flow_entry},
    {"tech_stack", "Tech Stack", "entry", "entries", "", &detail::render_tech_stack_entry},
    {"services", "Services", "service", "", "", &detail::render_service_entry},
    {"capabilities", "Capabilities", "capability", "capabilities", "", &detail::render_capability_entry},
    {"surface_area", "Surface Area", "endpoint", "", "", &detail::render_surface_entry},
}};

// ---- Rule sections and the rules views ----

// The sections and the rules that need judgment come from the rules document's own module.
using rules::RULE_SECTION_ORDER;
using rules::RuleSection;
using rules::SEMANTIC_RULE_SECTIONS;

using rules::collect_semantic_rules;
using rules::SemanticRule;
std::string format_declarative_rules(const Value& data);
std::string render_rule_detail(std::string_view rule_type, std::string_view slug, const Value& entry);

namespace detail {
void render_principle(Lines& lines, std::string_view slug, const Value& p);
void render_adr(Lines& lines, std::string_view slug, const Value& adr);
void render_check(Lines& lines, std::string_view slug, const Value& inv);
void render_constraint(Lines& lines, std::string_view slug, const Value& g);
}  // namespace detail

using RuleRenderer = void (*)(Lines&, std::string_view, const Value&);

struct SectionRenderer {
  std::string_view key;
  std::string_view heading;
  RuleRenderer renderer;
};

inline constexpr std::array<SectionRenderer, 7> SECTION_RENDERER{{
    {"principles", "Principles", &detail::render_principle},
    {"process", "Process", &detail::render_principle},
    {"adrs", "ADRs", &detail::render_adr},
    {"checks", "Checks", &detail::render_check},
    {"invariants", "Checks", &detail::render_check},
    {"constraints", "Constraints", &detail::render_constraint},
    {"guardrails", "Constraints", &detail::render_constraint},
}};

// ---- Map ----

std::string format_declarative_map(const Value& data);

// ---- Architecture impact ----

using StatusStyle = std::pair<std::string_view, std::string_view>;
inline constexpr std::array<StatusStyle, 3> STATUS_GLYPH{{{"A", "+"}, {"M", "~"}, {"D", "-"}}};
inline constexpr std::array<StatusStyle, 3> STATUS_COLOR{{{"A", "green"}, {"M", "yellow"}, {"D", "red"}}};

using FileSet = std::set<std::string>;

struct ImpactOptions {
  std::string header;
  std::string footer_suffix;  // not empty: a live render
  bool verbose = false;
  std::optional<std::map<std::string, std::vector<std::string>>> relevant_facts;
  std::optional<std::map<std::string, std::string>> file_statuses;  // given (even empty): glyphs
  bool attest_hint = false;
};

// Prints the elements the changed files touch, the triggered rules, the files and a summary.
// `rules` maps slug to a map holding "slug", "type" and "label"; `state_data` may be null.
void render_impact(::tolvek::display::Console& console, const std::map<std::string, FileSet>& touched,
                   const Value& rules, const FileSet& unmapped, const Value& state_data, bool has_rules,
                   const ImpactOptions& options = {});

}  // namespace tolvek::commands::views
