/*
 * Derives two sibling names from a backup path by cutting a fixed count of GBK bytes off the file
 * name and adding an ending. The directory is split off first and put back unchanged.
 */
#include "operations/BackupNames.h"

#include "container/Gb18030.h"

namespace qelvarin {

namespace {

constexpr std::size_t kCompanionCut = 3;
constexpr std::size_t kOutputCut = 14;
constexpr char kCompanionEnding[] = "edt";
constexpr char kOutputEnding[] = "(已打开备份)";

}  // namespace

BackupNames backupNames(const std::string& backupPath) {
  std::size_t slash = backupPath.rfind('/');
  std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string directory = backupPath.substr(0, nameStart);
  std::string name = backupPath.substr(nameStart);
  std::size_t nameLength = gbkLength(name);

  BackupNames names;
  if (nameLength >= kCompanionCut) {
    names.companion = directory + dropLastGbkBytes(name, kCompanionCut) + kCompanionEnding;
    // "a.edt" loses "edt" and gets it back, which would make the backup its own companion.
    if (names.companion == backupPath) names.companion.clear();
  }
  // A 20-byte name keeps its first 6 bytes before the ending.
  names.output = nameLength >= kOutputCut
                     ? directory + dropLastGbkBytes(name, kOutputCut) + kOutputEnding
                     : backupPath + kOutputEnding;
  return names;
}

}  // namespace qelvarin
