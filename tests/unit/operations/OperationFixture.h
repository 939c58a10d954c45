#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "container/EncryptedFileLayer.h"
#include "list/ListDatabase.h"
#include "operations/Operations.h"
#include "platform/FileSystem.h"
#include "support/FakeListView.h"
#include "support/ScriptedWindow.h"
#include "support/TempDir.h"

namespace qelvarin::test {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A program directory, a data directory and a home of their own; the window, the list and the
// platform are scripted and record what the operations do to them.
class OperationFixture {
 public:
  OperationFixture()
      : home(dir / "home"),
        programDirectory(dir / "程序 目录"),
        data(dir / "数据"),
        homeEnv("HOME", home),
        xdgEnv("XDG_DATA_HOME", home + "/.local/share"),
        platform(programDirectory),
        list(programDirectory + "/已加密库") {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(programDirectory);
    std::filesystem::create_directories(data);
    setFastKdfForTesting(true);
  }
  ~OperationFixture() { fs::resetFaultsForTesting(); }

  // Locks folder with password through the same entry the window uses.
  void lock(const std::string& folder, const std::string& password = "密码 pw") {
    window.password = window.repeatPassword = password;
    window.folders.push_back(folder);
    encryptFolder(context, window);
  }
  void unlockChosen(const std::string& container, const std::string& password = "密码 pw") {
    window.decryptPassword = password;
    window.files.push_back(container);
    decryptContainer(context, window);
  }
  void unlockListed(int row, const std::string& password = "密码 pw") {
    list.reload();
    list.select(row);
    window.textAnswers.push_back({true, password});
    decryptListedEntry(context);
  }
  // Forgets what the window recorded so far.
  void clearWindow() {
    window.messages.shown.clear();
    window.progressHistory.clear();
    window.events.clear();
    window.keepResponsiveCalls = 0;
  }
  std::vector<std::string> listed() {
    return ListDatabase::readAllPaths(programDirectory + "/已加密库");
  }

  TempDir dir;
  std::string home, programDirectory, data;
  ScopedEnv homeEnv, xdgEnv;
  ScriptedWindow window;
  RecordingPlatform platform;
  FakeListView list;
  OperationContext context{window, list, platform};
};

}  // namespace qelvarin::test
