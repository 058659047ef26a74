// Local seeding of a workspace for its agents, and detection of the agents in use.
#include <optional>
#include <set>
#include <system_error>

#include "agents/npx_skills.hpp"
#include "agents/registry.hpp"
#include "agents/skill_files.hpp"
#include "agents/skill_folder.hpp"
#include "config/personal_store.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "wiring/agent_briefing.hpp"
#include "wiring/agent_briefing_internal.hpp"

namespace tolvek::wiring::agent_briefing {

namespace {

// The record's slug; nullopt (with a log line) when it is unsafe.
std::optional<std::string> safe_slug(const Value& skill) {
  try {
    return agents::skill_files::extract_slug(skill);
  } catch (const core::UnsafePathError& e) {
    core::debug(internal::LOG_MODULE, std::string("Dropping skill with unsafe slug: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace

namespace detail {

// Personal skills go in first and their slugs decide which platform skills are held back: personal
// a, b with platform b, c gives a, b, c, where b is the personal record. Anything but an array
// counts as empty.
Value merge_seed_skills(const Value& personal, const Value& platform) {
  Value skills = Value::array();
  std::set<std::string> personal_slugs;
  for (const Value& skill : personal.is_array() ? personal : Value::array()) {
    const auto slug = safe_slug(skill);
    if (!slug) continue;
    personal_slugs.insert(*slug);
    skills.push_back(skill);
  }
  for (const Value& skill : platform.is_array() ? platform : Value::array()) {
    const auto slug = safe_slug(skill);
    // The set holds personal slugs only, so two platform records with the same slug both pass.
    if (slug && !personal_slugs.count(*slug)) skills.push_back(skill);
  }
  return skills;
}

}  // namespace detail

std::vector<std::string> seed_agents(const fs::path& target_dir, const std::vector<std::string>& agents) {
  // Loading and merging run outside the per-agent handling below, so an exception here ends the
  // seeding before an agent is touched.
  const Value skills = detail::merge_seed_skills(config::personal_store::load_personal_skills(),
                                                 agents::npx_skills::read_platform_skills_from_npx(target_dir));
  return seed_local_workspace(target_dir, agents, skills, config::personal_store::load_personal_memories());
}

std::vector<std::string> seed_local_workspace(const fs::path& target_dir, const std::vector<std::string>& agents,
                                              const Value& skills, const Value&) {
  const bool has_skills = skills.is_array() && !skills.empty();
  std::vector<std::string> written;
  for (const std::string& agent : agents) {
    // Without this check an unknown key would be reported as written, since the block writer
    // returns nullopt for it and doesn't throw.
    if (!agent_file(agent)) continue;
    try {
      // Checked per agent, so two agents in one workspace can get different guidance: the bullet
      // is left out only where the hook is installed.
      const std::string_view bullet = has_session_start_injection(agent, target_dir) ? "" : RULES_SHOW_BULLET;
      const std::string guidance = core::replace_all(LOCAL_TEMPLATE, "$RULES_SHOW_BULLET", bullet);
      // The filled local text is passed as the portal context because an empty one would select
      // the connected core template.
      write_agent_briefing_from_portal(target_dir, agent, Value(""), guidance, nullptr,
                                       has_skills ? skills : Value(nullptr));
      if (has_skills) {
        // An exception here drops the agent from the result although its block is already on disk.
        agents::skill_folder::write_mirrored_skills(target_dir, skills);
      }
      if (const auto adapter = agents::registry::get_adapter_by_name(agent); adapter && has_skills) {
        // This inner handler keeps a failed skill folder from costing the agent its place in the
        // result.
        try {
          adapter->write_skills(target_dir, skills);
        } catch (const std::exception& e) {
          core::debug(internal::LOG_MODULE, "write_skills failed for " + agent + ": " + e.what());
        }
      }
      written.push_back(agent);
    } catch (const std::exception& e) {
      core::debug(internal::LOG_MODULE, "Local seed failed for " + agent + ": " + e.what());
    }
  }
  return written;
}

std::vector<std::string> detect_agents(const fs::path& repo_root) {
  std::vector<std::string> found;
  for (const auto& entry : AGENT_FILE_MAP) {
    std::error_code ec;
    // A failed existence query counts as no file, so one unreadable path doesn't stop the
    // detection.
    if (fs::exists(repo_root / fs::path(std::string(entry.file)), ec)) found.emplace_back(entry.agent);
  }
  return found;
}

std::vector<std::string> detect_agents_global(const std::optional<fs::path>& home) {
  std::set<std::string> found;
  if (const auto adapter = agents::registry::detect_active_agent()) {
    // The adapter's name is mapped to a briefing key so that it merges with the keys found below;
    // a name without a key adds nothing.
    if (auto key = resolve_file_map_agent(adapter->name())) found.insert(*key);
  }
  const fs::path home_dir = home ? *home : core::home_dir();
  for (const agents::AgentRow& row : agents::agent_table()) {
    if (row.briefing_key.empty()) continue;
    for (std::string_view path : row.home_artifacts) {
      std::error_code ec;
      // An empty entry must be skipped: joined to home_dir it would name the home folder itself,
      // and the agent would count as found wherever that folder exists.
      if (!path.empty() && fs::exists(home_dir / fs::path(std::string(path)), ec)) {
        found.insert(std::string(row.briefing_key));
        break;
      }
    }
  }
  // The set has already removed duplicates and sorted the keys, so the order is alphabetical, not
  // that of the agent table.
  return {found.begin(), found.end()};
}

}  // namespace tolvek::wiring::agent_briefing
