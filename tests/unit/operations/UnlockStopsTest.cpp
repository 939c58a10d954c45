#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "OperationFixture.h"
#include "container/ContainerFile.h"
#include "container/Digest.h"
#include "operations/OperationTexts.h"
#include "platform/FileAttributes.h"
#include "support/FolderTree.h"
#include "support/HostileZip.h"
#include "support/RecordingMessages.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// Picks the call under test: Chosen runs decryptContainer on a queued file name, Listed reloads
// the list and runs decryptListedEntry on the selected entry.
enum class Op { Chosen, Listed };

// Every way unlocking stops early, for both operations: the message, where the bar and the label
// stand, and that the container is kept whole while nothing is left beside it.
struct UnlockStop {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  Op op;
  // Runs after the folder is locked and the window cleared, just before the operation. The folder
  // argument has no ".lcw"; helpers append it themselves.
  std::function<void(test::OperationFixture&, const std::string& folder)> setUp;
  // Compared whole and in order, so the kind of box counts as well as its text. An empty list
  // means that no message may appear.
  std::vector<MessageRequest> messages;
  std::vector<int> bar;  // the whole history, or its start when unpacking moved it further
  // True makes bar a required start only: with {10, 20, 30, 40, 50}, a history of 10, 20, 30, 40,
  // 50, 55 passes and 10, 20, 30, 50 fails. False asks for exactly the history given.
  bool barMovesOn;
  const char* status;
};

// Placed in the label after the window is cleared, so a label the operation never wrote can be
// told from one it set to empty text.
constexpr const char* kUntouched = "（之前的文字）";
// Stands for the container's path in a message a row expects.
constexpr const char* kContainerHole = "@container@";

// GoogleTest builds a new object of this class for each row, so a row starts from newly
// constructed fixture members.
class UnlockStops : public ::testing::TestWithParam<UnlockStop>, public test::OperationFixture {};

// Seals a ZIP file built entry by entry, the way a hostile tool would, in place of the container.
void replaceWithHostile(test::OperationFixture& f, const std::string& folder,
                        const std::vector<test::ZipItem>& items) {
  // ASSERT macros return from the function they stand in, which is why this helper and the ones
  // like it return void.
  ASSERT_TRUE(test::writeZip(f.dir / "hostile.zip", items));
  // The locked container goes first, so the new one is written to a free name. It is sealed with
  // "pw", the password the rows type, so unlocking gets past the password check and reaches the
  // entries.
  fs::removeFile(folder + ".lcw");
  // Messages from sealing go here and not to the fixture's window, whose messages are compared
  // with the row's.
  test::RecordingMessages quiet;
  ASSERT_TRUE(writeContainer(quiet, folder + ".lcw", "pw", f.dir / "hostile.zip"));
}

TEST_P(UnlockStops, ShowTheirMessageAndKeepTheContainer) {
  const UnlockStop& stop = GetParam();
  const std::string folder = data + "/报表";
  const std::string container = folder + ".lcw";
  stdfs::create_directories(folder);
  test::writeFile(folder + "/内容.txt", "content");
  // The target of the entries that try to leave the extraction folder. It must exist: otherwise a
  // stray write could fail merely for want of a directory, and is_empty below would throw.
  stdfs::create_directories(dir / "outside");
  lock(folder, "pw");
  ASSERT_TRUE(stdfs::exists(container));
  clearWindow();
  window.status = kUntouched;
  stop.setUp(*this, folder);
  // Containers are read-only, also those the rows sealed in place of the locked one.
  setFileAttributes(container, kAttrReadOnly | kAttrArchive);
  // Stays empty when the row removed the container; the comparisons further down are then skipped.
  std::string sealed;
  fs::readWholeFile(container, sealed);
  struct stat before {};
  // Taken after the attributes are set, because setting them may change the mode compared later.
  lstat(container.c_str(), &before);

  if (stop.op == Op::Chosen) {
    decryptContainer(context, window);
  } else {
    // Reloading comes after the row's setup, so a database removed there is already gone when the
    // list is read.
    list.reload();
    list.select(1);
    decryptListedEntry(context);
  }

  // The rows are built before a fixture exists and cannot know its path, so the expected messages
  // are copied and "@container@" is replaced by the real container path.
  std::vector<MessageRequest> expected = stop.messages;
  for (MessageRequest& message : expected) {
    if (auto at = message.text.find(kContainerHole); at != std::string::npos) {
      message.text.replace(at, std::string(kContainerHole).size(), container);
    }
  }
  EXPECT_EQ(window.messages.shown, expected);
  if (stop.barMovesOn) {
    // Guards the iterator arithmetic below: a history shorter than the expected start would put
    // the end of the range past its last element.
    ASSERT_GE(window.progressHistory.size(), stop.bar.size());
    EXPECT_EQ(std::vector<int>(window.progressHistory.begin(),
                               window.progressHistory.begin() + stop.bar.size()),
              stop.bar);
    // The bar may move on from 50 but must not fall back below it when the operation stops.
    EXPECT_GE(window.progress, 50);
  } else {
    EXPECT_EQ(window.progressHistory, stop.bar);
  }
  EXPECT_EQ(window.status, stop.status);
  if (!sealed.empty()) {
    std::string after;
    EXPECT_TRUE(fs::readWholeFile(container, after));
    EXPECT_EQ(after, sealed);
    // Attributes too: the container stays read-only, with its own time.
    struct stat now {};
    ASSERT_EQ(lstat(container.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, before.st_mode);
    EXPECT_EQ(fileAttributes(container) & kAttrReadOnly, kAttrReadOnly);
    EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  // The temporary archive and the extraction folder, under their first names and under the "-2"
  // names used when the first are taken.
  for (const char* leftover : {".lcw密", ".lcw密-2", ".lcw8", ".lcw8-2"}) {
    EXPECT_FALSE(fs::exists(folder + leftover)) << leftover;
  }
  EXPECT_FALSE(fs::exists(folder));
  // Catches an entry that was written through "..", an absolute path or a link.
  EXPECT_TRUE(stdfs::is_empty(dir / "outside"));
  EXPECT_TRUE(platform.openedFolders.empty());
  // The entry stays, unless the test removed the list itself.
  bool listKept = fs::exists(programDirectory + "/已加密库.EDB") ||
                  fs::exists(programDirectory + "/已加密库.edb");
  // Inside the test this name finds the fixture's member, which returns the listed folders, not
  // the setup helper of the same name below.
  EXPECT_EQ(listed(), listKept ? std::vector<std::string>{folder} : std::vector<std::string>{});
}

// Queues the input for a chosen file. The file argument is appended to the folder's path: ".lcw"
// gives the container, " 另一个.lcw" a neighbour that does not exist. An empty one queues an empty
// name, as when no file is picked.
std::function<void(test::OperationFixture&, const std::string&)> chosen(std::string file,
                                                                        std::string password) {
  return [file, password](test::OperationFixture& f, const std::string& folder) {
    f.window.decryptPassword = password;
    f.window.files.push_back(file.empty() ? std::string() : folder + file);
  };
}

// Queues the answer to the password prompt and leaves the window's decrypt password alone, so one
// row can set the two differently.
std::function<void(test::OperationFixture&, const std::string&)> listed(bool confirmed,
                                                                        std::string password) {
  return [confirmed, password](test::OperationFixture& f, const std::string&) {
    f.window.textAnswers.push_back({confirmed, password});
  };
}

template <typename... Steps>
std::function<void(test::OperationFixture&, const std::string&)> both(Steps... steps) {
  // The comma fold runs the steps from left to right. The steps are captured by copy because the
  // returned function outlives this call.
  return [=](test::OperationFixture& f, const std::string& folder) { (steps(f, folder), ...); };
}

void notAContainer(test::OperationFixture&, const std::string& folder) {
  fs::removeFile(folder + ".lcw");
  test::writeFile(folder + ".lcw", test::randomBytes(5000, 9));
}

// Writes the container's fields by hand, with the right magic and password digest but the digest
// of another text. The checks before the digest pass, and although the payload is no ZIP file
// either, the rows expect the tampering message.
void tampered(test::OperationFixture&, const std::string& folder) {
  fs::removeFile(folder + ".lcw");
  EncryptedFileLayer layer;
  int file = layer.open(folder + ".lcw", EncryptedFileLayer::kModeCreate, "pw",
                        EncryptedFileLayer::optionValue());
  layer.writeInteger(file, kContainerMagic);
  layer.writeText(file, passwordDigest("pw"));
  layer.writeText(file, md5Hex("some other archive"));
  layer.writeByteString(file, "PK this archive");
  layer.close(file);
}

void containerGone(test::OperationFixture&, const std::string& folder) {
  fs::removeFile(folder + ".lcw");
}

void databaseGone(test::OperationFixture& f, const std::string&) {
  for (auto& item : stdfs::directory_iterator(f.programDirectory)) {
    // rfind with position 0 tests for a prefix, so both the ".EDB" and ".edb" spellings are
    // removed.
    if (item.path().filename().string().rfind("已加密库", 0) == 0) stdfs::remove(item.path());
  }
}

void tempArchiveUnwritable(test::OperationFixture&, const std::string&) {
  fs::FaultPlan plan;
  // With a limit of 0 the first byte written already fails. In a chain this belongs after any step
  // that writes files.
  plan.failWritesAfterBytes = 0;
  fs::setFaultsForTesting(plan);
}

void dotdot(test::OperationFixture& f, const std::string& folder) {
  replaceWithHostile(f, folder, {{"a.txt", 'f', "fine"}, {"../../outside/evil", 'f', "x"}});
}
// The first refusal stands, whatever follows it.
void dotdotFirst(test::OperationFixture& f, const std::string& folder) {
  replaceWithHostile(f, folder, {{"../../outside/evil", 'f', "x"}, {"a.txt", 'f', "fine"}});
}
void absolute(test::OperationFixture& f, const std::string& folder) {
  replaceWithHostile(f, folder, {{f.dir / "outside/evil", 'f', "x"}});
}
void lyingSizes(test::OperationFixture& f, const std::string& folder) {
  test::writeLyingZip(f.dir / "bomb.zip", 8 << 20, 64 * 1024);
  fs::removeFile(folder + ".lcw");
  test::RecordingMessages quiet;
  ASSERT_TRUE(writeContainer(quiet, folder + ".lcw", "pw", f.dir / "bomb.zip"));
}
void throughLink(test::OperationFixture& f, const std::string& folder) {
  replaceWithHostile(f, folder, {{"link", 'l', f.dir / "outside"}, {"link/evil", 'f', "x"}});
}

const MessageRequest kNoPassword = plainMessage("请先输入密码！");
const MessageRequest kCannotOpen = errorMessage("打开指定加密文件失败！");
const MessageRequest kNotContainer = errorMessage("指定文件不是加密文件！");
const MessageRequest kWrongPassword = errorMessage("不正确的密码！");
const MessageRequest kTampered = errorMessage("文件已经被非法篡改！");
const MessageRequest kWriteFailed = plainMessage("写到文件失败！");
const MessageRequest kUnsafe = plainMessage(texts::kUnpackUnsafe);
const char* const kLabel = "解密进度：";

INSTANTIATE_TEST_SUITE_P(
    Table, UnlockStops,
    ::testing::Values(
        UnlockStop{"chosen_empty_password",
                   Op::Chosen,
                   chosen(".lcw", ""),
                   {kNoPassword},
                   {},
                   false,
                   kUntouched},
        UnlockStop{"chosen_no_file", Op::Chosen, chosen("", "pw"), {}, {10, 0}, false, kLabel},
        UnlockStop{"chosen_missing",
                   Op::Chosen,
                   chosen(" 另一个.lcw", "pw"),
                   {kCannotOpen},
                   {10, 20},
                   false,
                   kLabel},
        UnlockStop{"chosen_not_a_container",
                   Op::Chosen,
                   both(notAContainer, chosen(".lcw", "pw")),
                   {kNotContainer},
                   {10, 20, 30},
                   false,
                   kLabel},
        UnlockStop{"chosen_wrong_password",
                   Op::Chosen,
                   chosen(".lcw", "Pw"),
                   {kWrongPassword},
                   {10, 20, 30, 40},
                   false,
                   kLabel},
        UnlockStop{"chosen_tampered",
                   Op::Chosen,
                   both(tampered, chosen(".lcw", "pw")),
                   {kTampered},
                   {10, 20, 30, 40, 50},
                   true,  // the bar moved on with the bytes unsealed

                   kLabel},
        UnlockStop{"chosen_temporary_archive_unwritable",
                   Op::Chosen,
                   both(chosen(".lcw", "pw"), tempArchiveUnwritable),
                   {kWriteFailed},
                   {10, 20, 30, 40, 50},
                   false,
                   kLabel},
        UnlockStop{"chosen_dotdot_before_a_safe_entry",
                   Op::Chosen,
                   both(dotdotFirst, chosen(".lcw", "pw")),
                   {kUnsafe},
                   {10, 20, 30, 40, 50},
                   true,
                   kLabel},
        UnlockStop{"chosen_dotdot",
                   Op::Chosen,
                   both(dotdot, chosen(".lcw", "pw")),
                   {kUnsafe},
                   {10, 20, 30, 40, 50},
                   true,
                   kLabel},
        UnlockStop{"chosen_absolute",
                   Op::Chosen,
                   both(absolute, chosen(".lcw", "pw")),
                   {kUnsafe},
                   {10, 20, 30, 40, 50},
                   true,
                   kLabel},
        UnlockStop{"chosen_through_link",
                   Op::Chosen,
                   both(throughLink, chosen(".lcw", "pw")),
                   {kUnsafe},
                   {10, 20, 30, 40, 50},
                   true,
                   kLabel},
        UnlockStop{"listed_no_database",
                   Op::Listed,
                   both(databaseGone, listed(true, "pw")),
                   {plainMessage("打开已加密库失败！")},
                   {},
                   false,
                   kLabel},
        UnlockStop{"listed_cancelled", Op::Listed, listed(false, "pw"), {}, {}, false, kLabel},
        // Gone from beside its folder's path: no password is asked for it.
        UnlockStop{"listed_container_gone",
                   Op::Listed,
                   both(containerGone, listed(true, "pw")),
                   {errorMessage(texts::listedContainerMissing(kContainerHole))},
                   {},
                   false,
                   ""},
        UnlockStop{"listed_empty_password",
                   Op::Listed,
                   listed(true, ""),
                   {kWrongPassword},
                   {10, 20, 30, 40},
                   false,
                   kLabel},
        UnlockStop{"listed_decrypt_box_ignored",
                   Op::Listed,
                   both(chosen("", "pw"), listed(true, "wrong")),
                   {kWrongPassword},
                   {10, 20, 30, 40},
                   false,
                   kLabel},
        UnlockStop{"listed_tampered",
                   Op::Listed,
                   both(tampered, listed(true, "pw")),
                   {kTampered},
                   {10, 20, 30, 40, 50},
                   true,  // the bar moved on with the bytes unsealed

                   kLabel},
        UnlockStop{"listed_temporary_archive_unwritable",
                   Op::Listed,
                   both(listed(true, "pw"), tempArchiveUnwritable),
                   {kWriteFailed},
                   {10, 20, 30, 40, 50},
                   false,
                   kLabel},
        UnlockStop{"listed_dotdot_before_a_safe_entry",
                   Op::Listed,
                   both(dotdotFirst, listed(true, "pw")),
                   {kUnsafe},
                   {10, 20, 30, 40, 50},
                   true,
                   kLabel},
        UnlockStop{"listed_dotdot",
                   Op::Listed,
                   both(dotdot, listed(true, "pw")),
                   {kUnsafe},
                   {10, 20, 30, 40, 50},
                   true,
                   kLabel},
        UnlockStop{"listed_lying_sizes",
                   Op::Listed,
                   both(lyingSizes, listed(true, "pw")),
                   {kUnsafe},
                   {10, 20, 30, 40, 50},
                   true,
                   kLabel},
        UnlockStop{"listed_through_link",
                   Op::Listed,
                   both(throughLink, listed(true, "pw")),
                   {kUnsafe},
                   {10, 20, 30, 40, 50},
                   true,
                   kLabel}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvarin
