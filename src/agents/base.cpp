#include "agents/base.hpp"

namespace tolvek::agents {

AgentAdapter::~AgentAdapter() = default;

bool AgentAdapter::detect() const { return false; }

void AgentAdapter::write_skills(const std::filesystem::path&, const core::Value&) const {}

}  // namespace tolvek::agents
