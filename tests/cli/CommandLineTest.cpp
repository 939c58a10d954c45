// The command line's parts that need no process: parsing, how statuses combine, and the progress
// line's text.
#include <gtest/gtest.h>

#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "cli/ProgressLine.h"

namespace qelvarin::cli {
namespace {

// Tables of inputs and exact expected results drive the parser, the ranking of exit statuses and
// the progress line's text. Parse rows are built by two helpers, one for accepted command lines
// and one for refused ones, and a single loop runs them and stops early on the refused. The
// ranking is checked over every pair of a list sorted from mildest to worst. The progress line is
// compared character for character, first without a width and then at the widths where a part
// drops out.
struct ParseCase {
  std::vector<std::string> arguments;
  std::optional<CommandKind> kind;  // nothing: a usage error
  std::vector<std::string> paths;
  // The number of a list entry counts from 1, so 0 is free to mean that none was given; "--listed
  // 0" is refused.
  int entry = 0;
  // -1 means no descriptor was named, and the parser refuses "-1" as a value, so the two cannot be
  // confused.
  int passwordFd = -1;
  bool quiet = false;
};

// The defaults are what a command holds when an option is absent, so a row spells out only what
// differs. They are positional: to set quiet, entry and passwordFd must be written too, as in 7,
// -1, true.
ParseCase ok(std::vector<std::string> arguments, CommandKind kind,
             std::vector<std::string> paths = {}, int entry = 0, int passwordFd = -1,
             bool quiet = false) {
  return {std::move(arguments), kind, std::move(paths), entry, passwordFd, quiet};
}
ParseCase bad(std::vector<std::string> arguments) {
  return {std::move(arguments), std::nullopt, {}, 0, -1, false};
}

TEST(CliCommandLine, ParsesEveryCommandAndRefusesMistakes) {
  using K = CommandKind;
  const std::vector<ParseCase> cases = {
      ok({"lock", "a", "b"}, K::Lock, {"a", "b"}),
      ok({"--password-fd", "3", "lock", "a"}, K::Lock, {"a"}, 0, 3),
      ok({"lock", "a", "--password-fd=4", "-q"}, K::Lock, {"a"}, 0, 4, true),
      ok({"lock", "--", "-dash", "--quiet"}, K::Lock, {"-dash", "--quiet"}),
      ok({"unlock", "x.lcw"}, K::Unlock, {"x.lcw"}),
      ok({"unlock", "--listed", "2"}, K::UnlockListed, {}, 2),
      ok({"unlock", "--listed=7", "--quiet"}, K::UnlockListed, {}, 7, -1, true),
      ok({"list"}, K::List),
      ok({"forget", "1"}, K::Forget, {}, 1),
      ok({"forget", "--all"}, K::ForgetAll),
      ok({"backup-password"}, K::BackupPassword),
      ok({"backup", "报表"}, K::Backup, {"报表"}),
      ok({"lock", "a", "--help"}, K::Help),
      ok({"--version"}, K::Version),
      // Mistakes.
      bad({}),
      bad({"lock"}),
      bad({"unlock"}),
      bad({"unlock", "--listed", "0"}),
      bad({"unlock", "--listed", "x"}),
      bad({"unlock", "--listed", "1", "a.lcw"}),
      bad({"unlock", "--listed"}),
      bad({"lock", "--listed", "1"}),
      bad({"forget"}),
      bad({"forget", "1", "--all"}),
      bad({"forget", "1", "2"}),
      bad({"list", "x"}),
      bad({"backup"}),
      bad({"backup", "a", "b"}),
      bad({"lock", "a", "--password", "pw"}),
      bad({"lock", "a", "-p", "pw"}),
      bad({"lock", "a", "--password-fd", "-1"}),
      bad({"lock", "a", "--password-fd", "three"}),
      bad({"lock", "a", "--password-fd"}),
      bad({"lock", "a", "--frobnicate"}),
      bad({"encrypt", "a"}),
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.arguments) joined += " " + a;
    SCOPED_TRACE(joined);
    std::string error;
    auto command = parseCommandLine(c.arguments, error);
    if (!c.kind) {
      EXPECT_FALSE(command.has_value());
      EXPECT_FALSE(error.empty());
      continue;
    }
    // A fatal check, because the lines below dereference the optional.
    ASSERT_TRUE(command.has_value()) << error;
    EXPECT_EQ(command->kind, *c.kind);
    EXPECT_EQ(command->paths, c.paths);
    EXPECT_EQ(command->entry, c.entry);
    EXPECT_EQ(command->passwordFd, c.passwordFd);
    EXPECT_EQ(command->quiet, c.quiet);
  }
}

TEST(CliExitStatusOfMessages, TheWorstOfSeveralOutcomesWins) {
  using S = ExitStatus;
  // Severity is the position in this list: Refused at 1 against Changed at 2 must give Changed.
  const std::vector<S> order = {S::Done,  S::Refused, S::Changed, S::WrongPassword,
                                S::Usage, S::Damaged, S::Failed,  S::Stopped};
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (std::size_t j = 0; j < order.size(); ++j) {
      // Each pair is met in both orders, so the result may not depend on which argument comes
      // first.
      EXPECT_EQ(worse(order[i], order[j]), order[std::max(i, j)]) << i << " " << j;
    }
  }
}

TEST(CliProgressLine, ShowsPercentBytesRateAndTimeLeft) {
  // A total of 0 leaves out the byte counts, and the percentage is padded to three places.
  EXPECT_EQ(ProgressLine::render("加密进度：", 5, 0, 0, 0), "加密进度：  5%");
  EXPECT_EQ(ProgressLine::render("加密进度：", 37, 1536, 3 << 20, 0),
            "加密进度： 37%  1.5 KiB / 3.0 MiB");
  // 512 MiB are left at 64 MiB/s, which makes 8 seconds.
  EXPECT_EQ(ProgressLine::render("解密进度：", 75, 512ull << 20, 1ull << 30, 64ull << 20),
            "解密进度： 75%  512.0 MiB / 1.0 GiB  64.0 MiB/s  剩余 0:08");
  EXPECT_EQ(ProgressLine::render("解密进度：", 100, 900, 900, 450),
            "解密进度：100%  900 B / 900 B  450 B/s");
  // 7,200,000 bytes are left at 1000 B/s: 7200 seconds, shown with hours.
  EXPECT_EQ(ProgressLine::render("加密进度：", 1, 1, 7200ull * 1000 + 1, 1000),
            "加密进度：  1%  1 B / 6.9 MiB  1000 B/s  剩余 2:00:00");
}

// At any width the line stays short of the last column (which would wrap it): the time left goes
// first, then the rate, then the bytes, and at last the label is cut between characters.
TEST(CliProgressLine, FitsTheTerminalWidth) {
  struct Case {
    int columns;
    std::string expected;
  };
  const std::string label = "解密进度：";  // 10 columns
  // The full line is 58 columns wide, 47 without the time left, 35 without the rate and 14 without
  // the bytes. Each form needs one column more than its width, hence the pairs 59/58, 48/47, 36/35
  // and 15/14. A width of 0 means no limit.
  const Case cases[] = {
      {0, "解密进度： 75%  512.0 MiB / 1.0 GiB  64.0 MiB/s  剩余 0:08"},
      {80, "解密进度： 75%  512.0 MiB / 1.0 GiB  64.0 MiB/s  剩余 0:08"},
      {59, "解密进度： 75%  512.0 MiB / 1.0 GiB  64.0 MiB/s  剩余 0:08"},
      {58, "解密进度： 75%  512.0 MiB / 1.0 GiB  64.0 MiB/s"},
      {48, "解密进度： 75%  512.0 MiB / 1.0 GiB  64.0 MiB/s"},
      {47, "解密进度： 75%  512.0 MiB / 1.0 GiB"},
      {36, "解密进度： 75%  512.0 MiB / 1.0 GiB"},
      {35, "解密进度： 75%"},
      {15, "解密进度： 75%"},
      {14, "解密进度： 75"},
      {10, "解密进度"},  // 9 columns: half of "：" does not fit
      {1, ""},
  };
  for (const Case& each : cases) {
    const std::string line =
        ProgressLine::render(label, 75, 512ull << 20, 1ull << 30, 64ull << 20, each.columns);
    EXPECT_EQ(line, each.expected) << each.columns;
    if (each.columns > 0) {
      EXPECT_LT(ProgressLine::displayWidth(line), each.columns) << line;
    }
  }
  // Three narrow characters, three wide ones of two columns and one digit: 3 + 6 + 1.
  EXPECT_EQ(ProgressLine::displayWidth("ab 解密：1"), 10);
}

}  // namespace
}  // namespace qelvarin::cli
