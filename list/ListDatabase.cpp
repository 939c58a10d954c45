// Placeholder until the list database lands.
#include "list/ListDatabase.h"

namespace qelvarin {

struct ListDatabase::State {};
ListDatabase::ListDatabase() = default;
ListDatabase::~ListDatabase() = default;
std::string ListDatabase::resolveFileName(const std::string& f) { return f; }
bool ListDatabase::exists(const std::string&) { return false; }
bool ListDatabase::create(const std::string&) { return false; }
bool ListDatabase::open(const std::string&, const std::string&) { return false; }
bool ListDatabase::makeCurrent(const std::string&) { return false; }
void ListDatabase::close() {}
bool ListDatabase::addEntry(const std::string&) { return false; }
std::string ListDatabase::readPath() const { return {}; }
bool ListDatabase::goToFirst() { return false; }
bool ListDatabase::findPath(const std::string&) { return false; }
bool ListDatabase::deleteCurrent() { return false; }
bool ListDatabase::purge() { return false; }
bool ListDatabase::stepForward() { return false; }
bool ListDatabase::removeAll() { return false; }
std::vector<std::string> ListDatabase::readAllPaths(const std::string&) { return {}; }
bool ListDatabase::deleteRecordAt(const std::string&, int) { return false; }

}  // namespace qelvarin
