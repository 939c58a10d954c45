#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace qelvarin::texts {

// Messages of the lock and unlock operations that name files; the fixed ones are written out where
// they are shown.

inline std::string noFreshName(const std::string& base) {
  return "找不到可用的临时文件名：“" + base +
         "”及其后编号到 -1000 的名字都已被占用。请移走这些文件后再试。";
}

inline std::string lockSucceeded(const std::string& folder) {
  return "创建加密文件“" + folder + "”成功！";
}

inline std::string unlockDone(const std::string& container) {
  return "创建解密文件“" + container + "”成功！";
}

inline std::string unlockSucceeded(const std::string& container) {
  return unlockDone(container) + "是否打开该文件夹？";
}

inline std::string notAFolder(const std::string& path) {
  return "“" + path + "”不是文件夹（或是指向文件夹的链接），不能加密。";
}

inline std::string rootFolder(const std::string& folder) {
  return "不能加密根目录“" + folder + "”：临时压缩文件只能放在它的外面。";
}

// `what` names the program's own files there, as ownFilesInside words them.
inline std::string holdsOwnFiles(const std::string& folder, const std::string& what) {
  return "不能加密文件夹“" + folder + "”：" + what + "就在这个文件夹里。";
}

inline std::string holdsProgram(const std::string& folder) {
  return holdsOwnFiles(folder, "本软件和它的已加密库");
}

// A list entry names a folder whose container is gone from beside it.
inline std::string listedContainerMissing(const std::string& container) {
  return "加密文件“" + container + "”不在这个位置：它可能已经解密，或者被移走、删除了。";
}

// Putting an existing container into the list.
inline std::string notNamedAsContainer(const std::string& path) {
  return "“" + path + "”的名字不以 .lcw 结尾：列表记的是加密文件去掉 .lcw 后的名字。";
}
inline std::string listed(const std::string& folder) {
  return "已把“" + folder + "”记入列表。";
}
inline std::string alreadyListed(const std::string& folder) {
  return "“" + folder + "”已经在列表里。";
}

inline std::string containerExists(const std::string& container, const std::string& folder) {
  return "加密文件“" + container + "”已经存在。为免覆盖它，请先解密或移走它，再加密文件夹“" +
         folder + "”。";
}

inline std::string containerNameTooLong(const std::string& folder) {
  return "不能加密文件夹“" + folder +
         "”：它的名字太长，加上“.lcw”后超过了一个文件名最多能有的 255 字节。文件夹没有改动，"
         "请把它改个短一点的名字后再加密。";
}

// A long path is named by its start and its end.
inline std::string abbreviatedPath(const std::string& path) {
  constexpr std::size_t kShown = 120;
  if (path.size() <= 3 * kShown) return path;
  auto continuation = [&](std::size_t at) {
    return (static_cast<unsigned char>(path[at]) & 0xc0) == 0x80;
  };
  std::size_t head = kShown, tail = path.size() - kShown;
  for (int back = 0; back < 3 && continuation(head); ++back) --head;
  for (int ahead = 0; ahead < 3 && continuation(tail); ++ahead) ++tail;
  return path.substr(0, head) + "……" + path.substr(tail);
}

inline std::string pathTooLongText(const std::string& folder, const std::string& shown,
                                   const std::string& bytes, const std::string& limit) {
  return "不能加密文件夹“" + folder + "”：其中的“" + shown + "”的路径长 " + bytes +
         " 字节，超过了" + limit +
         " 字节。文件夹没有改动，请把它移到浅一点的地方或改短名字后再加密。";
}

// Named by the packer's failure: a path longer than a ZIP name can be is named as it would be
// stored (a directory with its '/'); any other, than an unlock can create, as it is on disk.
inline std::string entryPathTooLong(const std::string& folder, const std::string& entry) {
  const std::string limit =
      entry.size() > 0xffff ? "压缩文件能保存的 65535" : "解密时能创建的 4095";
  return pathTooLongText(folder, abbreviatedPath(entry), std::to_string(entry.size()), limit);
}

inline std::string leftoverExists(const std::string& path) {
  return "文件“" + path + "”已经存在，它可能是上次未完成的加密留下的。请先检查并移走它，再加密。";
}

// The lock is done; only double-clicking ".lcw" files cannot start this program from where it is.
inline std::string programPathNotRegistered(const std::string& program) {
  return "程序所在的路径“" + program +
         "”含有换行符等控制字符，不能登记为.lcw "
         "文件的打开程序。请把程序放到别的文件夹里再加密一次。";
}

inline std::string folderNotRemoved(const std::string& folder) {
  return "文件夹“" + folder + "”未能完全删除，请检查后手动删除剩下的内容。";
}

inline std::string containerNotRenamed(const std::string& written, const std::string& container,
                                       const std::string& folder) {
  return "加密文件已经写好，但不能改名为“" + container + "”，它保存在“" + written + "”中。文件夹“" +
         folder + "”没有改动。";
}

inline std::string folderKeptUnsure(const std::string& container, const std::string& folder) {
  return "不能确认加密文件“" + container + "”已经保存到磁盘上，所以没有删除文件夹“" + folder +
         "”。请确认加密文件可以解密后，再手动删除文件夹。";
}

inline std::string folderAlreadyThere(const std::string& folder, const std::string& restored,
                                      const std::string& container) {
  return "文件夹“" + folder + "”已经存在，没有改动它。解密出的内容保存在“" + restored +
         "”中，加密文件“" + container + "”没有删除。";
}

// unlock --to: the folder is there already, before anything was unsealed.
inline std::string folderAlreadyAtTarget(const std::string& folder, const std::string& container) {
  return "文件夹“" + folder + "”已经存在，没有解密，以免覆盖它。加密文件“" + container +
         "”没有改动。请先移走它，或换一个目标文件夹。";
}

inline std::string restoredNotRenamed(const std::string& folder, const std::string& restored,
                                      const std::string& container) {
  return "不能把“" + restored + "”改名为“" + folder + "”。解密出的内容保存在“" + restored +
         "”中，加密文件“" + container + "”没有删除。";
}

inline std::string restoredFolderUnsure(const std::string& folder, const std::string& container) {
  return "文件夹“" + folder + "”已经解密出来，但不能确认它已经保存到磁盘上，所以加密文件“" +
         container + "”没有删除。请确认文件夹完整后，再手动删除加密文件。";
}

// The unlock is complete, but the container's name no longer leads to the container that was
// unsealed, unchanged: another program replaced or changed it meanwhile, and it stays (under
// keptAs when its name was taken again).
inline std::string containerReplacedDuringUnlock(const std::string& folder,
                                                 const std::string& container,
                                                 const std::string& keptAs) {
  return "文件夹“" + folder + "”已经解密出来。加密文件“" + container +
         "”在解密期间被换掉或改动了，已经不是解密的那个文件，所以没有删除它" +
         (keptAs.empty() ? std::string() : "，它现在名为“" + keptAs + "”") + "。";
}

inline std::string restoredNotDurable(const std::string& restored, const std::string& container) {
  return "不能确认解密出的内容已经写到磁盘上，它保存在“" + restored + "”中，加密文件“" + container +
         "”没有删除。";
}

// A size as people read it, with one decimal: a need rounded up, what is there rounded down, so
// that a shortfall never reads as two equal figures.
inline std::string readableSize(std::uint64_t bytes, bool roundUp) {
  if (bytes < 1024) return std::to_string(bytes) + " 字节";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  auto tenths =
      static_cast<std::uint64_t>(roundUp ? std::ceil(value * 10) : std::floor(value * 10));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

inline std::string noSpaceToLock(std::uint64_t required, const std::string& mountPoint,
                                 std::uint64_t available) {
  return "磁盘空间不足：加密此文件夹需要 " + readableSize(required, true) + " 可用空间，而“" +
         mountPoint + "”只有 " + readableSize(available, false) + " 可用。";
}

inline std::string diskFullWhilePacking(const std::string& folder) {
  return "磁盘空间不足：压缩文件夹“" + folder + "”时磁盘已满。文件夹没有改动，请腾出空间后再加密。";
}

// Why the system refused an entry, in a few words.
inline std::string systemReason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "没有读取权限";
    case EIO:
      return "读取出错，磁盘可能已损坏";
    case ENAMETOOLONG:
      return "名字太长";
    case EMFILE:
    case ENFILE:
      return "文件夹层次太深，同时打开的文件太多";
    case ENOMEM:
      return "内存不足";
    default:
      return "系统错误代码 " + std::to_string(error);
  }
}

inline std::string entryCannotBePacked(const std::string& folder, const std::string& entry,
                                       mode_t kind) {
  const char* what = kind == S_IFIFO    ? "命名管道（FIFO）"
                     : kind == S_IFSOCK ? "套接字"
                                        : "设备文件";
  return "不能加密文件夹“" + folder + "”：其中的“" + entry + "”是" + what +
         "，压缩文件不能保存它。文件夹没有改动，请移走它后再加密。";
}

// The archive, read back as it was written, would not give back `entry` as it is (an empty entry:
// the folder as a whole).
inline std::string entryNotKeptExactly(const std::string& folder, const std::string& entry) {
  return "不能加密文件夹“" + folder + "”：" +
         (entry.empty() ? std::string("压缩文件不能原样保存它")
                        : "压缩文件不能原样保存其中的“" + entry + "”") +
         "。文件夹没有改动。";
}

inline std::string entryUnreadable(const std::string& folder, const std::string& entry, int error) {
  return "不能加密文件夹“" + folder + "”：无法读取其中的“" + entry + "”（" + systemReason(error) +
         "）。文件夹没有改动。";
}

inline std::string folderUnreadable(const std::string& folder, int error) {
  return "不能加密文件夹“" + folder + "”：无法读取它的内容（" + systemReason(error) +
         "）。文件夹没有改动。";
}

inline std::string entryChanged(const std::string& folder, const std::string& entry) {
  return "不能加密文件夹“" + folder + "”：其中的“" + entry +
         "”在压缩时被改动、移走或换成了别的东西。文件夹没有改动，请等它不再变化后再加密。";
}

// The folder changed after it was packed, before anything of it was removed: the new container
// was removed again. An empty entry is the folder itself.
inline std::string folderChangedWhileLocking(const std::string& folder, const std::string& entry) {
  return "文件夹“" + folder + "”在加密期间有改动" + (entry.empty() ? "" : "：“" + entry + "”") +
         "。文件夹保持原样，没有加密。";
}

// Entries that changed or came in while the folder was removed stay in it; the container holds
// the folder as it was packed. At most the first ten are named, after this introduction.
inline std::string changesLeftIntro(const std::string& folder, const std::string& container) {
  return "文件夹“" + folder + "”在加密期间有改动。加密文件“" + container +
         "”中是加密开始时的文件夹；以下内容没有加密，仍留在文件夹中：";
}

inline std::string changesLeftInFolder(const std::string& folder, const std::string& container,
                                       const std::vector<std::string>& entries) {
  constexpr std::size_t kNamed = 10;
  std::string names;
  for (std::size_t i = 0; i < entries.size() && i < kNamed; ++i) {
    names += (i ? "、“" : "“") + (entries[i].empty() ? folder : entries[i]) + "”";
  }
  if (entries.size() > kNamed) names += "等 " + std::to_string(entries.size()) + " 项";
  return changesLeftIntro(folder, container) + names + "。";
}

// Entries of a folder (empty for the folder itself), each with a remark: the first ten are named,
// then how many there are.
inline std::string namedItems(const std::string& folder,
                              const std::vector<std::pair<std::string, std::string>>& items) {
  constexpr std::size_t kNamed = 10;
  std::string names;
  for (std::size_t i = 0; i < items.size() && i < kNamed; ++i) {
    names += (i ? "、“" : "“") + (items[i].first.empty() ? folder : items[i].first) + "”（" +
             items[i].second + "）";
  }
  if (items.size() > kNamed) names += "等 " + std::to_string(items.size()) + " 项";
  return names;
}

inline std::string attributesLostIntro(const std::string& folder) {
  return "文件夹“" + folder +
         "”已经解密，但它所在的文件系统不能保存访问控制列表或扩展属性，以下各项的这些设置没有恢复"
         "：";
}

// Each lost item is an entry (empty for the folder itself) and what it lost; `closed` when some
// of them lost their group and other permissions for it.
inline std::string attributesLost(const std::string& folder,
                                  const std::vector<std::pair<std::string, std::string>>& lost,
                                  bool closed) {
  return attributesLostIntro(folder) + namedItems(folder, lost) + "。" +
         (closed ? "原来用访问控制列表限制了其他用户的项，已经去掉组用户和其他用户的权限。" : "");
}

// After a successful unlock: the restored ACLs let other users or groups in, as they did before the
// lock. Each item is an entry (empty for the folder itself) and who may do what there.
inline std::string grantsToOthersIntro(const std::string& folder) {
  return "注意：文件夹“" + folder +
         "”已经解密，它的访问控制列表和加密前一样，允许别的用户或组访问以下各项：";
}

inline std::string grantsToOthers(const std::string& folder,
                                  const std::vector<std::pair<std::string, std::string>>& items) {
  return grantsToOthersIntro(folder) + namedItems(folder, items) +
         "。如果不想让他们访问，请用 setfacl -x 去掉这些项（setfacl -b 去掉全部）。";
}

// A size as people read it: bytes below 1 KB, otherwise one decimal in KB, MB, GB or TB.
inline std::string readableSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " 字节";
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 * 0.9995 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

inline std::string noRoomToUnpack(std::uint64_t needed, std::uint64_t available,
                                  const std::string& directory) {
  return "磁盘空间不足：解密出的文件夹需要 " + readableSize(needed) + "，“" + directory +
         "”所在的磁盘只有 " + readableSize(available) +
         " 可用。请腾出空间后再解密，加密文件没有改动。";
}

// Why unpacking stopped; the container is kept as it was in every case.
inline const std::string kUnpackDamaged = "解压失败：解密出的压缩文件已经损坏。加密文件没有改动。";
inline const std::string kUnpackUnsafe =
    "解压失败：压缩文件中有不安全的内容（指向文件夹以外的位置，或比声明的更大），没有解压。"
    "加密文件没有改动。";
inline const std::string kUnpackDiskFull =
    "解压失败：磁盘已满。加密文件没有改动，请腾出空间后再解密。";

inline std::string unpackNotWritable(const std::string& directory) {
  return "解压失败：不能在“" + directory + "”中写入解密出的文件夹。加密文件没有改动。";
}

inline std::string workingDirectoryReplaced(const std::string& working) {
  return "解压失败：刚建好的文件夹“" + working +
         "”被别的程序换成了别的东西，没有往里面写入任何内容。加密文件没有改动。";
}

// A lock or unlock stopped at the user's request before it changed anything.
inline std::string lockStopped(const std::string& folder) {
  return "已停止加密，文件夹“" + folder + "”没有改动。";
}

// Checking or listing a container.
inline std::string inspectionStopped(const std::string& container) {
  return "已停止读取加密文件“" + container + "”，它没有改动。";
}

// Changing a container's password.
inline std::string passwordChanged(const std::string& container) {
  return "加密文件“" + container + "”的密码已更改。";
}
inline std::string passwordChangeStopped(const std::string& container) {
  return "已停止更改密码，加密文件“" + container + "”没有改动。";
}
inline std::string containerReplacedDuringChange(const std::string& container,
                                                 const std::string& resealed) {
  return "加密文件“" + container + "”在更改密码期间被换掉了，没有替换它。用新密码封好的原内容在“" +
         resealed + "”中。";
}
inline std::string resealedNotRenamed(const std::string& container) {
  return "新加密文件不能替换“" + container + "”，密码没有更改，原加密文件没有改动。";
}
inline std::string resealedNotDurable(const std::string& container) {
  return "加密文件“" + container + "”的密码已更改，但不能确认它已经保存到磁盘上。";
}

inline std::string unlockStopped(const std::string& container) {
  return "已停止解密，加密文件“" + container + "”没有改动。";
}

// An opened backup's content went to a fresh name beside the output file, which was taken; both
// are named without their directory.
inline std::string backupWrittenBeside(const std::string& output, const std::string& written) {
  auto fileName = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  return "“" + fileName(output) + "”已经存在，备份的内容写入了“" + fileName(written) + "”。";
}

}  // namespace qelvarin::texts
