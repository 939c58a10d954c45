#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qelvarin {

// The single field of the list, which is also the title of the grid's one column.
inline constexpr const char* kListFieldName = "已加密文件列表";
// The alias under which the list database is opened, also its file's base name.
inline constexpr const char* kListAlias = "已加密库";

// The record database that holds the encrypted-file list: one file, one text field
// "已加密文件列表", one record per encrypted folder, in the order added. Callers may name the file
// "<dir>/已加密库.EDB", "<dir>/已加密库.edb" or "<dir>/已加密库"; all reach "<dir>/已加密库.EDB".
class ListDatabase {
 public:
  ListDatabase();
  ~ListDatabase();
  ListDatabase(const ListDatabase&) = delete;
  ListDatabase& operator=(const ListDatabase&) = delete;

  static std::string resolveFileName(const std::string& fileName);
  static bool exists(const std::string& fileName);

  // Makes the file with the single field and no records, complete before it appears under its
  // name; false on failure, with errno EEXIST when anything stands at the name (another copy of
  // the program may have made the list just now), which is left as it is.
  bool create(const std::string& fileName);
  // Opens under the alias (the file's base name without extension when empty); the opened database
  // becomes the current one.
  bool open(const std::string& fileName, const std::string& alias = "");
  bool makeCurrent(const std::string& alias);
  void close();  // closes the current database; nothing when none is open

  bool addEntry(const std::string& path);  // appended; becomes current
  std::string readPath() const;            // current record's text, or empty
  bool goToFirst();
  bool findPath(const std::string& path);  // from the current record on, exact bytes
  bool deleteCurrent();
  bool purge();
  bool stepForward();
  bool removeAll();

  // For the grid: every record's text in record order (empty when the file is missing or
  // unreadable), and the removal of the record shown in row `row` (counted from 1).
  static std::vector<std::string> readAllPaths(const std::string& fileName);
  static bool deleteRecordAt(const std::string& fileName, int row);
  // As readAllPaths, but nothing when the file is missing or is not a readable list database, so
  // that the grid can show no column then.
  static std::optional<std::vector<std::string>> tryReadAllPaths(const std::string& fileName);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qelvarin
