#include "services/sync_service.hpp"

namespace tolvek::services::sync_service {

void upload_attestations(const std::string&, const std::string&, const fs::path&, const fs::path&,
                         const core::Value&) {}

void process_pending_attestations(const std::string&, const std::string&, const fs::path&, const core::Value&) noexcept {}

}  // namespace tolvek::services::sync_service
