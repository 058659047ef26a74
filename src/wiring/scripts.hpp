#pragma once
// The texts of the two git hook scripts written into a workspace's "scripts" folder, and the
// example attestation that `attest` prints.
#include <string>

namespace tolvek::wiring::scripts {

std::string attestation_pre_commit_script();
std::string post_commit_upload_script();
std::string example_attestation();

}  // namespace tolvek::wiring::scripts
