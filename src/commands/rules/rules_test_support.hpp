#pragma once
// Fixtures for the rules commands' tests: a temporary HOME, a git repository as the current
// folder, the `rules` commands run in-process with both output streams captured, and a loopback
// platform that records what it is sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "commands/rules/rules.hpp"
#include "config/personal_store.hpp"
#include "config/settings.hpp"
#include "core/json.hpp"
#include "core/value.hpp"
#include "core/yaml.hpp"
#include "display/output.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands::rule_commands::test {

namespace fs = std::filesystem;
using core::Value;

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs `tolvek rules <args>` through the command-line host with show, add and check attached.
inline Ran run_rules(const std::vector<std::string>& args) {
  cli::Command rules;
  rules.name = "rules";
  rules.is_group = true;
  rules.subcommands = {rules_show_command(), rules_add_command(), rules_check_command()};
  cli::Command root;
  root.name = "tolvek";
  root.is_group = true;
  root.subcommands = {rules};
  std::vector<std::string> argv{"rules"};
  argv.insert(argv.end(), args.begin(), args.end());
  Ran ran;
  tolvek::display::capture_output(&ran.out, &ran.err);
  ran.code = cli::run(root, argv);
  tolvek::display::capture_output(nullptr, nullptr);
  return ran;
}

// Each part must stand in the run's stdout, or in its stderr when it starts with "!".
inline void expect_parts(const Ran& ran, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (part.starts_with('!')) {
      EXPECT_NE(ran.err.find(part.substr(1)), std::string::npos) << part << "\n" << ran.err;
    } else {
      EXPECT_NE(ran.out.find(part), std::string::npos) << part << "\n" << ran.out;
    }
  }
}

// A temporary HOME without platform credentials, and a git repository as the current folder.
class RulesFixture : public ::testing::Test {
 protected:
  // The repository's synced rules cache.
  void write_cache(const std::string& yaml) const { repo_.write(".tolvek/.platform/tolvekrules.yaml", yaml); }
  // Links the repository to a project (with a synced cache folder).
  void link(const std::string& project_id = "7") const {
    repo_.write(".tolvek/.platform/config.yaml", "project_id: " + project_id + "\n");
    fs::create_directories(repo_.path() / ".tolvek/.platform");
  }
  void sign_in(const std::string& api_url, const std::string& api_key = "secret-key") const {
    config::save_config(Value{{"api_url", api_url}, {"api_key", api_key}});
  }
  void write_personal_rules(const std::string& yaml) const {
    const fs::path file = config::personal_store::rules_file();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << yaml;
  }
  const testing::GitRepo& repo() const { return repo_; }

 private:
  testing::ScopedEnv env_{{"TOLVEK_API_KEY", std::nullopt}, {"TOLVEK_API_URL", std::nullopt}};
  testing::TempHome home_;
  testing::GitRepo repo_;
  testing::ScopedCwd cwd_{repo_.path()};
};

// A loopback platform for the rules requests; `reply` decides each answer.
class FakePlatform {
 public:
  struct Seen {
    std::string method, authorization, body;
    httplib::Params params;
  };
  using Reply = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit FakePlatform(Reply reply) : reply_(std::move(reply)) {}
  std::string url() const { return server_.url(); }
  std::vector<Seen> seen;

 private:
  Reply reply_;
  testing::LoopbackServer server_{[this](httplib::Server& server) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      seen.push_back({req.method, req.get_header_value("Authorization"), req.body, req.params});
      reply_(req, res);
    };
    server.Get("/api/agent/rules", handle);
    server.Post("/api/agent/rules", handle);
  }};
};

// The "data" of the one envelope line on stdout.
inline Value envelope_data(const std::string& out) {
  Value envelope = core::parse_json(out);
  EXPECT_EQ(envelope["v"], 1);
  return envelope["data"];
}

}  // namespace tolvek::commands::rule_commands::test
