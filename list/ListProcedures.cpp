#include "list/ListProcedures.h"

#include <cerrno>

#include "list/ListDatabase.h"

namespace qelvarin {

namespace {

// The list database is named in three ways; ListDatabase makes all of them the one file.
std::string withoutExtension(const ListContext& context) {
  return context.programDirectory + "/已加密库";
}
std::string lowerCaseName(const ListContext& context) {
  return context.programDirectory + "/已加密库.edb";
}
std::string upperCaseName(const ListContext& context) {
  return context.programDirectory + "/已加密库.EDB";
}

// Shows the picture over the list when the view has no rows, reloading once more as the grid
// does after it becomes empty; otherwise uncovers the list.
void coverWhenEmpty(const ListContext& context) {
  if (context.view.rowCount() == 0) {
    context.view.setPictureVisible(true);
    context.view.reload();
  } else {
    context.view.setPictureVisible(false);
  }
}

}  // namespace

bool recordFolder(const ListContext& context, const std::string& folder) {
  ListDatabase db;
  std::string fileName = withoutExtension(context);
  const bool missing = !ListDatabase::exists(lowerCaseName(context));
  if (missing) {
    context.reports.report(ListEvent::Made);
    // Another copy of the program may make the list at the same moment: its list is complete
    // when it appears, and this folder is recorded into it.
    if (!db.create(withoutExtension(context)) && errno != EEXIST) {
      context.reports.report(ListEvent::NotCreated);
      return missing;
    }
    db.close();
    context.view.setDatabaseFile(withoutExtension(context));
    fileName = lowerCaseName(context);
  }
  // From here every step runs, whatever failed before it: each failure is reported in turn.
  if (!db.open(fileName)) context.reports.report(ListEvent::NotOpenedToRecord);
  if (!db.makeCurrent(kListAlias)) context.reports.report(ListEvent::NotCurrentToRecord);
  if (!db.addEntry(folder)) context.reports.report(ListEvent::EntryNotAdded);
  context.view.reload();
  if (!db.readPath().empty()) {
    context.view.setPictureVisible(false);
    context.view.setGridVisible(true);
  } else {
    context.view.setPictureVisible(true);
  }
  db.close();
  return missing;
}

void removeFolderEntries(const ListContext& context, const std::string& folder) {
  ListDatabase db;
  if (!db.open(withoutExtension(context))) {
    context.reports.report(ListEvent::NotOpenedToForget);
    return;
  }
  if (!db.makeCurrent(kListAlias)) {
    context.reports.report(ListEvent::NotCurrentToForget);
    db.close();
    return;
  }
  db.goToFirst();
  // One search for each row the view showed when the removal began; a search starts at the
  // current record, so a removed record's neighbour is never skipped.
  const int rows = context.view.rowCount();
  for (int i = 0; i < rows; ++i) {
    if (db.findPath(folder)) {
      db.deleteCurrent();
      db.purge();
      context.view.reload();
    }
    db.stepForward();
  }
  coverWhenEmpty(context);
  db.close();
}

std::optional<std::string> readSelectedEntry(const ListContext& context) {
  ListDatabase db;
  if (!db.open(upperCaseName(context), kListAlias)) {
    context.reports.report(ListEvent::NotOpenedToRead);
    return std::nullopt;
  }
  db.makeCurrent(kListAlias);
  const int row = context.view.currentRow();
  const int column = context.view.currentColumn();
  std::string text = context.view.cellText(row, column);
  db.close();
  return text;
}

void deleteSelectedEntry(const ListContext& context) {
  ListDatabase db;
  if (!db.open(upperCaseName(context), kListAlias)) {
    context.reports.report(ListEvent::NotOpenedToRead);
    return;
  }
  db.makeCurrent(kListAlias);
  const int row = context.view.currentRow();
  if (row >= 1) context.view.deleteRow(row);
  context.view.reload();
  coverWhenEmpty(context);
  db.close();
}

void deleteAllEntries(const ListContext& context) {
  ListDatabase db;
  db.open(lowerCaseName(context));
  db.removeAll();
  context.view.reload();
  if (db.readPath().empty()) {
    context.reports.report(ListEvent::Emptied);
    context.view.repaintWindow();
    context.view.setPictureVisible(true);
  } else {
    context.view.setPictureVisible(false);
  }
  db.close();
}

}  // namespace qelvarin
