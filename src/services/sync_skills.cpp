#include "services/sync_service.hpp"

namespace tolvek::services::sync_service {

void ensure_platform_skills(const fs::path&) noexcept {}

}  // namespace tolvek::services::sync_service
