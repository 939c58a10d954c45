#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "RecordingMessages.h"
#include "operations/PasswordBoxes.h"
#include "operations/WindowPort.h"
#include "platform/Association.h"
#include "platform/PlatformPort.h"

namespace qelvarin::test {

// A main window for the core without Qt: the password boxes are plain fields, dialogs answer from
// scripts, and every label and bar change is recorded in order.
class ScriptedWindow : public WindowPort, public PasswordBoxes {
 public:
  MessageAnswer showMessage(const MessageRequest& request) override {
    events.push_back("message:" + request.text);
    return messages.showMessage(request);
  }
  SecretString passwordText() const override { return SecretString(password); }
  SecretString repeatPasswordText() const override { return SecretString(repeatPassword); }
  SecretString decryptPasswordText() const override { return SecretString(decryptPassword); }
  void setStatusText(const std::string& text) override {
    status = text;
    events.push_back("status:" + text);
  }
  void setProgress(int value) override {
    progress = value;
    progressHistory.push_back(value);
  }
  std::string browseForFolder(const std::string& title) override {
    folderTitles.push_back(title);
    return next(folders);
  }
  std::string chooseFile(FileDialogId dialog, const std::string& filter,
                         const std::string& initialDirectory) override {
    fileRequests.push_back({dialog, filter, initialDirectory});
    return next(files);
  }
  bool askText(const std::string& prompt, const std::string& title, bool masked,
               SecretString& text) override {
    textRequests.push_back({prompt, title, masked});
    if (textAnswers.empty()) return false;
    auto answer = textAnswers.front();
    textAnswers.pop_front();
    text = SecretString(answer.text);
    return answer.confirmed;
  }
  void keepResponsive() override { ++keepResponsiveCalls; }
  bool stopRequested() const override { return stop; }

  struct FileRequest {
    FileDialogId dialog;
    std::string filter;
    std::string initialDirectory;
  };
  struct TextRequest {
    std::string prompt;
    std::string title;
    bool masked;
  };
  struct TextAnswer {
    bool confirmed;
    std::string text;
  };

  std::string password, repeatPassword, decryptPassword;
  std::string status;
  int progress = 0;
  std::vector<int> progressHistory;
  std::vector<std::string> events;
  RecordingMessages messages;
  std::deque<std::string> folders, files;
  std::deque<TextAnswer> textAnswers;
  std::vector<std::string> folderTitles;
  std::vector<FileRequest> fileRequests;
  std::vector<TextRequest> textRequests;
  int keepResponsiveCalls = 0;
  bool stop = false;  // a stop the user asked for, seen at the operation's next safe point

 private:
  static std::string next(std::deque<std::string>& queue) {
    if (queue.empty()) return {};
    std::string value = queue.front();
    queue.pop_front();
    return value;
  }
};

// The platform with a given program directory; folders "opened" are only recorded.
class RecordingPlatform : public PlatformPort {
 public:
  explicit RecordingPlatform(std::string directory) : directory_(std::move(directory)) {}
  std::string programDirectory() const override { return directory_; }
  std::string executableDirectory() const override {
    return executableDirectoryPath ? *executableDirectoryPath : directory_;
  }
  void openFolder(const std::string& path) override { openedFolders.push_back(path); }
  std::string windowProgram() const override { return windowProgramPath; }
  std::vector<std::string> openedFolders;
  // Where the executables lie: beside the data files unless set (an install for all users).
  std::optional<std::string> executableDirectoryPath;
  // The running test stands for the window program.
  std::string windowProgramPath = runningProgramPath();

 private:
  std::string directory_;
};

}  // namespace qelvarin::test
