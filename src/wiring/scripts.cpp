#include "wiring/scripts.hpp"

namespace tolvek::wiring::scripts {

// The hash is taken over the raw bytes of `git diff --staged`, run with no further options, as
// `tolvek attest` (get_staged_diff_hash) and the recipe in its help take it: the user's colour or
// external-diff settings then shape all three alike. A git failure is told apart from a mismatch.
// The attestation counts only when `tolvek attest` wrote it in this repository: its bytes are kept
// in the repository's git folder under their digest with a proof bound to the repository
// (attestation_store), which only the tool can check (`attest --own-pending`), so a file the
// repository tracks, a submodule holds or a link leads to is refused, and so is a copy from
// another repository's git folder. The hook block runs the script only where it finds the tool.
std::string attestation_pre_commit_script() {
  return R"SCRIPT(#!/usr/bin/env bash
# tolvek pre-commit: in a repository linked to a project, the commit goes ahead only when the
# pending commit attestation was made for exactly the changes staged now, by `tolvek attest` in
# this repository. Create one with `tolvek attest` (template: `tolvek attest --example`). With no
# project linked, a commit without an attestation goes ahead.
set -u
set -o pipefail

root=$(git rev-parse --show-toplevel) || { echo "tolvek: not inside a git working tree; commit refused." >&2; exit 1; }
attestation="$root/.tolvek/.commit-attestation.yaml"

# The gate holds commits only in a repository linked to a project: in local mode a commit needs no
# attestation, but one that is pending is still checked below. Whether it is linked is the tool's
# own reading of the configuration, the one its sync goes by; a tool that cannot answer counts as
# linked.
linked() {
  local answer
  command -v tolvek >/dev/null 2>&1 || return 0
  answer=$(cd "$root" && tolvek attest --project-linked </dev/null) || return 0
  [ "$answer" != local ]
}

if [ ! -f "$attestation" ]; then
  linked || exit 0
  echo "tolvek: no commit attestation found (.tolvek/.commit-attestation.yaml); commit refused." >&2
  echo "  Create one with 'tolvek attest' right before committing ('tolvek attest --example' shows how)." >&2
  exit 1
fi

if command -v sha256sum >/dev/null 2>&1; then
  hasher=(sha256sum)
else
  hasher=(shasum -a 256)
fi

# What `tolvek attest` wrote is kept in the git folder under the digest of its bytes, with a proof
# under the user's key that it was made in this repository. Only the tool holds the key, so the
# tool names the copy that counts: a file that only lies in the working tree (committed, in a
# submodule, behind a link) or whose copy came from another repository's git folder has none.
if ! command -v tolvek >/dev/null 2>&1; then
  echo "tolvek: tolvek is not on PATH, so the commit attestation cannot be checked; commit refused." >&2
  exit 1
fi
own=$(tolvek attest --own-pending 2>/dev/null) || own=
if [ -z "$own" ] || [ ! -f "$own" ] || [ -L "$own" ]; then
  echo "tolvek: the commit attestation (.tolvek/.commit-attestation.yaml) was not made by 'tolvek attest' in this repository; commit refused." >&2
  echo "  Create it with 'tolvek attest' right before committing ('tolvek attest --example' shows how)." >&2
  exit 1
fi
attestation=$own

# The key is written first and at the start of a line; nested keys and continued values are
# indented, so the first such line is the attestation's own hash.
expected=$(sed -n 's/^staged_diff_hash:[[:space:]]*//p' "$attestation" | head -n 1)
expected=${expected%$'\r'}
expected=${expected%"${expected##*[![:space:]]}"}
case "$expected" in
  \'*\') expected=${expected:1:${#expected}-2} ;;
  \"*\") expected=${expected:1:${#expected}-2} ;;
esac
if [ -z "$expected" ]; then
  echo "tolvek: the commit attestation has no staged_diff_hash; commit refused." >&2
  echo "  Re-create it with 'tolvek attest'." >&2
  exit 1
fi

if ! actual=$(git diff --staged | "${hasher[@]}"); then
  echo "tolvek: could not read the staged diff ('git diff --staged' failed); commit refused." >&2
  exit 1
fi
actual=${actual%% *}

if [ "$expected" != "$actual" ]; then
  shown=${expected//[^0-9A-Za-z]/?}
  echo "tolvek: the staged changes are not the ones the commit attestation was made for; commit refused." >&2
  echo "  Attested: ${shown:0:16}..." >&2
  echo "  Staged:   ${actual:0:16}..." >&2
  echo "  Re-run 'tolvek attest' with --staged-diff-hash \$(git diff --staged | shasum -a 256 | cut -d' ' -f1)" >&2
  exit 1
fi
exit 0
)SCRIPT";
}

// The post-commit step records the commit with the digest of the pending attestation, one record
// per commit (so neither a later attestation nor a later commit takes its place), and only for an
// attestation `tolvek attest` kept in the git folder. Then `tolvek sync --detach` files and
// uploads it from a session of its own: an agent that ends its command's whole process group
// once the command returns (Codex CLI does) does not end the sync with it. The record goes into
// the repository's own git folder: a cloned repository ships no file there, so no link of its own
// can turn the write elsewhere. Nothing here can fail or hold up the commit.
std::string post_commit_upload_script() {
  return R"SCRIPT(#!/usr/bin/env bash
# tolvek post-commit: hand the commit's attestation to `tolvek sync`, which checks it against the
# commit, adds the developer identity, the agent session id and telemetry and uploads it. Best
# effort: never fails the commit and never waits for the sync.
root=$(git rev-parse --show-toplevel 2>/dev/null) || exit 0
cd "$root" 2>/dev/null || exit 0

# The record is written even when tolvek is not on PATH here (a GUI client, another shell): the
# next `tolvek sync` anywhere files the attestation under this commit.
attestation=.tolvek/.commit-attestation.yaml
gitdir=$(git rev-parse --absolute-git-dir 2>/dev/null) || gitdir=
dir="$gitdir/tolvek"
records="$dir/commits"
if [ -n "$gitdir" ] && [ -d "$dir" ] && [ ! -L "$dir" ] && [ -d .tolvek ] && [ ! -L .tolvek ] &&
  [ -f "$attestation" ] && [ ! -L "$attestation" ]; then
  if command -v sha256sum >/dev/null 2>&1; then
    digest=$(sha256sum < "$attestation" 2>/dev/null) || digest=
  else
    digest=$(shasum -a 256 < "$attestation" 2>/dev/null) || digest=
  fi
  digest=${digest%% *}
  commit=$(git rev-parse --verify -q HEAD 2>/dev/null) || commit=
  if [ -n "$commit" ] && [ -n "$digest" ] && [ -f "$dir/attested/$digest.yaml" ] &&
    { [ -d "$records" ] || (umask 077; mkdir "$records") 2>/dev/null; } && [ ! -L "$records" ]; then
    tmp="$records/.$commit.tmp.$$"
    if (set -C; umask 077; printf '%s %s\n' "$commit" "$digest" > "$tmp") 2>/dev/null; then
      mv -f "$tmp" "$records/$commit" 2>/dev/null || rm -f "$tmp" 2>/dev/null
    fi
  fi
fi

if command -v tolvek >/dev/null 2>&1; then
  tolvek sync --detach </dev/null >/dev/null 2>&1
fi
exit 0
)SCRIPT";
}

std::string example_attestation() {
  return R"TEXT(# Commit attestation: record what you are about to commit and why, right before `git commit`.
# Only the staged changes count, even if this session worked on others.

# 1. Stage the changes, then review them against the project's rules (tolvek rules show).
# 2. Hash the staged diff:
#      git diff --staged | shasum -a 256 | cut -d' ' -f1
# 3. Create the attestation (required: --staged-diff-hash, --model, --summary):

tolvek attest \
  --staged-diff-hash <sha256 of the staged diff> \
  --model <your model id, e.g. claude-opus-4-6> \
  --summary "<one-line impact summary>" \
  --provenance '{"type": "spec", "ref": "<change slug, ticket or link>"}' \
  --task-type feature \
  --rules '{"checked": true, "applicable": ["<rule slug>", "..."]}' \
  --arch-changes '{"architecture": {"elements": [{"name": "<element>", "change": "modified", "description": "<what changed>", "fact_changes": {"add": [], "update": [], "remove": []}}]}}'

# provenance.type: spec | ticket | bug-fix | ad-hoc (where the request came from)
# --task-type:     feature | fix | refactor | perf | test | docs | chore (what kind of change it is)
# element change:  added | modified | removed
# --agent, --provider and --agent-id are optional: the sync fills agent and provider in.
# Developer identity, agent session id and telemetry are added after the commit: don't pass them.

# 4. git commit: the pre-commit hook checks that the staged diff still has the attested hash.
#    Changed something after attesting? Stage it, hash again and re-run tolvek attest.
)TEXT";
}

}  // namespace tolvek::wiring::scripts
