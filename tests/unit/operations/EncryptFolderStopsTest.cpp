/*
 * Runs encryptFolder against a table of situations in which it has to give up, one parameterized
 * case per row. A row's setUp changes the window's answers, the sample folder or its surroundings
 * and returns the path to choose; the shared test body then takes a snapshot, runs the lock and
 * compares the result with the row's message and flags. The password rows expect neither the icon
 * nor the folder browser, the remaining rows expect both, which fixes the order of the steps:
 * passwords, then icon and browser, then checks of the chosen path, then packing.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "OperationFixture.h"
#include "operations/OperationTexts.h"
#include "support/FolderTree.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// Every way locking stops early: the message, and that the folder and anything already beside it
// are left as they were.
struct LockStop {
  // Becomes the suffix of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // Prepares the folder and the window; returns the path the folder browser answers.
  std::function<std::string(test::OperationFixture&, const std::string& folder)> setUp;
  // Called after the run, because the texts contain paths that exist only once the fixture does,
  // and one row reads the file type from disk. An empty text means that no message may appear.
  std::function<MessageRequest(const test::OperationFixture&, const std::string& folder)> message;
  // Whether the icon stands in the program directory afterwards, no matter who put it there:
  // archive_write_fails writes it in its own setUp.
  bool iconWritten;
  bool folderBrowsed;
};

MessageRequest none() {
  return {};
}

// The fixture is a base of the test, so setUp and message receive the running test itself, and
// GoogleTest builds a new one for each row.
class EncryptFolderStops : public ::testing::TestWithParam<LockStop>,
                           public test::OperationFixture {};

TEST_P(EncryptFolderStops, ShowItsMessageAndLeaveTheFolderUntouched) {
  const LockStop& stop = GetParam();
  const std::string folder = data + "/文件夹 A";
  stdfs::create_directories(folder + "/子");
  test::writeFile(folder + "/子/数据.txt", test::textBytes(50000));
  // Valid, equal passwords come before setUp, so a row changes only what it is about and the
  // others get past the password check.
  window.password = window.repeatPassword = "pw";
  std::string chosen = stop.setUp(*this, folder);
  // Queued for the password rows too, where it stays unused; folderTitles shows below whether the
  // browser was opened at all.
  window.folders.push_back(chosen);
  // Taken after setUp, so an earlier container, a leftover archive, a link or a pipe made there
  // counts as something to preserve.
  auto before = test::snapshotTree(data);

  encryptFolder(context, window);

  MessageRequest expected = stop.message(*this, folder);
  if (expected.text.empty()) {
    EXPECT_TRUE(window.messages.shown.empty());
  } else {
    ASSERT_EQ(window.messages.shown.size(), 1u) << window.messages.texts().back();
    EXPECT_EQ(window.messages.shown[0], expected);
  }
  // Compares all of data, not just the folder: a partly written archive left beside it would fail
  // here as well.
  EXPECT_EQ(test::snapshotTree(data), before);
  EXPECT_EQ(window.status, "加密进度：");
  EXPECT_EQ(fs::exists(programDirectory + "/13668.ico"), stop.iconWritten);
  EXPECT_EQ(window.folderTitles.size(), stop.folderBrowsed ? 1u : 0u);
  EXPECT_FALSE(stdfs::exists(programDirectory + "/已加密库.EDB"));
  // The history may be empty, since a stop can come before the bar moves; otherwise the last value
  // must lie in the first half.
  EXPECT_TRUE(window.progressHistory.empty() || window.progressHistory.back() <= 50);
  fs::resetFaultsForTesting();
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncryptFolderStops,
    ::testing::Values(
        LockStop{"empty_password",
                 [](auto& f, const std::string& folder) {
                   // The two fields differ here as well ("" and "pw"), so the expected text shows
                   // that the test for an empty password comes first.
                   f.window.password.clear();
                   f.window.repeatPassword = "pw";
                   return folder;
                 },
                 [](auto&, auto&) { return plainMessage("请输入密码！"); }, false, false},
        LockStop{"passwords_differ_in_case",
                 [](auto& f, const std::string& folder) {
                   // "pw" against "PW": the comparison must not ignore case.
                   f.window.repeatPassword = "PW";
                   return folder;
                 },
                 [](auto&, auto&) { return plainMessage("两次输入的密码不相同，请重新输入！"); },
                 false, false},
        LockStop{"repeat_empty",
                 [](auto& f, const std::string& folder) {
                   // An empty repeat counts as a difference; the request to enter a password is
                   // only for the first field.
                   f.window.repeatPassword.clear();
                   return folder;
                 },
                 [](auto&, auto&) { return plainMessage("两次输入的密码不相同，请重新输入！"); },
                 false, false},
        LockStop{"browser_cancelled", [](auto&, auto&) { return std::string(); },
                 [](auto&, auto&) { return none(); }, true, true},
        LockStop{"container_exists",
                 [](auto&, const std::string& folder) {
                   test::writeFile(folder + ".lcw", "an earlier container");
                   return folder;
                 },
                 [](auto&, const std::string& folder) {
                   return errorMessage(texts::containerExists(folder + ".lcw", folder));
                 },
                 true, true},
        LockStop{"container_exists_trailing_slash",
                 [](auto&, const std::string& folder) {
                   test::writeFile(folder + ".lcw", "an earlier container");
                   // The slash must be dropped before the container's name is formed: "A/" gives
                   // "A.lcw" beside the folder, not ".lcw" inside it, and the message shows the
                   // path without the slash.
                   return folder + "/";
                 },
                 [](auto&, const std::string& folder) {
                   return errorMessage(texts::containerExists(folder + ".lcw", folder));
                 },
                 true, true},
        LockStop{"temporary_archive_left_over",
                 [](auto&, const std::string& folder) {
                   // The temporary archive takes the folder's name plus this character, so a file
                   // already there must stop the lock and not be overwritten.
                   test::writeFile(folder + "压", "the only copy of something");
                   return folder;
                 },
                 [](auto&, const std::string& folder) {
                   return errorMessage(texts::leftoverExists(folder + "压"));
                 },
                 true, true},
        LockStop{"root_directory", [](auto&, auto&) { return std::string("/"); },
                 [](auto&, auto&) { return errorMessage(texts::rootFolder("/")); }, true, true},
        LockStop{"holds_the_program", [](auto& f, auto&) { return f.dir.path(); },
                 [](auto& f, auto&) { return errorMessage(texts::holdsProgram(f.dir.path())); },
                 true, true},
        LockStop{
            "is_the_program_directory", [](auto& f, auto&) { return f.programDirectory; },
            [](auto& f, auto&) { return errorMessage(texts::holdsProgram(f.programDirectory)); },
            true, true},
        LockStop{"is_a_file",
                 [](auto&, const std::string& folder) { return folder + "/子/数据.txt"; },
                 [](auto&, const std::string& folder) {
                   return errorMessage(texts::notAFolder(folder + "/子/数据.txt"));
                 },
                 true, true},
        LockStop{"is_a_link_to_a_folder",
                 [](auto&, const std::string& folder) {
                   // The link leads to a perfectly good folder, yet it is refused like a file: the
                   // chosen path itself has to be a directory.
                   symlink(folder.c_str(), (folder + " 链接").c_str());
                   return folder + " 链接";
                 },
                 [](auto&, const std::string& folder) {
                   return errorMessage(texts::notAFolder(folder + " 链接"));
                 },
                 true, true},
        LockStop{"holds_a_pipe",
                 [](auto&, const std::string& folder) {
                   mkfifo((folder + "/子/pipe").c_str(), 0600);
                   return folder;
                 },
                 [](auto&, const std::string& folder) {
                   // The entry is named relative to the chosen folder, and its type is passed on
                   // for the text.
                   return plainMessage(texts::entryCannotBePacked(folder, "子/pipe", S_IFIFO));
                 },
                 true, true},
        LockStop{"holds_a_socket",
                 [](auto&, const std::string& folder) {
                   // A socket's path must be short: bind it from inside the folder.
                   int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                   sockaddr_un address{};
                   address.sun_family = AF_UNIX;
                   std::strcpy(address.sun_path, "sock");
                   auto cwd = stdfs::current_path();
                   // The working directory belongs to the whole process, so it is put back before
                   // encryptFolder runs.
                   stdfs::current_path(folder);
                   bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
                   stdfs::current_path(cwd);
                   // Closing the descriptor does not remove the name that bind created, so the
                   // socket is still in the folder when it is packed.
                   close(fd);
                   return folder;
                 },
                 [](auto&, const std::string& folder) {
                   return plainMessage(texts::entryCannotBePacked(folder, "sock", S_IFSOCK));
                 },
                 true, true},
        LockStop{"holds_a_device",
                 [](auto&, const std::string& folder) {
                   if (mknod((folder + "/子/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                     // Without the right to make a device node, a pipe stands in for it.
                     mkfifo((folder + "/子/null").c_str(), 0600);
                   }
                   return folder;
                 },
                 [](auto&, const std::string& folder) {
                   struct stat st {};
                   // Reads the type from the node itself, because setUp may have made a device or
                   // a pipe; lstat can still find it since the stop left the folder in place.
                   lstat((folder + "/子/null").c_str(), &st);
                   return plainMessage(
                       texts::entryCannotBePacked(folder, "子/null", st.st_mode & S_IFMT));
                 },
                 true, true},
        LockStop{"archive_write_fails",
                 [](auto& f, const std::string& folder) {
                   // The icon is already there: the fault is meant for the archive.
                   test::writeFile(f.programDirectory + "/13668.ico", "icon");
                   fs::FaultPlan plan;
                   // Low enough to fail partway through the archive, after some bytes have been
                   // written, so that the cleanup of a started file is tested too.
                   plan.failWritesAfterBytes = 256;
                   fs::setFaultsForTesting(plan);
                   return folder;
                 },
                 // The seam fails as a full disk does.
                 [](auto&, const std::string& folder) {
                   return plainMessage(texts::diskFullWhilePacking(folder));
                 },
                 true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvarin
