#pragma once

#include <optional>
#include <string>

#include "list/ListReport.h"
#include "list/ListViewPort.h"

namespace qelvarin {

struct ListContext {
  ListReport& reports;
  ListViewPort& view;
  std::string programDirectory;  // no trailing '/'
};

// True when the list did not exist yet: the first report is then that it is made.
bool recordFolder(const ListContext& context, const std::string& folder);
void removeFolderEntries(const ListContext& context, const std::string& folder);
// The text of the grid's current cell, or nothing when the database cannot be opened.
std::optional<std::string> readSelectedEntry(const ListContext& context);
void deleteSelectedEntry(const ListContext& context);
void deleteAllEntries(const ListContext& context);

}  // namespace qelvarin
