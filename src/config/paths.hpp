#pragma once
// Where the tool's files lie in a repository. Nothing here creates or checks a file; every
// slug or key from outside input is checked (core::UnsafePathError) before it becomes a name.
#include <filesystem>
#include <string_view>

namespace tolvek::paths {

namespace fs = std::filesystem;

fs::path repo_dir(const fs::path& root);      // <root>/.tolvek
fs::path legacy_dir(const fs::path& root);    // <root>/.tolvek.yaml (older single file)
fs::path platform_dir(const fs::path& root);  // <root>/.tolvek/.platform (synced cache)
fs::path local_config(const fs::path& root);  // .platform/config.yaml
fs::path rules_yaml(const fs::path& root);    // .platform/tolvekrules.yaml
// The hook's encoded forms of the cached rules, derived from it and safe to lose.
fs::path rules_enforcement_index(const fs::path& root);              // .platform/.tolvekrules.enforcement
fs::path rules_context_index(const fs::path& root);                  // .platform/.tolvekrules.context
fs::path resolve(const fs::path& root, std::string_view file_name);  // a cached document
fs::path guidance_file(const fs::path& root);                        // .platform/instructions.md
fs::path changes_dir(const fs::path& root);                          // .tolvek/changes
fs::path synced_docs_dir(const fs::path& root);                      // .platform/docs (synced docs)
fs::path spec_cache(const fs::path& root);                           // .platform/specs.json (domain specs)
fs::path canonical_docs_dir(const fs::path& root);                   // .tolvek/docs (canonical documents)
fs::path specs_fetch_failure(const fs::path& root);                  // .platform/.specs-fetch-failed
fs::path commit_attestation(const fs::path& root);                   // .tolvek/.commit-attestation.yaml
// Where older versions queued filed attestations; read once, for what this machine put there.
fs::path attestations_dir(const fs::path& root);  // .tolvek/attestations
fs::path state_dir(const fs::path& root);         // .tolvek/state
fs::path attention_jsonl(const fs::path& root);   // .tolvek/state/attention.jsonl
// Where older post-commit scripts recorded the commit just made; read once, like attestations_dir.
fs::path legacy_commit_attestation_marker(const fs::path& root);  // .tolvek/state/commit-attestation.commit
// Under the repository's own git folder (core::find_git_dir), where a cloned repository places no
// file and so no link: what is uploaded with the user's key waits there.
fs::path git_tool_dir(const fs::path& git_dir);  // <git dir>/tolvek
// Guards writing a pending attestation against the sync filing one.
fs::path commit_attestation_lock(const fs::path& git_dir);  // tolvek/commit-attestation.lock
// What `attest` wrote on this machine, named by the SHA-256 of its bytes: a pending attestation
// counts only when its bytes are kept here.
fs::path own_attestations_dir(const fs::path& git_dir);  // tolvek/attested (<digest>.yaml)
// Written by the post-commit script, one per commit made: the commit and the digest of the
// pending attestation it was made with.
fs::path commit_records_dir(const fs::path& git_dir);  // tolvek/commits (<commit>)
// The one record the previous post-commit script wrote, replaced by each commit.
fs::path commit_attestation_marker(const fs::path& git_dir);  // tolvek/commit-attestation.commit
fs::path pending_attestations_dir(const fs::path& git_dir);   // tolvek/attestations (<commit>.yaml)
// Attestations kept out of the upload: not made for the commit they were recorded with.
fs::path held_attestations_dir(const fs::path& git_dir);  // tolvek/attestations/held
// The proof, under the user's attestation key, that `attest` made a kept copy or that a sync filed
// an attestation for upload: only what carries one is ever sent.
fs::path attestation_proofs_dir(const fs::path& git_dir);  // tolvek/proofs (<digest>.attested, <commit>.filed)
// When this machine last synced: per machine, so kept out of the committed local configuration.
fs::path last_sync_stamp(const fs::path& root);                             // .tolvek/state/last-sync
fs::path loop_dir(const fs::path& root);                                    // .platform/loop
fs::path loop_yaml(const fs::path& root, std::string_view slug);            // loop/<slug>.yaml
fs::path loop_pointer(const fs::path& root, std::string_view pointer_key);  // loop/.active-<key>
fs::path loop_override(const fs::path& root);                               // loop/.release
fs::path ledger_dir(const fs::path& root);                                  // .tolvek/ledger
fs::path ledger_jsonl(const fs::path& root, std::string_view slug);         // ledger/<slug>.jsonl

// A new change slug (a folder name under changes_dir) must fully match this: lower-case letters,
// digits, hyphens and underscores, starting with a letter or digit, at most 64 characters.
inline constexpr const char* CHANGE_SPEC_SLUG_RE = "[a-z0-9][a-z0-9_-]{0,63}";

}  // namespace tolvek::paths
