# Sourced by the scripts that run the real Codex CLI: prints a config.toml that points Codex at the
# scripted model server on loopback (its port in the file $1) and trusts the project folder $2, so
# that Codex reads the project's .codex folder.
codex_loopback_config() {
  cat <<TOML
model = "gpt-5.5"
model_provider = "loopback"
approval_policy = "never"
sandbox_mode = "danger-full-access"

[model_providers.loopback]
name = "loopback"
base_url = "http://127.0.0.1:$(cat "$1")/v1"
wire_api = "responses"

[projects."$2"]
trust_level = "trusted"
TOML
}
