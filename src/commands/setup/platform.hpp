#pragma once
// The setup steps that talk to the platform or install its skills: the browser sign-in shown
// inside the wizard's output, and the platform skills step.
#include <filesystem>
#include <string>

#include "services/device_auth_service.hpp"

namespace tolvek::commands::setup {

// Runs the device sign-in against `api_url` and reports it: opens the browser, shows the address
// and the code, waits for approval, stores the issued key with `api_url` and prints the "Signed
// in" step line. Throws core::Failure (uncaught here) when the sign-in fails; nothing is stored
// then. The key is never printed.
[[nodiscard]] services::device_auth_service::DeviceToken run_inline_device_flow(
    const std::string& api_url,
    const services::device_auth_service::PollClock& clock = services::device_auth_service::real_clock());

// Makes sure the platform skills package is installed in the workspace and prints the "Platform
// skills" step line from what is on disk afterwards. Never fails.
void install_platform_skills(const std::filesystem::path& repo_path);

}  // namespace tolvek::commands::setup
