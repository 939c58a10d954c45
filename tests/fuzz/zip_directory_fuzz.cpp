// Hostile bytes in place of an unsealed archive, checked against its central directory as unlocking
// checks it: the check must end cleanly, and whatever it accepts must read the same to libarchive's
// seekable reader (the one unpacking uses): the same entries, in the same order, with the same
// names and sizes. Staging runs over the same bytes and must agree with the check; the streaming
// form of the check never accepts what the check refuses (it may refuse more: data that holds a
// descriptor naming its own offset before the true one ends the entry there). Read as check reads
// it, once as it streams past, an archive is never found whole when an unlock refuses it. (It may
// be refused where an unlock takes it: libarchive never checks a link target's checksum. And two
// refusals may differ, unsafe or damaged, on archives that libarchive itself cannot read.) An
// unlock that stages files as they pass and one that writes every file from the archive reach the
// same verdict.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArchiveInspector.h"
#include "archive/ChunkChannel.h"
#include "archive/ZipExtractor.h"
#include "archive/ZipStager.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"
#include "zip/ZipDirectoryCheck.h"
#include "zip/ZipStreamCheck.h"

namespace {

struct Listed {
  std::string name;
  std::uint64_t size;
  bool link;  // libarchive gives a link no size
};

// libarchive's reading, or nothing when it refuses anything on the way (a refusal is no
// disagreement).
bool readWithLibarchive(const std::uint8_t* data, std::size_t size, std::vector<Listed>& out) {
  struct archive* reader = archive_read_new();
  archive_read_support_format_zip_seekable(reader);
  bool ok = archive_read_open_memory(reader, data, size) == ARCHIVE_OK;
  struct archive_entry* entry;
  while (ok) {
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      ok = false;
      break;
    }
    const char* name = archive_entry_pathname(entry);
    out.push_back({name ? name : "", static_cast<std::uint64_t>(archive_entry_size(entry)),
                   archive_entry_filetype(entry) == AE_IFLNK});
    char buffer[4096];
    la_ssize_t got;
    while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
    }
    if (got < 0) ok = false;
  }
  archive_read_free(reader);
  return ok;
}

// What the user is told.
const char* verdict(qelvarin::ZipExtractor::Result result) {
  using Result = qelvarin::ZipExtractor::Result;
  switch (result) {
    case Result::Ok:
      return "ok";
    case Result::UnsafeEntry:
    case Result::Oversized:
      return "unsafe";
    case Result::CannotWrite:
    case Result::DiskFull:
      return "cannot write";
    default:
      return "damaged";
  }
}

// An unlock's verdict on an archive that passed the directory check: survey, then unpack.
const char* unlockVerdict(const std::string& dir, const std::uint8_t* data, std::size_t size) {
  const std::string archive = dir + "/archive.zip";
  const std::string target = dir + "/目标";
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const auto survey = qelvarin::ZipExtractor::survey(archive);
  if (survey.result != qelvarin::ZipExtractor::Result::Ok) return verdict(survey.result);
  if (mkdir(target.c_str(), 0700) != 0) std::abort();
  const char* result = verdict(qelvarin::ZipExtractor::extract(archive, target, {}, survey));
  if (!qelvarin::fs::removeTree(target)) std::abort();
  return result;
}

// The same with the files that staging wrote as the archive passed.
const char* stagedVerdict(const std::string& dir, int archiveFd, qelvarin::ZipStager& stager) {
  const std::string target = dir + "/目标";
  const auto survey = qelvarin::ZipExtractor::survey(archiveFd, 4096, &stager);
  if (survey.result != qelvarin::ZipExtractor::Result::Ok) return verdict(survey.result);
  if (mkdir(target.c_str(), 0700) != 0) std::abort();
  const int targetFd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char* result =
      verdict(qelvarin::ZipExtractor::extract(archiveFd, targetFd, {}, survey, &stager));
  close(targetFd);
  if (!qelvarin::fs::removeTree(target)) std::abort();
  return result;
}

const char* inspectVerdict(const std::uint8_t* data, std::size_t size) {
  qelvarin::ChunkChannel channel(1000, 2);
  std::thread writer([&] {
    for (std::size_t at = 0; at < size; at += 777) {
      channel.push(std::string_view(reinterpret_cast<const char*>(data) + at,
                                    std::min<std::size_t>(777, size - at)));
    }
    channel.close();
  });
  const auto outcome = qelvarin::ArchiveInspector::inspect(channel, 4096, {});
  writer.join();
  return verdict(outcome.result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qelvarin::test::TempDir dir;
  auto read = [&](std::uint64_t offset, char* out, std::size_t length) {
    if (offset > size || length > size - offset) return false;
    std::memcpy(out, data + offset, length);
    return true;
  };
  std::vector<qelvarin::ZipDirectoryCheck::Entry> entries;
  const auto result = qelvarin::ZipDirectoryCheck::check(read, size, [&](const auto& entry) {
    entries.push_back(entry);
    return true;
  });
  if (result == qelvarin::ZipDirectoryCheck::Result::CannotRead) std::abort();

  {
    qelvarin::ZipStreamCheck stream;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0, step = 1; at < size; at += step, step = step * 5 % 777 + 1) {
      stream.feed(bytes.substr(at, step));
    }
    if (stream.finish() && result != qelvarin::ZipDirectoryCheck::Result::Ok) std::abort();
  }

  // Staging in uneven pieces reaches the same verdict, and gives the bytes back as they came; an
  // unlock with what it staged reaches the same verdict as one without.
  const char* unlock = result == qelvarin::ZipDirectoryCheck::Result::Ok
                           ? unlockVerdict(dir.path(), data, size)
                           : "damaged";
  qelvarin::fs::FileWriter copy;
  if (!copy.openUnnamed(dir.path())) std::abort();
  {
    const std::string staging = dir.path() + "/staged";
    if (mkdir(staging.c_str(), 0700) != 0) std::abort();
    const int stagingFd = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    {
      qelvarin::ZipStager stager(copy, stagingFd);
      const std::string_view bytes(reinterpret_cast<const char*>(data), size);
      for (std::size_t at = 0, step = 1; at < size; at += step, step = step * 3 % 1024 + 1) {
        if (!stager.write(bytes.substr(at, step))) std::abort();
      }
      stager.finish();
      if (stager.consistent() != (result == qelvarin::ZipDirectoryCheck::Result::Ok)) std::abort();
      std::string back(size, '\0');
      if (!stager.readAt(0, back.data(), size) || back != bytes) std::abort();
      if (stager.consistent()) {
        const char* staged = stagedVerdict(dir.path(), copy.descriptor(), stager);
        if (std::strcmp(staged, unlock) != 0) {
          std::fprintf(stderr, "unlock: %s, staged: %s\n", unlock, staged);
          std::abort();
        }
      }
    }
    close(stagingFd);
    if (rmdir(staging.c_str()) != 0) std::abort();  // nothing staged is left behind
  }
  copy.discard();

  {
    const char* inspected = inspectVerdict(data, size);
    if (std::strcmp(inspected, "ok") == 0 && std::strcmp(unlock, "ok") != 0 &&
        std::strcmp(unlock, "cannot write") != 0) {
      std::fprintf(stderr, "unlock: %s, check: %s\n", unlock, inspected);
      std::abort();
    }
  }

  if (result != qelvarin::ZipDirectoryCheck::Result::Ok) return 0;
  std::vector<Listed> listed;
  if (!readWithLibarchive(data, size, listed)) return 0;
  // An archive without entries is one libarchive does not recognise at all: no disagreement.
  if (listed.size() != entries.size()) std::abort();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    std::string name = entries[i].name;
    // libarchive takes backslashes for separators in a name without a slash (as if made on
    // Windows), and marks a directory with a trailing slash of its own.
    if (name.find('/') == std::string::npos) {
      for (char& c : name)
        if (c == '\\') c = '/';
    }
    if (listed[i].name != name && listed[i].name != name + "/") std::abort();
    if (listed[i].name.back() != '/' && !listed[i].link && listed[i].size != entries[i].size) {
      std::abort();
    }
  }
  return 0;
}
