#include "hooks/scripts.hpp"

namespace tolvek::hooks::scripts {

std::string attestation_pre_commit_script() { return "#!/usr/bin/env bash\nexit 0\n"; }
std::string post_commit_upload_script() { return "#!/usr/bin/env bash\nexit 0\n"; }
std::string example_attestation() { return ""; }

}  // namespace tolvek::hooks::scripts
