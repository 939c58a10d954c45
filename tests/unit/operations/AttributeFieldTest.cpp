// The attributes' extra field: other ZIP tools read an archive that carries it, and a crafted field
// (truncated, oversized, naming what must never be restored, an ACL that is not well formed) is
// ignored without harm while the rest of the folder comes back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "OperationFixture.h"
#include "archive/AttributeField.h"
#include "archive/AttributeTable.h"
#include "archive/EntryAttributes.h"
#include "archive/ZipExtractor.h"
#include "archive/ZipPacker.h"
#include "operations/AclGrantNotice.h"
#include "operations/OperationTexts.h"
#include "platform/FileSystem.h"
#include "support/FolderTree.h"
#include "support/KernelAcl.h"
#include "support/TempDir.h"
#include "unit/operations/OperationFixture.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// Linux exposes a file's POSIX ACLs as extended attributes under these two names, so the tests
// read and write them with the same calls as user attributes.
constexpr char kAccess[] = "system.posix_acl_access";
constexpr char kDefault[] = "system.posix_acl_default";

using test::acl;
using test::AclItem;
// Each item holds a tag, the permission bits and, for a named entry, an id. The tags are 1 for the
// owner, 2 for a named user, 4 for the owning group, 8 for a named group, 0x10 for the mask and
// 0x20 for others. This one says no more than mode 0644.
const std::string kPlainAcl = acl({{1, 6}, {4, 4}, {0x20, 4}});
// User 4242 gets nothing although group and others may read. With the ACL lost, mode 0644 would
// let that user read.
const std::string kDenyAcl = acl({{1, 6}, {2, 0, 4242}, {4, 4}, {0x10, 4}, {0x20, 4}});

// Collects the attributes of the path itself, without following a symbolic link. If listing fails,
// the map stays empty; an attribute whose value cannot be read is left out, while an empty value
// is kept as an empty string.
std::map<std::string, std::string> attributesOf(const std::string& path) {
  std::map<std::string, std::string> found;
  // 65536 bytes is the Linux limit for a name list and for a single value, so one call each is
  // enough.
  std::string names(65536, '\0');
  ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
  for (std::size_t at = 0; length > 0 && at < static_cast<std::size_t>(length);) {
    std::string name = names.c_str() + at;
    // The names lie back to back, each ended by a NUL: in "user.a" NUL "user.b" NUL the second
    // starts at 7.
    at += name.size() + 1;
    std::string value(65536, '\0');
    ssize_t got = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got >= 0) found[name] = value.substr(0, static_cast<std::size_t>(got));
  }
  return found;
}

// Tries a user attribute and an ACL, since a file system may take one and refuse the other.
// Callers skip their test on false. The probe is removed so that it does not turn up in what they
// pack.
bool keepsAttributes(const std::string& directory) {
  const std::string probe = directory + "/probe";
  test::writeFile(probe, "");
  bool keeps = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0 &&
               setxattr(probe.c_str(), kAccess, kPlainAcl.data(), kPlainAcl.size(), 0) == 0;
  stdfs::remove(probe);
  return keeps;
}

TEST(AttributeAcl, OnlyWellFormedAclsAreRestoredAndALostDenialIsTold) {
  const struct {
    const char* name;
    std::string value;
    bool wellFormed;
    // True where somebody would gain access if the ACL were dropped and mode 0644 kept. A group
    // entry of 0 under a mask of 4 is such a case, because the mode's group digit shows the mask.
    // The malformed values are expected to answer false.
    bool deniesMoreThan0644;
  } cases[] = {
      {"minimal", kPlainAcl, true, false},
      {"named_user_denied", kDenyAcl, true, true},
      {"named_user_allowed", acl({{1, 6}, {2, 4, 7}, {4, 4}, {0x10, 4}, {0x20, 4}}), true, false},
      {"owning_group_narrower_than_mask", acl({{1, 6}, {4, 0}, {0x10, 4}, {0x20, 4}}), true, true},
      {"named_without_mask", acl({{1, 6}, {2, 4, 7}, {4, 4}, {0x20, 4}}), false, false},
      {"no_other", acl({{1, 6}, {4, 4}}), false, false},
      {"two_owners", acl({{1, 6}, {1, 6}, {4, 4}, {0x20, 4}}), false, false},
      {"out_of_order", acl({{4, 4}, {1, 6}, {0x20, 4}}), false, false},
      {"same_user_twice", acl({{1, 6}, {2, 4, 7}, {2, 0, 7}, {4, 4}, {0x10, 4}, {0x20, 4}}), false,
       false},
      {"permission_beyond_rwx", acl({{1, 0x0f}, {4, 4}, {0x20, 4}}), false, false},
      {"unknown_tag", acl({{1, 6}, {3, 4}, {4, 4}, {0x20, 4}}), false, false},
      {"version_1", std::string(1, '\1') + kPlainAcl.substr(1), false, false},
      {"truncated_entry", kPlainAcl.substr(0, kPlainAcl.size() - 3), false, false},
      {"header_only", kPlainAcl.substr(0, 4), false, false},
      {"empty", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntryAttributes::wellFormedAcl(c.value), c.wellFormed);
    EXPECT_EQ(EntryAttributes::aclDeniesMoreThanMode(c.value, 0644), c.deniesMoreThan0644);
  }
  // More entries than any file system keeps.
  std::vector<AclItem> many = {{1, 6}};
  // The ids rise and the mask is present, so the number of entries is the only defect: 1 + 1100 +
  // 3 entries of 8 bytes after a 4 byte header make 8836 bytes.
  for (std::uint32_t id = 1; id <= 1100; ++id) many.push_back({2, 4, id});
  many.insert(many.end(), {{4, 4}, {0x10, 4}, {0x20, 4}});
  EXPECT_FALSE(EntryAttributes::wellFormedAcl(acl(many)));
}

// A field item as AttributeField lays it out.
std::string item(int target, const std::string& name, const std::string& value) {
  // The name's length has one byte and the value's length two, low byte first, so names may reach
  // 255 bytes and values 65535. item(0, "user.ok", "yes") gives 00 07, the name, 03 00, then yes.
  std::string bytes = {static_cast<char>(target), static_cast<char>(name.size())};
  bytes += name;
  bytes.push_back(static_cast<char>(value.size() & 0xff));
  bytes.push_back(static_cast<char>(value.size() >> 8));
  return bytes + value;
}
std::string field(const std::string& data, std::size_t declared = std::string::npos) {
  // By default the header states the true length. A case may declare another one: 60000 is 0xea60
  // and is stored as 60 ea, whatever the data holds.
  if (declared == std::string::npos) declared = data.size();
  std::string bytes = {0x51, 0x76, static_cast<char>(declared & 0xff),
                       static_cast<char>(declared >> 8)};
  return bytes + data;
}
// The version byte that the field's data starts with; the items follow it.
const std::string kV1(1, '\1');

// Lets a test place any bytes as the extra field of an otherwise sound archive. SetUp packs the
// archive once for each test, unpackWith adds the field to a copy and extracts it, and the test
// then inspects the result through target and modeOf.
class CraftedField : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running.
    if (!keepsAttributes(dir.path())) GTEST_SKIP() << "the temporary directory keeps no attributes";
    // An archive of one 0600 file, packed by Qelvarin, without the folder's stamp: the crafted
    // field goes into its central directory.
    const std::string folder = dir / "folder";
    stdfs::create_directories(folder);
    test::writeFile(folder + "/f.txt", "data");
    chmod((folder + "/f.txt").c_str(), 0600);
    ASSERT_EQ(ZipPacker::pack(folder, dir / "plain.zip", {}), ZipPacker::Result::Ok);
    ASSERT_TRUE(fs::readWholeFile(dir / "plain.zip", plain_));
    // The length is given so that exactly the four signature bytes are searched for, and from the
    // back, because the end record comes last.
    const auto end = plain_.rfind(std::string("PK\5\6", 4));
    ASSERT_NE(end, std::string::npos);
    // An end record without a comment is 22 bytes long, so this cuts off whatever follows it.
    plain_.resize(end + 22);
    // Offsets 20 and 21 hold the comment's length. It has to become 0 as well, or the record would
    // promise bytes that were just cut off.
    plain_[end + 20] = plain_[end + 21] = 0;
  }
  // Unpacks the archive with `extra` as the file's field; the unpacking must succeed, or, where
  // libarchive refuses the extra fields, fail as damaged before anything is written.
  void unpackWith(const std::string& extra, bool refused = false) {
    // Works on a copy, so each case starts from the same archive.
    std::string bytes = plain_;
    // A failed assertion leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(AttributeTable::addToCentralDirectory(bytes, 0, {{0, extra}}));
    test::writeFile(dir / "crafted.zip", bytes);
    // Emptied each time, so attributes or files from the case before cannot satisfy the next one.
    stdfs::remove_all(target());
    stdfs::create_directories(target());
    const auto result = ZipExtractor::extract(dir / "crafted.zip", target(), {});
    if (refused) {
      EXPECT_EQ(result, ZipExtractor::Result::Damaged);
      EXPECT_TRUE(stdfs::is_empty(target()));
      return;
    }
    ASSERT_EQ(result, ZipExtractor::Result::Ok);
    std::string content;
    ASSERT_TRUE(fs::readWholeFile(target() + "/f.txt", content));
    EXPECT_EQ(content, "data");
  }
  std::string target() const { return dir / "out"; }
  unsigned modeOf(const std::string& path) const {
    struct stat status {};
    // Keeps the permission bits together with set-user-id, set-group-id and sticky, and drops the
    // file type. If lstat fails the result is 0, which the comparisons with 0600 reject.
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }

  test::TempDir dir;
  std::string plain_;
};

TEST_F(CraftedField, WhatMustNotBeRestoredIsIgnoredAndTheRestComesBack) {
  using Map = std::map<std::string, std::string>;
  std::vector<AclItem> many = {{1, 6}};
  // Ordered and complete like a proper ACL, and each entry grants everything, so its size is the
  // one reason to refuse it.
  for (std::uint32_t id = 1; id <= 1100; ++id) many.push_back({2, 7, id});
  many.insert(many.end(), {{4, 4}, {0x10, 7}, {0x20, 4}});
  const std::string grantAll = acl({{1, 7}, {2, 7, 4242}, {4, 7}, {0x10, 7}, {0x20, 7}});
  // Two kinds of refusal are told apart. A name or ACL that may not be restored costs only its own
  // item, so user.ok survives beside security.capability. A field whose layout is broken is
  // dropped whole, so user.ok is expected to be missing even though it stands before the bad item.
  const struct {
    const char* name;
    // In value_runs_past_the_field the last item has target 0, name length 8 and "user.bad", then
    // ff 00 for a value of 255 bytes of which one is there. Its 13 bytes are counted out because
    // the string begins with a NUL.
    std::string extra;
    // The complete set of attributes expected afterwards, here and for the folder below: one too
    // many fails as well as one missing.
    Map file;
    Map folder;
    // Set for the field that claims 60000 bytes: it runs past the entry's extra area, so the
    // archive counts as damaged and nothing is unpacked.
    bool refused = false;
  } cases[] = {
      {"privileged_names_skipped",
       field(kV1 + item(0, "security.capability", std::string(20, '\1')) +
             item(0, "trusted.overlay.opaque", "y") + item(0, "system.sockprotoname", "x") +
             item(0, "user.ok", "yes") + item(1, "security.selinux", "unconfined_u")),
       {{"user.ok", "yes"}},
       {}},
      {"folder_and_entry",
       field(kV1 + item(1, "user.xdg.tags", "家") + item(0, "user.a", "")),
       {{"user.a", ""}},
       {{"user.xdg.tags", "家"}}},
      {"value_runs_past_the_field",
       field(kV1 + item(0, "user.ok", "yes") + std::string("\0\x08user.bad\xff\x00x", 13)),
       {},
       {}},
      {"field_declares_more_than_there_is",
       field(kV1 + item(0, "user.ok", "yes"), 60000),
       {},
       {},
       true},
      {"unknown_version", field(std::string(1, '\2') + item(0, "user.ok", "yes")), {}, {}},
      {"unknown_target", field(kV1 + item(0, "user.ok", "yes") + item(7, "user.x", "1")), {}, {}},
      {"empty_name", field(kV1 + item(0, "", "1")), {}, {}},
      {"name_with_nul", field(kV1 + item(0, std::string("user.a\0b", 8), "1")), {}, {}},
      {"oversized_acl", field(kV1 + item(0, kAccess, acl(many))), {}, {}},
      {"acl_without_mask",
       field(kV1 + item(0, kAccess, acl({{1, 6}, {2, 7, 9}, {4, 4}, {0x20, 4}}))),
       {},
       {}},
      {"default_acl_on_a_file", field(kV1 + item(0, kDefault, kPlainAcl)), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unpackWith(c.extra, c.refused);
    if (c.refused) continue;
    EXPECT_EQ(attributesOf(target() + "/f.txt"), c.file);
    EXPECT_EQ(modeOf(target() + "/f.txt"), 0600u);
    EXPECT_EQ(attributesOf(target()), c.folder);
    // A folder given attributes stays private until it has its name.
    if (!c.folder.empty()) {
      EXPECT_EQ(modeOf(target()) & 077, 0u);
    }
  }

  // A well-formed ACL that grants more than the archived mode: the mode, set last, bounds it.
  SCOPED_TRACE("acl_granting_all");
  // The ACL grants 7 to everyone. On a file with an ACL, setting the mode writes its group digit
  // into the mask, so 0600 takes effect only if it is applied after the ACL. In the other order
  // the ACL would open the file.
  unpackWith(field(kV1 + item(0, kAccess, grantAll)));
  EXPECT_EQ(modeOf(target() + "/f.txt"), 0600u);
  const auto restored = attributesOf(target() + "/f.txt");
  ASSERT_EQ(restored.count(kAccess), 1u);
  // The mask entry (4th of 5) now grants nothing, and neither does the other entry.
  const std::string& value = restored.at(kAccess);
  // Entry n starts at 4 + 8n with two bytes of tag, two of permissions and four of id. The mask's
  // tag is therefore at 28 and its permissions at 30; those of the last entry are at 38.
  ASSERT_EQ(value.size(), 4u + 5 * 8);
  EXPECT_EQ(value[4 + 3 * 8], 0x10);
  EXPECT_EQ(value[4 + 3 * 8 + 2], 0);
  EXPECT_EQ(value[4 + 4 * 8 + 2], 0);
}

TEST(AttributeArchive, OtherZipToolsReadAnArchiveCarryingAttributesAndItComesBackWhole) {
  test::TempDir dir;
  if (!keepsAttributes(dir.path())) GTEST_SKIP() << "the temporary directory keeps no attributes";
  const std::string folder = dir / "folder";
  stdfs::create_directories(folder);
  test::makeSampleTree(folder);
  test::writeFile(folder + "/tagged.txt", "t");
  ASSERT_EQ(setxattr((folder + "/tagged.txt").c_str(), "user.xdg.tags", "a,b", 3, 0), 0);
  ASSERT_EQ(
      setxattr((folder + "/tagged.txt").c_str(), kAccess, kDenyAcl.data(), kDenyAcl.size(), 0), 0);
  ASSERT_EQ(setxattr(folder.c_str(), "user.xdg.comment", "c", 1, 0), 0);
  // The largest value a file system may keep does not fit beside the others: it is left out.
  const std::string huge(EntryAttributes::kLargestValue - 1, 'h');
  stdfs::create_directories(folder + "/big");
  // A file system may refuse a value this large. The check at the end is then skipped, since a
  // missing attribute would prove nothing.
  const bool hugeKept =
      setxattr((folder + "/big").c_str(), "user.huge", huge.data(), huge.size(), 0) == 0;
  const auto before = test::snapshotTree(folder);
  const std::string zip = dir / "a.zip";
  ASSERT_EQ(ZipPacker::pack(folder, zip, {}), ZipPacker::Result::Ok);

  for (const char* check : {"unzip -tq '%s'",
                            "python3 -c \"import sys, zipfile; "
                            "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)\" '%s'",
                            "7z t '%s'"}) {
    // The text before the first space is the tool's name, as in "unzip".
    const std::string tool(check, std::string(check).find(' '));
    // A tool that is not installed is passed over, so the test needs none of them.
    if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) continue;
    char command[512];
    std::snprintf(command, sizeof command, check, zip.c_str());
    // Each check must exit with 0. The Python one exits with 1 when testzip names a damaged
    // member.
    EXPECT_EQ(std::system((std::string(command) + " >/dev/null 2>&1").c_str()), 0) << tool;
  }

  const std::string out = dir / "out";
  stdfs::create_directories(out);
  ASSERT_EQ(ZipExtractor::extract(zip, out, {}), ZipExtractor::Result::Ok);
  EXPECT_EQ(test::snapshotTree(out), before);
  auto tagged = attributesOf(out + "/tagged.txt");
  // The subscript yields an empty string for a missing attribute, so its loss shows as a failed
  // comparison and not as an exception.
  EXPECT_EQ(tagged["user.xdg.tags"], "a,b");
  EXPECT_EQ(tagged[kAccess], kDenyAcl);
  EXPECT_EQ(attributesOf(out)["user.xdg.comment"], "c");
  if (hugeKept) {
    EXPECT_EQ(attributesOf(out + "/big").count("user.huge"), 0u);
  }
}

// Who may do what, as the notice after an unlock words a grant: by name and number where the
// machine knows the name, by number otherwise.
TEST(AttributeGrants, EachGrantIsWordedWithWhoAndWhat) {
  // A grant holds the path, whether it is a default ACL's, and then group or user, id and
  // permission bits. Id 0 is expected to have the name root, while 64243 and 64244 should be
  // unknown to the machine. The bits are worded in the order read, write, execute, so 5 gives the
  // first and the last.
  const struct {
    AclGrantRestored grant;
    std::string words;
  } rows[] = {
      {{"a", false, {false, 0, 7}}, "用户“root”（0）：读、写、执行"},
      {{"a", false, {true, 0, 4}}, "组“root”（0）：读"},
      {{"a", false, {false, 64243, 0}}, "用户 64243：没有权限"},
      {{"d/", true, {true, 64244, 5}}, "其中新建的项继承：组 64244：读、执行"},
      {{"d/", true, {false, 64243, 2}}, "其中新建的项继承：用户 64243：写"},
  };
  for (const auto& row : rows) EXPECT_EQ(AclGrantNotice::describe(row.grant), row.words);
  // Without grants the message is empty.
  EXPECT_EQ(AclGrantNotice::message("/f", {}), "");
}

// The window hears of grants to others once, after the success: every named user and group of the
// restored ACLs, access and default, but the unlocking user and their own group.
TEST(AttributeGrants, OneNoticeAfterTheSuccessNamesEveryGrantToOthers) {
  test::OperationFixture f;
  if (!keepsAttributes(f.data)) GTEST_SKIP() << "the temporary directory keeps no attributes";
  const std::string folder = f.data + "/共享";
  stdfs::create_directories(folder + "/inbox");
  test::writeFile(folder + "/a.txt", "a");
  // The 44 bytes are the 4 byte header and five entries of 8. The temporary string lives until the
  // call has returned.
  ASSERT_EQ(0, setxattr((folder + "/a.txt").c_str(), kAccess,
                        acl({{1, 6}, {2, 6, 64242}, {4, 4}, {0x10, 6}, {0x20, 0}}).data(), 44, 0));
  test::writeFile(folder + "/own.txt", "o");
  // Names the user and group the test runs as. Neither is a grant to others, so own.txt must not
  // appear in the notice.
  const std::string own =
      acl({{1, 6}, {2, 6, geteuid()}, {4, 4}, {8, 6, getegid()}, {0x10, 6}, {0x20, 0}});
  ASSERT_EQ(0, setxattr((folder + "/own.txt").c_str(), kAccess, own.data(), own.size(), 0));
  const std::string inherit = acl({{1, 7}, {4, 5}, {8, 5, 64244}, {0x10, 7}, {0x20, 5}});
  ASSERT_EQ(0, setxattr((folder + "/inbox").c_str(), kDefault, inherit.data(), inherit.size(), 0));
  f.lock(folder);
  // Drops what locking reported, so that the list below holds only the messages of the unlock.
  f.clearWindow();
  f.unlockChosen(folder + ".lcw");
  // The whole list is compared, which fixes the order and rules out a second notice. The file's
  // line comes from its access ACL, the folder's from its default ACL.
  EXPECT_EQ(
      f.window.messages.texts(),
      (std::vector<std::string>{
          texts::unlockSucceeded(folder + ".lcw"),
          texts::grantsToOthers(folder, {{"a.txt", "用户 64242：读、写"},
                                         {"inbox", "其中新建的项继承：组 64244：读、执行"}})}));
  EXPECT_EQ(attributesOf(folder + "/inbox").at(kDefault), inherit);
}

}  // namespace
}  // namespace qelvarin

namespace qelvarin {
namespace {

std::string le(std::uint64_t value, int width) {
  std::string bytes;
  // Lowest byte first: 0x02014b50 in four bytes becomes 50 4b 01 02, the letters PK and two
  // numbers.
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  return bytes;
}

// An archive whose end records are the ZIP64 ones, as libarchive writes them for many entries or
// large archives: the field goes in, and every size and offset that follows the directory moves.
TEST(AttributeArchive, AFieldAddedBeforeZip64EndRecordsIsFoundAgain) {
  const std::string name = "a.txt";
  // A directory entry has 46 fixed bytes before the name, with the lengths of name, extra field
  // and comment at offsets 28, 30 and 32. No file data precedes it, so the directory starts at
  // offset 0.
  std::string central = le(0x02014b50, 4) + std::string(24, '\0') + le(name.size(), 2) + le(0, 2) +
                        le(0, 2) + std::string(12, '\0') + name;
  ASSERT_EQ(central.size(), 46u + name.size());
  const std::uint64_t size = central.size();
  // The record is 56 bytes long but states 44, because its signature and the length field itself,
  // 12 bytes, are not counted. It gives one entry, the directory's size and its offset 0.
  const std::string zip64End = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) +
                               le(0, 4) + le(1, 8) + le(1, 8) + le(size, 8) + le(0, 8);
  // Holds the offset of the record above, which equals the directory's size here. Once the
  // directory grows this number must grow too, or a reader looks for the record in the wrong
  // place.
  const std::string locator = le(0x07064b50, 4) + le(0, 4) + le(size, 8) + le(1, 4);
  // The values ffff and ffffffff say that the real counts, size and offset are in the ZIP64
  // record.
  const std::string end = le(0x06054b50, 4) + le(0, 4) + le(0xffff, 2) + le(0xffff, 2) +
                          le(0xffffffff, 4) + le(0xffffffff, 4) + le(0, 2);
  std::string archive = central + zip64End + locator + end;
  // The first list belongs to the entry and the second to the folder, as the lookups below
  // confirm.
  const std::string field = AttributeField::encode({{"user.tag", "v"}}, {{"user.f", "w"}});
  ASSERT_TRUE(AttributeTable::addToCentralDirectory(archive, 0, {{0, field}}));
  // Growth by exactly the field's length: 56, 20 and 22 are the unchanged lengths of the three end
  // records.
  ASSERT_EQ(archive.size(), central.size() + field.size() + 56 + 20 + 22);

  auto table = AttributeTable::read(
      [&](std::uint64_t offset, char* data, std::size_t length) {
        // The offset is tested first, since the subtraction would wrap around for one beyond the
        // end.
        if (offset > archive.size() || archive.size() - offset < length) return false;
        archive.copy(data, length, offset);
        return true;
      },
      archive.size());
  const AttributeList* found = table.forEntry(name);
  ASSERT_NE(found, nullptr);
  // front below requires an element, so the size is asserted and not merely expected.
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().name, "user.tag");
  ASSERT_EQ(table.folder().size(), 1u);
  EXPECT_EQ(table.folder().front().value, "w");

  // A tail that does not end as libarchive ends an archive is left alone.
  std::string commented = central + end.substr(0, 20) + le(3, 2) + "abc";
  const std::string before = commented;
  // A refusal must also leave the bytes untouched, which the next comparison checks.
  EXPECT_FALSE(AttributeTable::addToCentralDirectory(commented, 0, {{0, field}}));
  EXPECT_EQ(commented, before);
}

}  // namespace
}  // namespace qelvarin
