// Placeholder until the list procedures land.
#include "list/ListProcedures.h"

namespace qelvarin {

void recordFolder(const ListContext&, const std::string&) {}
void removeFolderEntries(const ListContext&, const std::string&) {}
std::optional<std::string> readSelectedEntry(const ListContext&) {
  return std::nullopt;
}
void deleteSelectedEntry(const ListContext&) {}
void deleteAllEntries(const ListContext&) {}

}  // namespace qelvarin
