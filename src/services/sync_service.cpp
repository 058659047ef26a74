#include "services/sync_service.hpp"

namespace tolvek::services::sync_service {

bool refresh_context_cache(const std::string&, const std::string&, const fs::path&, const core::Value&) {
  return false;
}

}  // namespace tolvek::services::sync_service
