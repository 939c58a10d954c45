#include "ui/StartUp.h"

#include <QWidget>

#include "container/MessagePort.h"
#include "list/ListDatabase.h"
#include "list/ListViewPort.h"
#include "ui/PictureBox.h"
#include "ui/PictureOperations.h"
#include "ui/Resources.h"

namespace qelvarin {

void runStartUpSequence(const StartUpContext& context) {
  // The controls keep the platform's own themed look; there is nothing to switch on.
  const std::string databaseFile = context.programDirectory + "/已加密库.edb";
  context.list.setDatabaseFile(databaseFile);
  context.firstPassword.setFocus(Qt::OtherFocusReason);

  ListDatabase database;
  if (!database.open(databaseFile)) {
    // Typical of a first run: the list is created by the first encryption. The window keeps the
    // built-in picture over the grid.
    context.messages.showMessage(plainMessage("打开数据库失败"));
    return;
  }
  if (!database.makeCurrent("已加密库")) {
    context.messages.showMessage(plainMessage("置当前库失败！"));
  }
  if (database.readPath().empty()) {
    context.list.setGridVisible(false);
    context.list.setPictureVisible(true);
  } else {
    context.list.setPictureVisible(false);
  }
  context.picture.setPicture(readWholeFile(pictureFilePath(context.programDirectory)));
  if (context.picture.picture().isEmpty()) context.picture.setPicture(kDefaultPicture());
  database.close();
}

}  // namespace qelvarin
