// Writes a list database holding the given folder paths, in order, for the screenshots script:
//   make_list_fixture <program directory> [path...]
#include <cstdio>
#include <string>

#include "list/ListDatabase.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program directory> [path...]\n", argv[0]);
    return 2;
  }
  const std::string file = std::string(argv[1]) + "/已加密库.EDB";
  qelvarin::ListDatabase database;
  if (!database.create(file)) {
    std::fprintf(stderr, "cannot create %s\n", file.c_str());
    return 1;
  }
  database.close();
  if (!database.open(file)) return 1;
  for (int i = 2; i < argc; ++i) {
    if (!database.addEntry(argv[i])) return 1;
  }
  database.close();
  return 0;
}
