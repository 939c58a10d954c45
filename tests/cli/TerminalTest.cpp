// The command line at a terminal (a pseudo-terminal): prompts in the program's words, no echo of
// the password, a progress line only there, Ctrl-C, and the list shared with the window.
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>

#include "operations/OperationTexts.h"
#include "support/CliFixture.h"
#include "support/FolderTree.h"
#include "support/PtySession.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;
using CliTerminal = CliFixture;

constexpr char kTyped[] = "打字 的 密码";

TEST_F(CliTerminal, LockAsksTwiceWithoutEchoIsListedAndUnlocksFromTheList) {
  const std::string folder = data() + "/终端 文件夹";
  makeSampleTree(folder);
  const TreeSnapshot original = snapshotTree(folder);

  PtySession lock(cli(), {"lock", folder});
  ASSERT_TRUE(lock.waitFor("请输入密码：")) << lock.screen();
  lock.type(std::string(kTyped) + "\r");
  ASSERT_TRUE(lock.waitFor("请再次输入密码：")) << lock.screen();
  lock.type(std::string(kTyped) + "\r");
  ASSERT_TRUE(lock.waitFor(texts::lockSucceeded(folder))) << lock.screen();
  EXPECT_EQ(lock.finish(), 0) << lock.screen();
  EXPECT_EQ(lock.screen().find(kTyped), std::string::npos) << "the password was echoed";
  // The progress line is rewritten in place and removed before the message.
  EXPECT_NE(lock.screen().find("\r加密进度："), std::string::npos) << lock.screen();
  EXPECT_NE(lock.screen().find("\r\033[K" + texts::lockSucceeded(folder)), std::string::npos)
      << lock.screen();

  // The window reads the same list database.
  EXPECT_EQ(listed(), std::vector<std::string>{folder});

  PtySession unlock(cli(), {"unlock", "--listed", "1"});
  ASSERT_TRUE(unlock.waitFor("欲解密所选文件，请先输入密码：")) << unlock.screen();
  unlock.type(std::string(kTyped) + "\r");
  ASSERT_TRUE(unlock.waitFor(folder + "\r\n")) << unlock.screen();
  EXPECT_EQ(unlock.finish(), 0) << unlock.screen();
  EXPECT_EQ(unlock.screen().find(kTyped), std::string::npos);
  EXPECT_NE(unlock.screen().find("\r解密进度："), std::string::npos) << unlock.screen();
  EXPECT_EQ(snapshotTree(folder), original);
  EXPECT_TRUE(listed().empty());
}

TEST_F(CliTerminal, WithoutATerminalOrWithQuietThereIsNoProgressLine) {
  const std::string folder = data() + "/安静";
  makeSampleTree(folder);
  CliResult piped = run({"lock", folder});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find("加密进度"), std::string::npos) << piped.err;

  // --quiet at a terminal: the prompts, and errors only.
  PtySession quiet(cli(), {"unlock", "--quiet", folder + ".lcw"});
  ASSERT_TRUE(quiet.waitFor("请输入密码：")) << quiet.screen();
  quiet.type("错的\r");
  EXPECT_EQ(quiet.finish(), 3);
  EXPECT_NE(quiet.screen().find("不正确的密码！"), std::string::npos) << quiet.screen();
  EXPECT_EQ(quiet.screen().find("解密进度"), std::string::npos) << quiet.screen();

  PtySession done(cli(), {"-q", "unlock", folder + ".lcw"});
  ASSERT_TRUE(done.waitFor("请输入密码：")) << done.screen();
  done.type(std::string(kCliPassword) + "\r");
  EXPECT_EQ(done.finish(), 0);
  // Only the prompt, the newline of the typed line, and the path on standard output.
  EXPECT_EQ(done.screen(), "请输入密码：\r\n" + folder + "\r\n");
}

TEST_F(CliTerminal, CtrlCStopsALockAndAnUnlockWithEverythingAsItWas) {
  const std::string folder = data() + "/中断";
  makeSampleTree(folder);
  const TreeSnapshot original = snapshotTree(folder);

  // Before packing (step 1: the archive has just been created), while the container is sealed,
  // and once it is sealed but has no name yet, a stop leaves the folder as it was, and is
  // answered at once.
  for (const char* moment :
       {"QELVARIN_TEST_PAUSE_AT_STEP=1", "QELVARIN_TEST_PAUSE_AT=create:中断压密",
        "QELVARIN_TEST_PAUSE_AT=close:中断压密"}) {
    SCOPED_TRACE(moment);
    PtySession sealing(cli(), {"lock", folder}, {moment});
    ASSERT_TRUE(sealing.waitFor("请输入密码：")) << sealing.screen();
    sealing.type(std::string(kCliPassword) + "\r");
    ASSERT_TRUE(sealing.waitFor("请再次输入密码：")) << sealing.screen();
    sealing.type(std::string(kCliPassword) + "\r");
    ASSERT_TRUE(sealing.waitFor("paused")) << sealing.screen();
    sealing.type("\x03");
    ASSERT_TRUE(sealing.waitFor("正在停止…")) << sealing.screen();
    EXPECT_EQ(sealing.finish(), 130) << sealing.screen();
    EXPECT_NE(sealing.screen().find(texts::lockStopped(folder)), std::string::npos)
        << sealing.screen();
    EXPECT_EQ(dataNames(), std::vector<std::string>{"中断"});
    EXPECT_EQ(snapshotTree(folder), original);
    EXPECT_TRUE(listed().empty());
  }

  ASSERT_EQ(run({"lock", folder}).status, 0);
  const std::uintmax_t sealedSize = stdfs::file_size(folder + ".lcw");
  // Unlocking: step 1 is the unsealed archive being created; step 6 lies inside the extraction.
  for (const char* step : {"QELVARIN_TEST_PAUSE_AT_STEP=1", "QELVARIN_TEST_PAUSE_AT_STEP=6"}) {
    SCOPED_TRACE(step);
    PtySession unlock(cli(), {"unlock", folder + ".lcw"}, {step});
    ASSERT_TRUE(unlock.waitFor("请输入密码：")) << unlock.screen();
    unlock.type(std::string(kCliPassword) + "\r");
    ASSERT_TRUE(unlock.waitFor("paused")) << unlock.screen();
    unlock.type("\x03");
    EXPECT_EQ(unlock.finish(), 130) << unlock.screen();
    EXPECT_NE(unlock.screen().find(texts::unlockStopped(folder + ".lcw")), std::string::npos)
        << unlock.screen();
    EXPECT_EQ(dataNames(), std::vector<std::string>{"中断.lcw"});
    EXPECT_EQ(stdfs::file_size(folder + ".lcw"), sealedSize);
    EXPECT_EQ(listed(), std::vector<std::string>{folder});
  }
  ASSERT_EQ(run({"unlock", folder + ".lcw"}).status, 0);
  EXPECT_EQ(snapshotTree(folder), original);
}

TEST_F(CliTerminal, CtrlCAtThePromptEndsAtOnceAndGivesTheTerminalItsEchoBack) {
  const std::string folder = data() + "/提示";
  makeSampleTree(folder);
  PtySession lock(cli(), {"lock", folder});
  ASSERT_TRUE(lock.waitFor("请输入密码：")) << lock.screen();
  EXPECT_FALSE(lock.localFlags() & ECHO) << "the password would be shown";
  lock.type("半个");
  lock.type("\x03");
  EXPECT_EQ(lock.finish(), 130) << lock.screen();
  // A terminal left without echo would show nothing the user types afterwards.
  EXPECT_TRUE(lock.localFlags() & ECHO);
  EXPECT_EQ(lock.screen().find("半个"), std::string::npos);
  EXPECT_EQ(dataNames(), std::vector<std::string>{"提示"});
}

}  // namespace
}  // namespace qelvarin::test
