/*
 * Builds the tool's paths by joining fixed names onto one of two bases, the repository root or its
 * git folder. The functions build on one another, so renaming a folder in repo_dir, platform_dir
 * or git_tool_dir moves everything below it. Fixed names are joined directly, while names handed
 * in as text go through core::safe_join, which throws on an unsafe one. No state is kept between
 * calls.
 */
#include "config/paths.hpp"

#include <string>

#include "core/files.hpp"

namespace tolvek::paths {

namespace {

// `prefix` + key + `suffix` as one name in `dir`; the key must itself be a safe name, and the
// whole name must still fit a file name.
fs::path keyed(const fs::path& dir, std::string_view prefix, std::string_view key, std::string_view suffix) {
  // Called only for its exception. The key is checked alone because the added text could hide a
  // bad one: an empty key with ".yaml" would become the acceptable name ".yaml".
  core::safe_join(dir, key);
  std::string name;
  name.append(prefix).append(key).append(suffix);
  // The second check covers the full length: a key of 251 characters passes alone, but with
  // ".yaml" it has 256 and is refused.
  return core::safe_join(dir, name);
}

}  // namespace

fs::path repo_dir(const fs::path& root) { return root / ".tolvek"; }
fs::path legacy_dir(const fs::path& root) { return root / ".tolvek.yaml"; }
fs::path platform_dir(const fs::path& root) { return repo_dir(root) / ".platform"; }
fs::path local_config(const fs::path& root) { return platform_dir(root) / "config.yaml"; }
fs::path rules_yaml(const fs::path& root) { return platform_dir(root) / "tolvekrules.yaml"; }
fs::path rules_enforcement_index(const fs::path& root) { return platform_dir(root) / ".tolvekrules.enforcement"; }
fs::path rules_context_index(const fs::path& root) { return platform_dir(root) / ".tolvekrules.context"; }
// The name is used as it is, with nothing added, so one check is enough.
fs::path resolve(const fs::path& root, std::string_view file_name) {
  return core::safe_join(platform_dir(root), file_name);
}
fs::path guidance_file(const fs::path& root) { return platform_dir(root) / "instructions.md"; }
fs::path changes_dir(const fs::path& root) { return repo_dir(root) / "changes"; }
fs::path synced_docs_dir(const fs::path& root) { return platform_dir(root) / "docs"; }
fs::path spec_cache(const fs::path& root) { return platform_dir(root) / "specs.json"; }
fs::path canonical_docs_dir(const fs::path& root) { return repo_dir(root) / "docs"; }
fs::path specs_fetch_failure(const fs::path& root) { return platform_dir(root) / ".specs-fetch-failed"; }
fs::path commit_attestation(const fs::path& root) { return repo_dir(root) / ".commit-attestation.yaml"; }
fs::path attestations_dir(const fs::path& root) { return repo_dir(root) / "attestations"; }
fs::path state_dir(const fs::path& root) { return repo_dir(root) / "state"; }
fs::path attention_jsonl(const fs::path& root) { return state_dir(root) / "attention.jsonl"; }
// Shares its file name with commit_attestation_marker, but lies in the working tree and not in the
// git folder.
fs::path legacy_commit_attestation_marker(const fs::path& root) {
  return state_dir(root) / "commit-attestation.commit";
}
// This and the functions built on it take the git folder, not the repository root. Both are plain
// paths, so the compiler does not notice a mix-up.
fs::path git_tool_dir(const fs::path& git_dir) { return git_dir / "tolvek"; }
fs::path commit_attestation_lock(const fs::path& git_dir) { return git_tool_dir(git_dir) / "commit-attestation.lock"; }
fs::path own_attestations_dir(const fs::path& git_dir) { return git_tool_dir(git_dir) / "attested"; }
fs::path commit_records_dir(const fs::path& git_dir) { return git_tool_dir(git_dir) / "commits"; }
fs::path commit_attestation_marker(const fs::path& git_dir) {
  return git_tool_dir(git_dir) / "commit-attestation.commit";
}
fs::path pending_attestations_dir(const fs::path& git_dir) { return git_tool_dir(git_dir) / "attestations"; }
// Lies inside the pending folder, so code that lists pending attestations meets this folder among
// the files.
fs::path held_attestations_dir(const fs::path& git_dir) { return pending_attestations_dir(git_dir) / "held"; }
fs::path attestation_proofs_dir(const fs::path& git_dir) { return git_tool_dir(git_dir) / "proofs"; }
fs::path last_sync_stamp(const fs::path& root) { return state_dir(root) / "last-sync"; }
fs::path loop_dir(const fs::path& root) { return platform_dir(root) / "loop"; }
fs::path loop_yaml(const fs::path& root, std::string_view slug) { return keyed(loop_dir(root), "", slug, ".yaml"); }
fs::path loop_pointer(const fs::path& root, std::string_view pointer_key) {
  // The prefix keeps pointers apart from loop files in the same folder: "a" gives ".active-a" here
  // and "a.yaml" in loop_yaml.
  return keyed(loop_dir(root), ".active-", pointer_key, "");
}
fs::path loop_override(const fs::path& root) { return loop_dir(root) / ".release"; }
fs::path ledger_dir(const fs::path& root) { return repo_dir(root) / "ledger"; }
fs::path ledger_jsonl(const fs::path& root, std::string_view slug) {
  return keyed(ledger_dir(root), "", slug, ".jsonl");
}

}  // namespace tolvek::paths
