#pragma once
// The output layer of the command modules: the project cache look-up and the local docs
// printer, the rule vocabulary, and the console views of the cached rules, architecture state and
// map, and of a change's architecture impact.
//
// The formatters return console markup and print nothing. Every value that comes from a document,
// a docs file or git goes through the console's escape (::tolvek::display::escape) before it
// enters markup, so data never opens a tag. A document of the wrong shape raises
// DocumentShapeError, which the command host reports as an error line with exit status 1.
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

// A cached document (rules, state, map) that does not have the shape its reader needs: a null or
// list where a map belongs. A command error, so the host prints "Error: …" and exits 1.
struct DocumentShapeError : cli::CommandError {
  using cli::CommandError::CommandError;
};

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

// (repository root, synced cache folder); the folder is not tested. Outside a git working tree
// the repository look-up's command error passes through.
std::pair<fs::path, fs::path> _cache_dir();
// The local configuration, or a new empty map when there is none.
Value _local_config(const fs::path& repo_root);
[[nodiscard]] ProjectCache _load_project_cache();
// As _load_project_cache, but ends the command (cli::Exit) when no project is linked (status 0)
// or the cache is missing (status 1).
ProjectCache _require_synced_cache();
// True; or ends the command with status 1 when the cache folder is missing. Warns when stale.
bool _check_cache(const fs::path& repo_root, const fs::path& cache_dir);
// The configured path under `key`, else under "local_docs_path"; nullopt when neither gives one.
// Returned as configured; _print_local_docs resolves it.
[[nodiscard]] std::optional<std::string> _get_local_path(const Value& config, std::string_view key);
void _no_docs_configured(std::string_view kind);
// Prints a docs file, or every visible file of a docs folder. A relative path is resolved against
// `repo_root` (by default the repository around the current folder, else the current folder).
// Ends the command with status 1 when the path does not exist.
void _print_local_docs(std::string_view docs_path, const std::optional<fs::path>& repo_root = std::nullopt);

// ---- Shared entry renderers ----

std::string _format_file_entry(const Value& entry);
void _append_evidence(Lines& lines, const Value& map_data, std::string_view dot_path, int indent = 4);
std::string _pluralize(std::size_t count, std::string_view singular, std::string_view plural = {});
void _render_relationships(Lines& lines, const Value& rels, int indent = 4);
void _render_facts(Lines& lines, const Value& facts, int indent = 4);
void _render_attributes(Lines& lines, const Value& attrs, int indent = 4);
void _render_dict(Lines& lines, const Value& data, int indent = 2);

// ---- Architecture state ----

std::string _format_declarative_state(const Value& data, const Value& map_data = nullptr, bool compact = false);
void _render_architecture(Lines& lines, const Value& data, std::string_view version, const Value& map_data,
                          bool compact = false);

void _render_data_model_entry(Lines& lines, std::string_view slug, const Value& ent, const Value& map_data,
                              std::string_view dot_path, bool compact = false);
void _render_data_flow_entry(Lines& lines, std::string_view slug, const Value& flow, const Value& map_data,
                             std::string_view dot_path, bool compact = false);
void _render_tech_stack_entry(Lines& lines, std::string_view slug, const Value& t, const Value& map_data,
                              std::string_view dot_path, bool compact = false);
void _render_service_entry(Lines& lines, std::string_view slug, const Value& svc, const Value& map_data,
                           std::string_view dot_path, bool compact = false);
void _render_capability_entry(Lines& lines, std::string_view slug, const Value& cap, const Value& map_data,
                              std::string_view dot_path, bool compact = false);
void _render_surface_entry(Lines& lines, std::string_view slug, const Value& entry, const Value& map_data,
                           std::string_view dot_path, bool compact = false);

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
    {"data_model", "Data Model", "entity", "entities", "entities", &_render_data_model_entry},
    {"data_flows", "Data Flows", "flow", "flows", "", &_render_data_flow_entry},
    {"tech_stack", "Tech Stack", "entry", "entries", "", &_render_tech_stack_entry},
    {"services", "Services", "service", "", "", &_render_service_entry},
    {"capabilities", "Capabilities", "capability", "capabilities", "", &_render_capability_entry},
    {"surface_area", "Surface Area", "endpoint", "", "", &_render_surface_entry},
}};

// ---- Rule sections and the rules views ----

// The sections and the rules that need judgment come from the rules document's own module.
using rules::RULE_SECTION_ORDER;
using rules::RuleSection;
using rules::SEMANTIC_RULE_SECTIONS;

using rules::collect_semantic_rules;
using rules::SemanticRule;
std::string _format_declarative_rules(const Value& data);
std::string _render_rule_detail(std::string_view rule_type, std::string_view slug, const Value& entry);

void _render_principle(Lines& lines, std::string_view slug, const Value& p);
void _render_adr(Lines& lines, std::string_view slug, const Value& adr);
void _render_check(Lines& lines, std::string_view slug, const Value& inv);
void _render_constraint(Lines& lines, std::string_view slug, const Value& g);

using RuleRenderer = void (*)(Lines&, std::string_view, const Value&);

struct SectionRenderer {
  std::string_view key;
  std::string_view heading;
  RuleRenderer renderer;
};

inline constexpr std::array<SectionRenderer, 7> SECTION_RENDERER{{
    {"principles", "Principles", &_render_principle},
    {"process", "Process", &_render_principle},
    {"adrs", "ADRs", &_render_adr},
    {"checks", "Checks", &_render_check},
    {"invariants", "Checks", &_render_check},
    {"constraints", "Constraints", &_render_constraint},
    {"guardrails", "Constraints", &_render_constraint},
}};

// ---- Map ----

std::string _format_declarative_map(const Value& data);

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
