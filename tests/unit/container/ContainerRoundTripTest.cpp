#include <tuple>

#include "container/Digest.h"
#include "container/Gb18030.h"
#include "platform/FileAttributes.h"
#include "tests/unit/container/ContainerFixture.h"

namespace qelvarin {
namespace {

using test::ContainerFixture;
using test::fileBytes;
using test::patternedBytes;

class ContainerRoundTrip
    : public ContainerFixture,
      public testing::WithParamInterface<std::tuple<std::size_t, const char*>> {};

TEST_P(ContainerRoundTrip, YieldsExactlyTheArchiveThatWasSealed) {
  const auto [size, password] = GetParam();
  const std::string archive = patternedBytes(size, static_cast<unsigned>(size));
  ASSERT_TRUE(seal(archive, password));
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(writeSteps,
            (std::vector{ContainerWriteStep::MagicWritten, ContainerWriteStep::ArchiveRead,
                         ContainerWriteStep::ArchiveDigestWritten, ContainerWriteStep::Closed}));
  EXPECT_EQ(lastBytes, std::make_pair(2 * size, 2 * size));

  lastBytes = {0, 0};
  EXPECT_EQ(open(password), ContainerReadResult::Ok);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(readSteps, test::kAllReadSteps);
  EXPECT_EQ(fileBytes(destinationPath()), archive);
  if (size > 0) {
    EXPECT_EQ(lastBytes, std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
  }
  // The archive file is only read; the container stays for the caller to delete.
  EXPECT_EQ(fileBytes(archivePath()), archive);
  EXPECT_TRUE(fs::exists(containerPath()));
}

INSTANTIATE_TEST_SUITE_P(SizesAndPasswords, ContainerRoundTrip,
                         testing::Combine(testing::Values(0, 1, 65535, 65536, 65537,
                                                          3 * 1024 * 1024 + 17),
                                          testing::Values("secret", "报表 密码")));

TEST_F(ContainerFixture, WrongPasswordNeverYieldsAnArchive) {
  ASSERT_TRUE(seal("PK archive", "报表密码"));
  for (const char* wrong : {"", "报表", "报表密码 ", "secret"}) {
    SCOPED_TRACE(wrong);
    messages.shown.clear();
    readSteps.clear();
    expectRefused(open(wrong), ContainerReadResult::WrongPassword);
  }
  // The container itself is untouched by failed attempts.
  messages.shown.clear();
  EXPECT_EQ(open("报表密码"), ContainerReadResult::Ok);
}

TEST_F(ContainerFixture, ReaderLeavesAReadOnlyContainerReadOnlyWhateverTheOutcome) {
  ASSERT_TRUE(seal("PK archive", "pw"));
  ASSERT_TRUE(setFileAttributes(containerPath(), kAttrReadOnly | kAttrArchive));
  expectRefused(open("wrong"), ContainerReadResult::WrongPassword);
  EXPECT_EQ(fileAttributes(containerPath()), kAttrReadOnly | kAttrArchive);
  messages.shown.clear();
  EXPECT_EQ(open("pw"), ContainerReadResult::Ok);
  EXPECT_EQ(fileAttributes(containerPath()), kAttrReadOnly | kAttrArchive);
}

TEST_F(ContainerFixture, ContainerHoldsNoPlaintext) {
  const std::string marker = "MARKER-in-the-archive-0123456789";
  const std::string password = "报表Secret密码";
  ASSERT_TRUE(seal("PK\x03\x04" + marker + marker, password));
  const std::string sealed = fileBytes(containerPath());
  for (const std::string& secret :
       {marker, password, toGb18030(password), std::string("Secret"),
        std::string(passwordDigest(password).view()), md5Hex("PK\x03\x04" + marker + marker)}) {
    EXPECT_EQ(sealed.find(secret), std::string::npos) << secret;
  }
}

// Values sealed by the layer under the right password, in sequences that the writer never
// produces: the reader's own checks must catch each.
struct CraftedCase {
  const char* name;
  std::function<void(EncryptedFileLayer&, int)> write;
  ContainerReadResult expected;
};

class CraftedContainers : public ContainerFixture,
                          public testing::WithParamInterface<CraftedCase> {};

TEST_P(CraftedContainers, AreRefusedWithTheirMessage) {
  craft("pw", GetParam().write);
  expectRefused(open("pw"), GetParam().expected);
}

const std::string kArchive = "PK archive bytes";
const std::string kPw(passwordDigest("pw").view());
const std::string kArchiveDigest = md5Hex(kArchive);

INSTANTIATE_TEST_SUITE_P(
    Sequences, CraftedContainers,
    testing::Values(CraftedCase{"OtherFirstInteger",
                                [](EncryptedFileLayer& l, int f) {
                                  l.writeInteger(f, kContainerMagic + 1);
                                  l.writeText(f, kPw);
                                  l.writeText(f, kArchiveDigest);
                                  l.writeByteString(f, kArchive);
                                },
                                ContainerReadResult::NotContainer},
                    CraftedCase{"FirstValueIsText",
                                [](EncryptedFileLayer& l, int f) { l.writeText(f, "0000"); },
                                ContainerReadResult::NotContainer},
                    CraftedCase{"NothingInside", [](EncryptedFileLayer&, int) {},
                                ContainerReadResult::NotContainer},
                    CraftedCase{"StaleArchiveDigest",
                                [](EncryptedFileLayer& l, int f) {
                                  l.writeInteger(f, kContainerMagic);
                                  l.writeText(f, kPw);
                                  l.writeText(f, md5Hex("an older archive"));
                                  l.writeByteString(f, kArchive);
                                },
                                ContainerReadResult::Tampered},
                    CraftedCase{"UppercaseArchiveDigest",
                                [](EncryptedFileLayer& l, int f) {
                                  std::string upper = kArchiveDigest;
                                  for (char& c : upper) c = static_cast<char>(std::toupper(c));
                                  l.writeInteger(f, kContainerMagic);
                                  l.writeText(f, kPw);
                                  l.writeText(f, upper);
                                  l.writeByteString(f, kArchive);
                                },
                                ContainerReadResult::Tampered},
                    CraftedCase{"PasswordDigestOfAnotherPassword",
                                [](EncryptedFileLayer& l, int f) {
                                  l.writeInteger(f, kContainerMagic);
                                  l.writeText(f, passwordDigest("other"));
                                  l.writeText(f, kArchiveDigest);
                                  l.writeByteString(f, kArchive);
                                },
                                ContainerReadResult::WrongPassword},
                    CraftedCase{"ShortDigestText",
                                [](EncryptedFileLayer& l, int f) {
                                  l.writeInteger(f, kContainerMagic);
                                  l.writeText(f, kPw.substr(0, 31));
                                },
                                ContainerReadResult::Tampered},
                    CraftedCase{"ArchiveMissing",
                                [](EncryptedFileLayer& l, int f) {
                                  l.writeInteger(f, kContainerMagic);
                                  l.writeText(f, kPw);
                                  l.writeText(f, kArchiveDigest);
                                },
                                ContainerReadResult::Tampered},
                    CraftedCase{"ValueAfterTheArchive",
                                [](EncryptedFileLayer& l, int f) {
                                  l.writeInteger(f, kContainerMagic);
                                  l.writeText(f, kPw);
                                  l.writeText(f, kArchiveDigest);
                                  l.writeByteString(f, kArchive);
                                  l.writeInteger(f, 0);
                                },
                                ContainerReadResult::Tampered}),
    [](const testing::TestParamInfo<CraftedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qelvarin
