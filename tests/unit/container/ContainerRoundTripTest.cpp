/*
 * Seals archives into password-protected containers and opens them again, checking the result, the
 * messages shown, the recorded progress steps and the destination file. The first tests run the
 * real writer and reader through the fixture's seal and open. The crafted tests bypass the writer:
 * craft puts a hand-picked sequence of values into the layer under the password pw, and open must
 * then refuse it with the expected outcome or give the archive back. Messages and steps pile up in
 * the fixture's vectors, so a test that opens more than once must clear them before a check that
 * counts them.
 */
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
  // The size doubles as the seed, so a given size yields the same bytes on each run and a failure
  // can be repeated.
  const std::string archive = patternedBytes(size, static_cast<unsigned>(size));
  ASSERT_TRUE(seal(archive, password));
  EXPECT_TRUE(messages.shown.empty());
  // The hook appends steps in call order, so the comparison covers order and count too: a step
  // reported twice would fail it.
  EXPECT_EQ(writeSteps,
            (std::vector{ContainerWriteStep::MagicWritten, ContainerWriteStep::ArchiveRead,
                         ContainerWriteStep::ArchiveDigestWritten, ContainerWriteStep::Closed}));
  // One pass: each byte of the archive is read once as it is sealed.
  EXPECT_EQ(lastBytes, std::make_pair(std::uint64_t{size}, std::uint64_t{size}));

  // Sealing left the pair at {size, size}, exactly what the check after reading expects. Without
  // the reset, a reader that reported no bytes would pass on the writer's numbers.
  lastBytes = {0, 0};
  EXPECT_EQ(open(password), ContainerReadResult::Ok);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(readSteps, test::kAllReadSteps);
  EXPECT_EQ(fileBytes(destinationPath()), archive);
  // The archive's length is known before its first byte, from the container's size alone.
  if (size > 0) {
    EXPECT_EQ(lastBytes, std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
  }
  // The archive file is only read; the container stays for the caller to delete.
  EXPECT_EQ(fileBytes(archivePath()), archive);
  EXPECT_TRUE(fs::exists(containerPath()));
}

// Ten sizes times two passwords make 20 cases. The sizes sit on and one byte to either side of
// 65536 and of kArchivePieceBytes, where splitting errors show; the last, 3145745 bytes, is a
// multiple of neither 65536 nor 1024. The second password has non-ASCII characters and a space.
INSTANTIATE_TEST_SUITE_P(
    SizesAndPasswords, ContainerRoundTrip,
    testing::Combine(testing::Values(0, 1, 65535, 65536, 65537, kArchivePieceBytes - 1,
                                     kArchivePieceBytes, kArchivePieceBytes + 1,
                                     2 * kArchivePieceBytes, 3 * 1024 * 1024 + 17),
                     testing::Values("secret", "报表 密码")));

TEST_F(ContainerFixture, WrongPasswordNeverYieldsAnArchive) {
  ASSERT_TRUE(seal("PK archive", "报表密码"));
  // The near misses matter most: an empty password, a prefix of the right one, and the right one
  // with a trailing space, which shows that the password is not trimmed before it is compared.
  for (const char* wrong : {"", "报表", "报表密码 ", "secret"}) {
    SCOPED_TRACE(wrong);
    // expectRefused wants exactly one message and an exact list of steps, so the leftovers of the
    // previous attempt would fail the second round.
    messages.shown.clear();
    readSteps.clear();
    // A wrong password must stop the reader after its third step, PasswordDigestRead, and before a
    // destination file exists.
    expectRefused(open(wrong), ContainerReadResult::WrongPassword);
  }
  // The container itself is untouched by failed attempts.
  messages.shown.clear();
  EXPECT_EQ(open("报表密码"), ContainerReadResult::Ok);
}

TEST_F(ContainerFixture, ReaderLeavesAReadOnlyContainerReadOnlyWhateverTheOutcome) {
  ASSERT_TRUE(seal("PK archive", "pw"));
  // Set after sealing, so that only the reader meets the read-only file. The later checks compare
  // the whole attribute value, so losing either of the two bits, or gaining another, fails the
  // test.
  ASSERT_TRUE(setFileAttributes(containerPath(), kAttrReadOnly | kAttrArchive));
  expectRefused(open("wrong"), ContainerReadResult::WrongPassword);
  EXPECT_EQ(fileAttributes(containerPath()), kAttrReadOnly | kAttrArchive);
  messages.shown.clear();
  EXPECT_EQ(open("pw"), ContainerReadResult::Ok);
  EXPECT_EQ(fileAttributes(containerPath()), kAttrReadOnly | kAttrArchive);
}

TEST_F(ContainerFixture, ContainerHoldsNoPlaintext) {
  // The marker is 32 bytes long and goes in twice, so a stretch of archive left unencrypted would
  // be easy to find.
  const std::string marker = "MARKER-in-the-archive-0123456789";
  const std::string password = "报表Secret密码";
  ASSERT_TRUE(seal("PK\x03\x04" + marker + marker, password));
  const std::string sealed = fileBytes(containerPath());
  // The password is searched for as UTF-8 and as GB18030, because its Chinese characters have
  // different bytes in each. Its ASCII part, Secret, is the same in both and would betray a
  // partial leak. The two digests are stored as values inside the container, so they must be
  // encrypted as well.
  for (const std::string& secret :
       {marker, password, toGb18030(password), std::string("Secret"),
        std::string(passwordDigest(password).view()), md5Hex("PK\x03\x04" + marker + marker)}) {
    EXPECT_EQ(sealed.find(secret), std::string::npos) << secret;
  }
}

// Values sealed by the layer under the right password, in sequences that the writer never
// produces: the reader's own checks must catch each.
struct CraftedCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its instantiation.
  const char* name;
  // Gets the layer and the number of a file that craft has already opened; craft closes it
  // afterwards, so the function must only write values.
  std::function<void(EncryptedFileLayer&, int)> write;
  ContainerReadResult expected;
};

class CraftedContainers : public ContainerFixture,
                          public testing::WithParamInterface<CraftedCase> {};

TEST_P(CraftedContainers, AreRefusedWithTheirMessage) {
  // The layer password is the right one in these cases, so a refusal comes from the values inside
  // and not from opening the layer.
  craft("pw", GetParam().write);
  expectRefused(open("pw"), GetParam().expected);
}

// Objects at namespace scope in one source file are initialised from top to bottom, so kArchive
// must stay above kArchiveDigest, which is computed from it.
const std::string kArchive = "PK archive bytes";
const std::string kPw(passwordDigest("pw").view());
const std::string kArchiveDigest = md5Hex(kArchive);

INSTANTIATE_TEST_SUITE_P(
    Sequences, CraftedContainers,
    testing::Values(CraftedCase{"OtherFirstInteger",
                                [](EncryptedFileLayer& l, int f) {
                                  // Only the leading integer is off; the digests and the archive
                                  // are valid, so nothing else can explain the refusal.
                                  l.writeInteger(f, kContainerMagic + 2);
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
                                  // A well-formed digest of other content: the reader has to
                                  // compute the archive's digest and compare, not just check the
                                  // text's shape.
                                  l.writeText(f, md5Hex("an older archive"));
                                  l.writeByteString(f, kArchive);
                                },
                                ContainerReadResult::Tampered},
                    CraftedCase{"UppercaseArchiveDigest",
                                [](EncryptedFileLayer& l, int f) {
                                  std::string upper = kArchiveDigest;
                                  // The same digest in upper-case hex must not match, so the
                                  // comparison is on exact text. The characters are ASCII hex
                                  // digits, so toupper never gets a negative value.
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
                                  // The layer opens with pw, yet the digest stored inside belongs
                                  // to another password. The outcome is WrongPassword although the
                                  // layer accepted the password.
                                  l.writeText(f, passwordDigest("other"));
                                  l.writeText(f, kArchiveDigest);
                                  l.writeByteString(f, kArchive);
                                },
                                ContainerReadResult::WrongPassword},
                    CraftedCase{"ShortDigestText",
                                [](EncryptedFileLayer& l, int f) {
                                  l.writeInteger(f, kContainerMagic);
                                  // One character short of the 32 of a whole digest. The outcome
                                  // is Tampered and not WrongPassword, and for Tampered
                                  // stepsBefore expects the full list of five steps, even though
                                  // the fault lies in the password digest.
                                  l.writeText(f, kPw.substr(0, 31));
                                },
                                ContainerReadResult::Tampered},
                    CraftedCase{"ArchiveMissing",
                                [](EncryptedFileLayer& l, int f) {
                                  l.writeInteger(f, kContainerMagic);
                                  l.writeText(f, kPw);
                                  // The file ends where the archive should start, so the digest
                                  // has nothing to vouch for.
                                  l.writeText(f, kArchiveDigest);
                                },
                                ContainerReadResult::Tampered},
                    CraftedCase{"ValueAfterTheArchive",
                                [](EncryptedFileLayer& l, int f) {
                                  l.writeInteger(f, kContainerMagic);
                                  l.writeText(f, kPw);
                                  l.writeText(f, kArchiveDigest);
                                  l.writeByteString(f, kArchive);
                                  // Everything up to here is a valid container, so the reader must
                                  // also check that nothing follows the archive.
                                  l.writeInteger(f, 0);
                                },
                                ContainerReadResult::Tampered}),
    [](const testing::TestParamInfo<CraftedCase>& info) { return info.param.name; });

// The archive in pieces, its digest after it: each piece but the last whole, then an empty one.
void writePieced(EncryptedFileLayer& l, int f, const std::vector<std::string>& pieces,
                 const std::string& digest) {
  l.writeInteger(f, kPiecedContainerMagic);
  l.writeText(f, kPw);
  // The pieces go out just as given, so a caller that wants a well-formed archive must itself put
  // the empty piece at the end of the list.
  for (const std::string& piece : pieces) l.writeByteString(f, piece);
  l.writeText(f, digest);
}

// Exactly one full piece: the largest allowed, and the only size allowed before another non-empty
// piece.
const std::string kWhole = test::patternedBytes(kArchivePieceBytes);

// A second instantiation of the same test; its own prefix keeps its names apart from those of the
// first.
INSTANTIATE_TEST_SUITE_P(
    Pieces, CraftedContainers,
    testing::Values(
        CraftedCase{"ShortPieceBeforeTheLast",
                    [](EncryptedFileLayer& l, int f) {
                      // kArchive has 16 bytes, far less than a whole piece, yet more data follows
                      // it. The digest is right for the joined 32 bytes, so only the rule on piece
                      // sizes can refuse this.
                      writePieced(l, f, {kArchive, kArchive, ""}, md5Hex(kArchive + kArchive));
                    },
                    ContainerReadResult::Tampered},
        CraftedCase{"PieceLargerThanAPiece",
                    [](EncryptedFileLayer& l, int f) {
                      // One byte over the limit, with a matching digest and the closing empty
                      // piece in place, so the size alone must be caught.
                      writePieced(l, f, {kWhole + "x", ""}, md5Hex(kWhole + "x"));
                    },
                    ContainerReadResult::Tampered},
        CraftedCase{
            "NoEmptyPieceAfterTheLast",
            [](EncryptedFileLayer& l, int f) { writePieced(l, f, {kArchive}, md5Hex(kArchive)); },
            ContainerReadResult::Tampered},
        CraftedCase{
            "NoEmptyPieceAfterWholeOnes",
            [](EncryptedFileLayer& l, int f) { writePieced(l, f, {kWhole}, md5Hex(kWhole)); },
            ContainerReadResult::Tampered},
        CraftedCase{"DigestBeforeTheArchive",
                    [](EncryptedFileLayer& l, int f) {
                      l.writeInteger(f, kPiecedContainerMagic);
                      l.writeText(f, kPw);
                      // Follows the pieced magic with the other layout's order, so the reader
                      // meets a text where the first piece should be.
                      l.writeText(f, kArchiveDigest);
                      l.writeByteString(f, kArchive);
                      l.writeByteString(f, "");
                    },
                    ContainerReadResult::Tampered},
        CraftedCase{"StaleDigestAfterTheArchive",
                    [](EncryptedFileLayer& l, int f) {
                      writePieced(l, f, {kArchive, ""}, md5Hex("an older archive"));
                    },
                    ContainerReadResult::Tampered},
        CraftedCase{"NoDigestAfterTheArchive",
                    [](EncryptedFileLayer& l, int f) {
                      l.writeInteger(f, kPiecedContainerMagic);
                      l.writeText(f, kPw);
                      // The archive is complete and properly closed by its empty piece, but the
                      // file ends without a digest to check it against.
                      l.writeByteString(f, kArchive);
                      l.writeByteString(f, "");
                    },
                    ContainerReadResult::Tampered},
        CraftedCase{"ValueAfterTheDigest",
                    [](EncryptedFileLayer& l, int f) {
                      writePieced(l, f, {kArchive, ""}, kArchiveDigest);
                      // Even an empty byte string after the digest counts as a surplus value.
                      l.writeByteString(f, "");
                    },
                    ContainerReadResult::Tampered},
        CraftedCase{"PiecedWithAnotherPassword",
                    [](EncryptedFileLayer& l, int f) {
                      l.writeInteger(f, kPiecedContainerMagic);
                      // The archive and its digest are sound, so the password digest must decide,
                      // before the archive is reached.
                      l.writeText(f, passwordDigest("other"));
                      l.writeByteString(f, kArchive);
                      l.writeByteString(f, "");
                      l.writeText(f, kArchiveDigest);
                    },
                    ContainerReadResult::WrongPassword}),
    [](const testing::TestParamInfo<CraftedCase>& info) { return info.param.name; });

// Both layouts a container may have, as a writer of each made them, give their archive back.
TEST_F(ContainerFixture, BothLayoutsGiveTheirArchiveBack) {
  // One whole piece plus 16 bytes, so the pieced layout needs two pieces, while the digest-first
  // layout holds more than kArchivePieceBytes in a single byte string.
  const std::string archive = kWhole + kArchive;
  const std::string digest = md5Hex(archive);
  using Layout = std::function<void(EncryptedFileLayer&, int)>;
  for (const auto& [name, layout] : std::vector<std::pair<const char*, Layout>>{
           {"digest first, one byte string",
            [&](EncryptedFileLayer&l, int f) {
              l.writeInteger(f, kContainerMagic);
              l.writeText(f, kPw);
              l.writeText(f, digest);
              l.writeByteString(f, archive);
            }},
           {"in pieces, digest after",
            [&](EncryptedFileLayer&l, int f) {
              writePieced(l, f, {kWhole, kArchive, ""}, digest);
            }},
           {"in pieces, empty archive",
            [&](EncryptedFileLayer&l, int f) { writePieced(l, f, {""}, md5Hex("")); }},
       }) {
    SCOPED_TRACE(name);
    fs::removeFile(containerPath());
    // Without this, the archive left by the previous layout could satisfy the comparison below
    // even if this round wrote nothing.
    fs::removeFile(destinationPath());
    craft("pw", layout);
    readSteps.clear();
    EXPECT_EQ(open("pw"), ContainerReadResult::Ok);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(readSteps, test::kAllReadSteps);
    // The layout's name selects the expected content: a name containing the word empty expects no
    // bytes, so a new entry must use that word only for an empty archive.
    const std::string expected =
        std::string(name).find("empty") != std::string::npos ? "" : archive;
    EXPECT_EQ(fileBytes(destinationPath()), expected);
  }
}

}  // namespace
}  // namespace qelvarin
