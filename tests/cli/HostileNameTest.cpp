// Names come from folders and containers that may be anyone's: whatever the command line prints
// to a terminal shows their control characters as escapes, so that a name can neither command
// the terminal nor reorder what it shows; --null keeps them byte for byte for scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/TerminalText.h"
#include "operations/OperationTexts.h"
#include "support/CliFixture.h"
#include "support/PtySession.h"

namespace qelvarin::test {
namespace {

namespace stdfs = std::filesystem;
using cli::TerminalText;

TEST(TerminalText, EscapesEveryControlAndStrayByteAndNothingElse) {
  struct Case {
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {"报表 notes.txt", "报表 notes.txt"},
      {"a\\b", "a\\b"},  // a backslash is an ordinary character
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\nbreak\ttab\rreturn", "line\\x0abreak\\x09tab\\x0dreturn"},
      {"del\x7f", "del\\x7f"},
      // C1 controls as characters: CSI, NEL and the first and last of them.
      {"\xc2\x9b"
       "31m \xc2\x85 \xc2\x80 \xc2\x9f",
       "\\u009b31m \\u0085 \\u0080 \\u009f"},
      // U+00A0, the first character after them, is shown.
      {"\xc2\xa0", "\xc2\xa0"},
      // Every bidirectional control, and characters just beside their ranges.
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", "\\u061c\\u200e\\u200f"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"txt\xe2\x80\xae"
       "exe.doc",
       "txt\\u202eexe.doc"},
      // Bytes that are no UTF-8: a lone C1 byte, Latin-1, GBK, an overlong ESC, a surrogate, a
      // cut sequence, beyond U+10FFFF.
      {"\x9b"
       "2J",
       "\\x9b2J"},
      {"caf\xe9.txt", "caf\\xe9.txt"},
      {"\xb1\xa8\xb1\xed", "\\xb1\\xa8\\xb1\\xed"},
      {"\xc0\x9b", "\\xc0\\x9b"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"end\xe4\xb8", "end\\xe4\\xb8"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      // 4-byte characters are shown.
      {"\xf0\x9f\x93\x81 \xf0\xa0\x80\x80", "\xf0\x9f\x93\x81 \xf0\xa0\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(TerminalText::escaped(c.text), c.shown);
  }
}

// Whether text holds anything a terminal acts on, besides the line ends and the progress line's
// own "\r" and "\x1b[K".
bool holdsRawControl(std::string text) {
  for (std::size_t at; (at = text.find("\x1b[K")) != std::string::npos;) text.erase(at, 3);
  std::erase(text, '\n');
  std::erase(text, '\r');
  // What is left must be well-formed UTF-8 without any control: escaping it changes nothing.
  return TerminalText::escaped(text) != text;
}

// One name of each kind of control, as a folder's name and as names inside it.
const std::vector<std::string>& hostileNames() {
  static const std::vector<std::string> names = {
      "title\x1b]0;owned\x07\x1b[2J",
      "csi\xc2\x9b"
      "31m-nel\xc2\x85",
      "bidi-\xe2\x80\xae"
      "fdp.exe-\xe2\x81\xa6",
      "del\x7f-tab\t-line\n",
      "bytes-\x9b\xe9\xb1",
  };
  return names;
}

// The name of the entries inside the folder named `name`: the same, but a name that is not
// UTF-8 cannot be packed yet, and only the folder's own name may be anything.
std::string innerName(const std::string& name) {
  return name.find("bytes-") == 0 ? std::string("plain\x1b[2J") : name;
}

class CliHostileNames : public CliFixture {};

TEST_F(CliHostileNames, LockUnlockListAndContentsShowEveryControlEscaped) {
  for (const std::string& name : hostileNames()) {
    SCOPED_TRACE(TerminalText::escaped(name));
    const std::string folder = data() + "/" + name;
    const std::string inside = innerName(name) + "/" + innerName(name);
    stdfs::create_directories(folder + "/" + innerName(name));
    std::ofstream(folder + "/" + inside) << "inside";

    CliResult locked = run({"lock", folder});
    ASSERT_EQ(locked.status, 0) << locked.err;
    EXPECT_FALSE(holdsRawControl(locked.err)) << locked.err;
    EXPECT_NE(locked.err.find(TerminalText::escaped(texts::lockSucceeded(folder))),
              std::string::npos)
        << locked.err;

    CliResult list = run({"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "1\t" + TerminalText::escaped(folder) + "\n");
    EXPECT_EQ(run({"list", "--null"}).out, "1\t" + folder + '\0');

    CliResult contents = run({"contents", folder + ".lcw"});
    ASSERT_EQ(contents.status, 0) << contents.err;
    EXPECT_FALSE(holdsRawControl(contents.out)) << contents.out;
    EXPECT_EQ(std::count(contents.out.begin(), contents.out.end(), '\n'), 2) << contents.out;
    EXPECT_NE(contents.out.find(" " + TerminalText::escaped(inside) + "\n"), std::string::npos)
        << contents.out;
    CliResult nulls = run({"contents", "--null", folder + ".lcw"});
    EXPECT_NE(nulls.out.find("\t" + inside + '\0'), std::string::npos);

    CliResult checked = run({"check", folder + ".lcw"});
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_FALSE(holdsRawControl(checked.out + checked.err)) << checked.out;

    CliResult unlocked = run({"unlock", folder + ".lcw"});
    ASSERT_EQ(unlocked.status, 0) << unlocked.err;
    EXPECT_FALSE(holdsRawControl(unlocked.err)) << unlocked.err;
    EXPECT_EQ(unlocked.out, TerminalText::escaped(folder) + "\n");
    EXPECT_TRUE(stdfs::is_regular_file(folder + "/" + inside));

    // For scripts: the restored folder byte for byte.
    ASSERT_EQ(run({"lock", folder}).status, 0);
    EXPECT_EQ(run({"unlock", "--null", folder + ".lcw"}).out, folder + '\0');
    stdfs::remove_all(folder);
  }
}

TEST_F(CliHostileNames, TheChangedMeanwhileMessageAndUsageErrorsShowEscapes) {
  // A first lock writes the program's icon (a rename): the container's is then the first.
  stdfs::create_directories(data() + "/first");
  ASSERT_EQ(run({"lock", data() + "/first"}).status, 0);
  for (const std::string& name : hostileNames()) {
    SCOPED_TRACE(TerminalText::escaped(name));
    const std::string folder = data() + "/" + name;
    stdfs::create_directories(folder);
    std::ofstream(folder + "/a.txt") << "a";
    // Another program adds an entry once the container is finished: the lock is undone.
    CliResult changed = run({"lock", folder}, kCliPassword,
                            {"QELVARIN_TEST_MKDIR_AT=rename:" + folder + "/" + innerName(name)});
    ASSERT_EQ(changed.status, 6) << changed.err;
    EXPECT_FALSE(holdsRawControl(changed.err)) << changed.err;
    EXPECT_NE(changed.err.find(TerminalText::escaped(folder)), std::string::npos) << changed.err;
    EXPECT_TRUE(stdfs::is_directory(folder + "/" + innerName(name)));

    CliResult usage = run({"--" + name});
    EXPECT_EQ(usage.status, 2);
    EXPECT_FALSE(holdsRawControl(usage.err)) << usage.err;
    stdfs::remove_all(folder);
  }
}

TEST_F(CliHostileNames, AtATerminalTheProgressAndMessagesCarryNoRawControl) {
  const std::string name = hostileNames()[0] + hostileNames()[2];
  const std::string folder = data() + "/" + name;
  stdfs::create_directories(folder);
  std::ofstream(folder + "/" + name) << std::string(1 << 20, 'x');
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"lock", folder}, {"unlock", folder + ".lcw"}}) {
    PtySession session(cli(), arguments);
    ASSERT_TRUE(session.waitFor("请输入密码：")) << session.screen();
    session.type(std::string(kCliPassword) + "\r");
    if (arguments[0] == "lock") {
      ASSERT_TRUE(session.waitFor("请再次输入密码：")) << session.screen();
      session.type(std::string(kCliPassword) + "\r");
    }
    EXPECT_EQ(session.finish(), 0) << session.screen();
    EXPECT_NE(session.screen().find("进度："), std::string::npos) << session.screen();
    EXPECT_FALSE(holdsRawControl(session.screen())) << session.screen();
  }
  EXPECT_TRUE(stdfs::is_regular_file(folder + "/" + name));
}

}  // namespace
}  // namespace qelvarin::test
