// Locking never takes the program's own files: a folder that holds the program, its list and
// picture, or the stored backup password, or any folder above them, is refused before anything is
// touched, with a message that names what is inside. Both layouts: installed for all users (the
// program in its own directory, the data in the user's) and beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "OperationFixture.h"
#include "operations/OperationTexts.h"
#include "operations/OwnFiles.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

class OwnFiles : public ::testing::Test, public test::OperationFixture {
 public:
  OwnFiles() : configEnv("XDG_CONFIG_HOME", home + "/.config") {
    stdfs::create_directories(executables());
    test::writeFile(executables() + "/qelvarin", "program");
    stdfs::create_directories(userData());
    test::writeFile(userData() + "/已加密库.EDB", "list");
    test::writeFile(userData() + "/图片", "picture");
    stdfs::create_directories(home + "/.config/Qelvarin");
    test::writeFile(home + "/.config/Qelvarin/backup-password", "$argon2id$...");
    test::writeFile(programDirectory + "/图片", "picture");
    installed.executableDirectoryPath = executables();
  }
  std::string executables() const { return dir.path() + "/usr/libexec/qelvarin"; }
  std::string userData() const { return home + "/.local/share/Qelvarin"; }

  test::ScopedEnv configEnv;
  // Installed for all users: the program in /usr/libexec/qelvarin, the data in the user's.
  test::RecordingPlatform installed{home + "/.local/share/Qelvarin"};
};

TEST_F(OwnFiles, AFolderHoldingThemIsRefusedWithWhatIsInside) {
  struct Case {
    const char* name;
    bool installedLayout;
    std::function<std::string(const OwnFiles&)> folder;
    const char* what;
  };
  auto at = [](const std::string& relative) {
    return [relative](const OwnFiles& f) { return f.dir.path() + "/" + relative; };
  };
  const std::vector<Case> cases = {
      {"the program's directory", true, [](auto& f) { return f.executables(); }, "本软件"},
      {"above the program", true, at("usr"), "本软件"},
      {"the data directory", true, [](auto& f) { return f.userData(); }, "本软件的已加密库和图片"},
      {"above the data directory", true, at("home/.local"), "本软件的已加密库和图片"},
      {"the config directory", true, at("home/.config/Qelvarin"), "本软件的备份密码"},
      {"XDG_CONFIG_HOME", true, at("home/.config"), "本软件的备份密码"},
      {"the home", true, at("home"), "本软件的已加密库、图片和备份密码"},
      {"the home by another name", true, at("home/.config/.."), "本软件的已加密库、图片和备份密码"},
      {"the home with a trailing slash", true, at("home/"), "本软件的已加密库、图片和备份密码"},
      {"above everything", true, at(""), "本软件和它的已加密库、图片、备份密码"},
      {"beside the program: its directory", false, [](auto& f) { return f.programDirectory; },
       "本软件和它的已加密库、图片"},
      {"beside the program: the home", false, at("home"), "本软件的备份密码"},
  };
  // The lock writes the association icon before it looks at the folder, where it is missing: with
  // it there, nothing at all may change, directory times included.
  for (const std::string& directory : {programDirectory, userData()}) {
    std::ofstream(directory + "/13668.ico", std::ios::binary) << "icon";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearWindow();
    const std::string folder = c.folder(*this);
    const auto before = test::snapshotTree(dir.path());
    OperationContext lockContext{window, list, c.installedLayout ? installed : platform};
    window.password = window.repeatPassword = "pw";
    window.folders.push_back(folder);
    encryptFolder(lockContext, window);
    std::string shown = folder;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    ASSERT_EQ(window.messages.texts(),
              std::vector<std::string>{texts::holdsOwnFiles(shown, c.what)});
    EXPECT_EQ(window.messages.shown[0].icon, MessageIcon::Error);
    EXPECT_EQ(test::snapshotTree(dir.path()), before);
  }
}

TEST_F(OwnFiles, OnlyWhatIsThereAndOnlyFoldersAboveIt) {
  // Beside or below them, and names that only begin alike.
  for (const std::string& folder :
       {dir.path() + "/usr/libexec/qelvarin2", userData() + "/子",
        home + "/.local/share/Qelvarin 旧", home + "/.config/Qelvarin/子", data}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(ownFilesInside(folder, installed), "");
  }
  // Without a stored backup password the config directory holds nothing of ours.
  stdfs::remove(home + "/.config/Qelvarin/backup-password");
  EXPECT_EQ(ownFilesInside(home + "/.config", installed), "");
  // Without XDG_CONFIG_HOME it lies in ~/.config.
  test::ScopedEnv noConfig("XDG_CONFIG_HOME", "");
  unsetenv("XDG_CONFIG_HOME");
  test::writeFile(home + "/.config/Qelvarin/backup-password", "$argon2id$...");
  EXPECT_EQ(ownFilesInside(home + "/.config", installed), "本软件的备份密码");
  stdfs::remove(userData() + "/图片");
  EXPECT_EQ(ownFilesInside(home + "/.local/share", installed), "本软件的已加密库");
}

}  // namespace
}  // namespace qelvarin
