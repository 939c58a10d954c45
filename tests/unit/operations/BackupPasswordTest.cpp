#include "platform/BackupPassword.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "BackupTestSupport.h"
#include "tests/support/TempDir.h"

namespace qelvarin {
namespace {

using test::cheapVerifier;
using test::ScopedHome;
using test::TempDir;
using test::writeBytes;

TEST(BackupPasswordFile, FollowsXdgConfigHomeAndFallsBackToHome) {
  TempDir dir;
  {
    ScopedHome env(dir / "home", dir / "config");
    EXPECT_EQ(backupPasswordFile(), dir / "config/Qelvarin/backup-password");
  }
  {
    ScopedHome env(dir / "home", std::nullopt);
    EXPECT_EQ(backupPasswordFile(), dir / "home/.config/Qelvarin/backup-password");
  }
  {
    // A relative XDG_CONFIG_HOME is not a place to look in.
    ScopedHome env(dir / "home", std::string("relative/config"));
    EXPECT_EQ(backupPasswordFile(), dir / "home/.config/Qelvarin/backup-password");
  }
}

class BackupPasswordCheckTest : public ::testing::Test {
 protected:
  void store(const std::string& content) { writeBytes(file_, content); }

  TempDir dir_;
  ScopedHome env_{dir_ / "home", dir_ / "config"};
  std::string file_ = dir_ / "config/Qelvarin/backup-password";
};

TEST_F(BackupPasswordCheckTest, StoredVerifierTellsTheRightPasswordFromOthers) {
  store(cheapVerifier("备份口令 Ab1") + "\n");  // a trailing newline, as an editor leaves it
  EXPECT_EQ(checkBackupPassword("备份口令 Ab1"), BackupPasswordCheck::Matches);
  for (const char* other : {"备份口令 ab1", "备份口令 Ab", "备份口令 Ab1 ", "x"}) {
    EXPECT_EQ(checkBackupPassword(other), BackupPasswordCheck::Differs) << other;
  }
}

TEST_F(BackupPasswordCheckTest, NoStoredPasswordWithoutTheFile) {
  EXPECT_EQ(checkBackupPassword("secret"), BackupPasswordCheck::NotStored);
  // Nor when the file's place is taken by a directory, or by a FIFO that nobody writes to (which
  // must not hang the window).
  std::filesystem::create_directories(file_);
  EXPECT_EQ(checkBackupPassword("secret"), BackupPasswordCheck::NotStored);
  std::filesystem::remove(file_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(checkBackupPassword("secret"), BackupPasswordCheck::NotStored);
}

// Contents that are not a usable verifier count as "no password stored"; none of them may make
// the check allocate what the verifier asks for.
TEST_F(BackupPasswordCheckTest, UnusableVerifiersCountAsNoPasswordStored) {
  const std::string good = cheapVerifier("secret");
  ASSERT_EQ(good.rfind("$argon2id$v=19$m=8,t=1,p=1$", 0), 0u) << good;
  auto withParameters = [&](const std::string& parameters) {
    std::string verifier = good;
    return verifier.replace(15, std::string("m=8,t=1,p=1").size(), parameters);
  };
  const struct {
    const char* label;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"the password in clear", "secret"},
      {"an Argon2i verifier", "$argon2i" + good.substr(9)},
      {"memory above the cap (4 GiB)", withParameters("m=4194304,t=1,p=1")},
      {"passes above the cap", withParameters("m=8,t=1000000,p=1")},
      {"more than one lane", withParameters("m=8,t=1,p=4")},
      {"a parameter missing", withParameters("m=8,t=1")},
      {"a number that overflows", withParameters("m=99999999999999999999999,t=1,p=1")},
      {"two verifiers", good + "\n" + good},
      {"longer than a verifier can be", good + std::string(200, 'A')},
  };
  for (const auto& c : cases) {
    store(c.content);
    EXPECT_EQ(checkBackupPassword("secret"), BackupPasswordCheck::NotStored) << c.label;
  }
}

}  // namespace
}  // namespace qelvarin
