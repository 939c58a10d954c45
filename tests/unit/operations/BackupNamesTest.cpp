#include "operations/BackupNames.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qelvarin {
namespace {

struct NamesCase {
  const char* label;
  const char* backup;
  const char* companion;
  const char* output;
};

std::ostream& operator<<(std::ostream& out, const NamesCase& c) {
  return out << c.backup;
}

class BackupNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(BackupNamesTest, CompanionAndOutputBesideTheBackup) {
  const NamesCase& c = GetParam();
  BackupNames names = backupNames(c.backup);
  EXPECT_EQ(names.companion, c.companion);
  EXPECT_EQ(names.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BackupNamesTest,
    ::testing::Values(
        // The 14 dropped bytes are 已加密备份 (two bytes each) and ".edb".
        NamesCase{"chinese", "/d/bak/报表已加密备份.edb", "/d/bak/报表已加密备份.edt",
                  "/d/bak/报表(已打开备份)"},
        NamesCase{"ascii", "/d/bak/quarterly-report.edb", "/d/bak/quarterly-report.edt",
                  "/d/bak/quarte(已打开备份)"},
        // Exactly 14 bytes: the whole name goes, the file stays in its directory.
        NamesCase{"exactly14", "/d/已加密备份.edb", "/d/已加密备份.edt", "/d/(已打开备份)"},
        // Shorter than 14 bytes: the cut would reach into the directory ("/d/b" + ...).
        NamesCase{"short", "/d/bak/a.edb", "/d/bak/a.edt", "/d/bak/a.edb(已打开备份)"},
        NamesCase{"shortChinese", "/数据/备份.edb", "/数据/备份.edt", "/数据/备份.edb(已打开备份)"},
        // A character that straddles the cut is dropped whole, never split.
        NamesCase{"outputStraddles", "/d/x备份已加密备份.ed", "/d/x备份已加密备份edt",
                  "/d/x备(已打开备份)"},
        NamesCase{"companionStraddles", "/d/报表备份文件", "/d/报表备份edt",
                  "/d/报表备份文件(已打开备份)"},
        // No room for a companion name inside the directory; a name ending in "edt" would name
        // the backup itself.
        NamesCase{"twoBytes", "/d/ab", "", "/d/ab(已打开备份)"},
        NamesCase{"endsInEdt", "/d/x.edt", "", "/d/x.edt(已打开备份)"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qelvarin
