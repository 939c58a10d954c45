// Hostile bytes in place of the list database: every record operation must fail cleanly or work,
// never crash.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "list/ListDatabase.h"
#include "support/TempDir.h"

// SQLite syncs its journal on every change; a memory file system keeps the disk out of the loop.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qelvarin::test::TempDir dir;
  const std::string file = dir / "已加密库.EDB";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  qelvarin::ListDatabase db;
  if (db.open(file)) {
    db.makeCurrent("已加密库");
    std::string first = db.readPath();
    db.goToFirst();
    // Bounded like every walk the program makes: at most one search per record.
    for (int i = 0; i < 64 && db.findPath(first); ++i) {
      db.stepForward();
    }
    db.addEntry("/tmp/folder");
    db.close();
  }
  qelvarin::ListDatabase::readAllPaths(file);
  qelvarin::ListDatabase::deleteRecordAt(file, 1);
  return 0;
}
