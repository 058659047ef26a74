#pragma once
// The project bootstrap: asks the platform to reconcile the state a project was cloned from with
// this repository's code, and waits for the answer.
#include <chrono>
#include <filesystem>
#include <string>

#include "core/value.hpp"

namespace tolvek::services::bootstrap {

struct BootstrapRequest {
  core::Value project_id = nullptr;
  std::string api_key;
  std::string api_url;
  std::filesystem::path repo_root;
  bool refresh = true;
  core::Value clone_context = nullptr;
  std::chrono::milliseconds timeout{300000};
};

// True when the platform completed the bootstrap; false when it refused, failed or could not be
// reached. Never throws.
[[nodiscard]] bool run_bootstrap(const BootstrapRequest& request) noexcept;

}  // namespace tolvek::services::bootstrap
