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

void show(const ListContext& context, const char* text) {
  context.messages.showMessage(plainMessage(text));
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
    context.messages.showMessage(plainMessage(context.programDirectory + "/已加密库不存在"));
    // Another copy of the program may make the list at the same moment: its list is complete
    // when it appears, and this folder is recorded into it.
    if (!db.create(withoutExtension(context)) && errno != EEXIST) {
      show(context, "创建数据库失败！");
      return missing;
    }
    db.close();
    context.view.setDatabaseFile(withoutExtension(context));
    fileName = lowerCaseName(context);
  }
  // From here every step runs, whatever failed before it: the user sees each failure in turn.
  if (!db.open(fileName)) show(context, "打开数据库不成功");
  if (!db.makeCurrent(kListAlias)) show(context, "置当前库失败");
  if (!db.addEntry(folder)) show(context, "加记录不成功");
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
    show(context, "打开数据库失败");
    return;
  }
  if (!db.makeCurrent(kListAlias)) {
    show(context, "置当前库失败！");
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
    show(context, "打开已加密库失败！");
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
    show(context, "打开已加密库失败！");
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
    show(context, "先看一下美图");
    context.view.repaintWindow();
    context.view.setPictureVisible(true);
  } else {
    context.view.setPictureVisible(false);
  }
  db.close();
}

}  // namespace qelvarin
