#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "list/ListDatabase.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

namespace qelvarin::test {

inline constexpr char kCliPassword[] = "终端 密码 pw";

// A temporary machine for the command line: the executable copied into a program directory of
// its own (the list database and the icon go there), HOME and the XDG directories below the
// temporary directory, and a data directory for the folders.
class CliFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<TempDir>();
    std::filesystem::create_directories(program());
    std::filesystem::create_directories(data());
    const std::string home = root_->path() + "/home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    std::filesystem::copy_file(QELVARIN_CLI_TEST_BUILD, cli());
  }

 public:
  std::string program() const { return root_->path() + "/program"; }
  std::string data() const { return root_->path() + "/data"; }
  std::string scratch() const {
    std::filesystem::create_directories(root_->path() + "/scratch");
    return root_->path() + "/scratch";
  }
  std::string cli() const { return program() + "/qelvarin"; }

  // A run with the password on --password-fd (nothing: no password descriptor at all).
  CliResult run(const std::vector<std::string>& arguments,
                std::optional<std::string> password = kCliPassword,
                const std::vector<std::string>& environment = {}) const {
    CliOptions options;
    options.environment = environment;
    if (password) {
      options.withPasswordFd = true;
      options.passwordLine = *password + "\n";
    }
    return runCli(cli(), arguments, options);
  }

  std::vector<std::string> listed() const {
    return ListDatabase::readAllPaths(program() + "/已加密库.EDB");
  }

  // The names in the data directory, sorted.
  std::vector<std::string> dataNames() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(data())) {
      names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::unique_ptr<TempDir> root_;
};

}  // namespace qelvarin::test
