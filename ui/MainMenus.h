#pragma once

#include <QObject>
#include <QString>
#include <map>

class QAction;
class QMainWindow;
class QMenu;

namespace qelvarin {

enum class MenuIcon : int;

// The menus of the main window: the five menus of the menu bar and the grid's pop-up menu
// "右菜单", which never appears in the bar. Every menu and item carries its caption as objectName.
class MainMenus : public QObject {
  Q_OBJECT
 public:
  explicit MainMenus(QMainWindow& window);

  // The item with this caption; nullptr when there is none.
  QAction* action(const QString& caption) const;
  QMenu* popupMenu() const { return popup_; }

 private:
  QMenu* addMenu(QMenu* menu, const QString& caption);
  void addItem(QMenu* menu, const QString& caption, MenuIcon icon);

  QMenu* popup_ = nullptr;
  std::map<QString, QAction*> actions_;
};

}  // namespace qelvarin
