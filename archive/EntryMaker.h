#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "archive/AttributeRestore.h"
#include "archive/EntryDataCheck.h"
#include "archive/ExtractResult.h"
#include "archive/ProgressReporter.h"
#include "archive/SmallFileWriter.h"
#include "archive/ZipStager.h"
#include "zip/CentralDirectory.h"

namespace qelvarin {

// The bar, and the bytes of data written so far out of those declared.
struct DataProgress {
  ProgressReporter& bar;
  const std::function<void(std::uint64_t, std::uint64_t)>& onBytes;
  std::uint64_t done;
  std::uint64_t total;

  void advance(std::uint64_t bytes) {
    done += bytes;
    if (onBytes) onBytes(done, total);
    bar.advance(bytes);
  }
};

// Makes the entries of an archive, checked already, in the directory open as targetFd: a fresh
// private directory that only this unpacking writes into, so that a name that passed the checks
// leads where it says. A small file without attributes is read and checked here, then made by a
// SmallFileWriter while the next entries are read: make() may return before it stands, and a
// failure to make it is told by a later make(), settle() or finish(). Each entry is made under
// exactly its name's bytes, through the descriptor, never following a link: a file with its final
// permission bits, its data (runs of zero blocks left as holes, never more than it declared),
// attributes, exact mode and times; a link with its target and times; a directory owner-only until
// everything inside it is made (finish()). A parent that no entry names is made as a plain
// directory. A file whose data a ZipStager staged only gets its mode, times and name.
class EntryMaker {
 public:
  using Result = ExtractResult;
  // Reads the entry's data through the archive's checks (EntryDataCheck) into `output` (null: the
  // data is checked and dropped); returns their verdict.
  using ReadData = std::function<Result(EntryDataCheck::Output* output)>;

  // `writers` is how many threads make small files (0: every file is made by make() itself).
  EntryMaker(int targetFd, AttributeRestore& restore, DataProgress& progress, unsigned writers = 0);

  // `sameAs`, when given, names a file made before from an entry of the same size and checksum that
  // this one is the same file as: it is given this name too (its data still passes its checks).
  // `staged`, when given, holds a file's data, checked already as it was staged.
  Result make(const CentralEntry& entry, const ReadData& readData, const std::string& sameAs = {},
              const ZipStager::StagedFile& staged = {});
  // Gives the directories their attributes, modes and times, deepest first, once every file
  // stands.
  Result finish();
  // Whether a file handed to the writers failed.
  bool failed() const { return writer_ && writer_->failed(); }
  // Waits for the files handed to the writers; the earliest failure among them comes before
  // `later`, the verdict on an entry after them.
  Result settle(Result later = Result::Ok);

 private:
  Result makeParents(const std::string& name);
  Result makeDirectory(const std::string& name, const CentralEntry& entry,
                       const ReadData& readData);
  Result makeFile(const std::string& name, const CentralEntry& entry, const ReadData& readData,
                  const ZipStager::StagedFile& staged = {});
  // Reads and checks a small file's data, then hands it to the writers.
  Result handOver(const std::string& name, const CentralEntry& entry, const ReadData& readData);
  Result makeSameFile(const std::string& name, const CentralEntry& entry, const std::string& sameAs,
                      const ReadData& readData);
  Result placeStaged(const ZipStager::StagedFile& staged, const std::string& name,
                     const CentralEntry& entry);
  Result makeLink(const std::string& name, const CentralEntry& entry, const ReadData& readData);

  const int targetFd_;
  AttributeRestore& restore_;
  DataProgress& progress_;
  std::size_t blockSize_ = 4096;
  mode_t umask_;
  std::unordered_set<std::string> directories_;  // made so far
  std::uint64_t index_ = 0;                      // of the entry being made
  std::unique_ptr<SmallFileWriter> writer_;
};

}  // namespace qelvarin
