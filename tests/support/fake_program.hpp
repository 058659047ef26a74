#pragma once
// A stand-in for an outside program (a browser opener, npx): a shell script in a folder of its own
// that is put first on PATH for the holder's lifetime.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {

class FakePrograms {
 public:
  FakePrograms() {
    env_.set("PATH",
             (dir_.path() / "bin").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
  }
  // Writes `body` as bin/<name> (after "#!/bin/sh") and makes it executable.
  void add(const std::string& name, const std::string& body) {
    auto path = dir_.write("bin/" + name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }
  // A file the scripts may write their records into.
  std::filesystem::path record() const { return dir_.path() / "record.txt"; }
  std::string recorded() const { return read_raw(record()); }
  // PATH holds the fake programs alone (scripts then use only the shell's built-ins).
  void only_these() { env_.set("PATH", (dir_.path() / "bin").string()); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace tolvek::testing
