// An unlocked folder is what any ZIP reader makes of the archive, or nothing: archives crafted so
// that the local headers tell another story than the central directory are refused as damaged,
// and the container stays. Python's zipfile stands for the other readers. check and contents,
// which read the archive once as it is unsealed, reach the unlock's verdict on every one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "OperationFixture.h"
#include "container/ContainerFile.h"
#include "container/Digest.h"
#include "operations/ContainerInspection.h"
#include "operations/OperationTexts.h"
#include "support/CraftedZip.h"
#include "support/FolderTree.h"
#include "support/RecordingMessages.h"
#include "unit/operations/OperationFixture.h"
#include "zip/Crc32.h"

namespace qelvarin {
namespace {

namespace stdfs = std::filesystem;

// What a reader makes of an archive: each file's name and the MD5 of its bytes, or "ERROR" for a
// file it refuses; nothing at all when it refuses the archive.
using Reading = std::map<std::string, std::string>;

// Python's zipfile, which reads by the central directory and checks every CRC.
Reading readWithPython(const std::string& archive) {
  const std::string script =
      "import hashlib, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    for info in z.infolist():\n"
      "        try:\n"
      "            print(info.filename + '\\t' + hashlib.md5(z.read(info)).hexdigest())\n"
      "        except Exception:\n"
      "            print(info.filename + '\\tERROR')\n";
  const std::string command = "python3 -c \"" + script + "\" '" + archive + "' 2>/dev/null";
  Reading reading;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return reading;
  std::string out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  pclose(pipe);
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) reading[line.substr(0, tab)] = line.substr(tab + 1);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return reading;
}

Reading readFolder(const std::string& root) {
  Reading reading;
  for (const auto& item : stdfs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::string bytes;
    EXPECT_TRUE(fs::readWholeFile(item.path().string(), bytes));
    reading[stdfs::relative(item.path(), root).string()] = md5Hex(bytes);
  }
  return reading;
}

TEST(ArchiveReading, CraftedArchivesReadOneWayOrAreRefused) {
  if (std::system("python3 -c 'import zipfile' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3 is needed as the second reader";
  }
  // Two files of the same size, at least as large as what unsealing stages, and a small one.
  const std::string big = test::randomBytes((1 << 20) + 100, 31);
  const std::string other = test::randomBytes(big.size(), 32);
  const std::string small = "a small file";
  const test::ZipFields bigFields = test::storedFields("n.bin", big);

  const struct {
    const char* name;
    std::function<std::string()> make;
    bool refused;
  } cases[] = {
      {"an honest archive, one file staged",
       [&] {
         test::CraftedZip zip;
         zip.list(bigFields, zip.add(bigFields, big));
         auto smallFields = test::storedFields("small.txt", small);
         zip.list(smallFields, zip.add(smallFields, small));
         return zip.finish();
       },
       false},
      {"the directory points at a header hidden inside another entry's data",
       [&] {
         const auto hiddenFields = test::storedFields("n.bin", other);
         const std::string cover = test::localHeader(hiddenFields) + other;
         const auto coverFields = test::storedFields("cover.bin", cover);
         test::CraftedZip zip;
         const std::uint32_t coverAt = zip.add(coverFields, cover);
         zip.add(bigFields, big);  // what a walk of the local headers sees as n.bin
         zip.list(coverFields, coverAt);
         zip.list(hiddenFields, coverAt + 30 + 9);
         return zip.finish();
       },
       true},
      {"the directory points past a false central-header signature",
       [&] {
         test::CraftedZip zip;
         zip.add(bigFields, big);
         zip.addRaw("PK\x01\x02" + std::string(42, '\0'));
         const auto hiddenFields = test::storedFields("n.bin", other);
         zip.list(hiddenFields, zip.add(hiddenFields, other));
         return zip.finish();
       },
       true},
      {"two names at one local header",
       [&] {
         test::CraftedZip zip;
         const std::uint32_t at = zip.add(bigFields, big);
         zip.list(bigFields, at);
         zip.list(test::storedFields("twin.bin", big), at);
         return zip.finish();
       },
       true},
      {"a wrong checksum on a staged file",
       [&] {
         auto fields = bigFields;
         fields.crc ^= 1;
         test::CraftedZip zip;
         zip.list(fields, zip.add(fields, big));
         return zip.finish();
       },
       true},
      {"a wrong checksum on a small file",
       [&] {
         auto fields = test::storedFields("small.txt", small);
         fields.crc ^= 1;
         test::CraftedZip zip;
         zip.list(fields, zip.add(fields, small));
         return zip.finish();
       },
       true},
      {"the directory gives the staged file a size its local header does not",
       [&] {
         test::CraftedZip zip;
         const std::uint32_t at = zip.add(bigFields, big);
         zip.list(test::storedFields("n.bin", big.substr(0, big.size() - 1)), at);
         return zip.finish();
       },
       true},
      {"the directory names the staged file otherwise than its local header",
       [&] {
         test::CraftedZip zip;
         zip.list(test::storedFields("m.bin", big), zip.add(bigFields, big));
         return zip.finish();
       },
       true},
      {"a staged file marked as encrypted",
       [&] {
         auto fields = bigFields;
         fields.flags |= 1;
         test::CraftedZip zip;
         zip.list(fields, zip.add(fields, big));
         return zip.finish();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::OperationFixture f;
    const std::string archive = f.dir / "crafted.zip";
    const std::string folder = f.data + "/报表";
    const std::string container = folder + ".lcw";
    test::writeFile(archive, c.make());
    test::RecordingMessages quiet;
    ASSERT_TRUE(writeContainer(quiet, container, "密码 pw", archive));
    const Reading python = readWithPython(archive);

    ContainerSummary summary;
    const bool inspected = inspectContainer(
        f.window, container, "密码 pw", [](const CentralEntry&) {}, summary);
    EXPECT_EQ(!inspected, c.refused);
    if (!inspected) {
      EXPECT_EQ(f.window.messages.texts(), std::vector<std::string>{texts::kUnpackDamaged});
    }
    f.clearWindow();

    f.unlockChosen(container);
    const bool refused =
        f.window.messages.texts() == std::vector<std::string>{texts::kUnpackDamaged};
    EXPECT_EQ(refused, c.refused) << "messages: "
                                  << testing::PrintToString(f.window.messages.texts());
    if (refused) {
      // The container stays, and nothing else is left beside it.
      std::vector<std::string> names;
      for (const auto& item : stdfs::directory_iterator(f.data)) {
        names.push_back(item.path().filename().string());
      }
      EXPECT_EQ(names, std::vector<std::string>{"报表.lcw"});
    } else {
      // Restored: exactly what the other reader reads.
      ASSERT_TRUE(stdfs::is_directory(folder));
      EXPECT_FALSE(python.empty());
      EXPECT_EQ(readFolder(folder), python);
      EXPECT_FALSE(stdfs::exists(container));
    }
  }
}

// The checksum staging computes is the one ZIP files carry, however the bytes arrive.
TEST(ArchiveReading, Crc32MatchesTheStandardAndTheTables) {
  Crc32 check;
  check.update("123456789", 9);
  EXPECT_EQ(check.value(), 0xCBF43926u);
  const std::string bytes = test::randomBytes(70000, 7);
  for (std::size_t size : {0, 1, 15, 16, 63, 64, 65, 127, 128, 129, 4096, 65537, 70000}) {
    for (std::size_t split : {std::size_t{0}, size / 3, size}) {
      SCOPED_TRACE(std::to_string(size) + " split at " + std::to_string(split));
      Crc32 crc;
      crc.update(bytes.data(), split);
      crc.update(bytes.data() + split, size - split);
      EXPECT_EQ(crc.value(), Crc32::ofTablesOnly(bytes.data(), size));
    }
  }
}

}  // namespace
}  // namespace qelvarin
