/*
 * Builds the window's menus from one table of captions and icons and keeps each item's action in a
 * map under its caption. Entries marked for the bar go into the menu bar, the other becomes a
 * free-standing pop-up. Callers fetch actions by caption and connect them; nothing is connected
 * here, so a caption changed in the table must change in those lookups too.
 */
#include "ui/MainMenus.h"

#include <QAction>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "resources/MenuIcons.h"
#include "ui/Fonts.h"

namespace qelvarin {

namespace {

struct Item {
  const char* caption;
  MenuIcon icon;
};

struct Menu {
  const char* caption;
  bool inBar;
  // The list only refers to an array that lives as long as the table in the constructor, so a Menu
  // must not be kept beyond it.
  std::initializer_list<Item> items;
};

}  // namespace

MainMenus::MainMenus(QMainWindow& window) : QObject(&window) {
  const QFont menuFont = windowFont(QStringLiteral("新宋体"), 12);
  QMenuBar* bar = window.menuBar();
  bar->setFont(menuFont);

  const Menu menus[] = {
      {"文件",
       true,
       {{"加密文件夹", MenuIcon::kLock},
        {"解密文件夹", MenuIcon::kUnlock},
        {"打开备份文件", MenuIcon::kOpenBackup},
        {"退出", MenuIcon::kExit}}},
      {"改变图片",
       true,
       {{"改变原图片", MenuIcon::kChangePicture}, {"显示原图片", MenuIcon::kRestorePicture}}},
      {"右菜单",
       false,
       {{"解密所选文件", MenuIcon::kDecryptSelected},
        {"删除", MenuIcon::kDelete},
        {"全部删除", MenuIcon::kDeleteAll}}},
      {"密码输入方式", true, {{"密码方式", MenuIcon::kMasked}, {"通常方式", MenuIcon::kPlain}}},
      {"帮助", true, {{"帮助主题", MenuIcon::kHelp}}},
      {"关于", true, {{"关于本软件", MenuIcon::kAbout}}},
  };
  for (const Menu& entry : menus) {
    const QString caption = QString::fromUtf8(entry.caption);
    // The pop-up gets the window as parent, which deletes it; the bar owns the menus it makes
    // itself.
    QMenu* menu = entry.inBar ? bar->addMenu(caption) : new QMenu(caption, &window);
    addMenu(menu, caption);
    menu->setFont(menuFont);
    if (!entry.inBar) popup_ = menu;
    for (const Item& item : entry.items) addItem(menu, QString::fromUtf8(item.caption), item.icon);
  }
}

QMenu* MainMenus::addMenu(QMenu* menu, const QString& caption) {
  menu->setObjectName(caption);
  menu->setToolTipsVisible(false);
  return menu;
}

void MainMenus::addItem(QMenu* menu, const QString& caption, MenuIcon icon) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(caption);
  action->setIcon(QIcon(QString::fromUtf8(menuIconPath(icon))));
  action->setIconVisibleInMenu(true);
  // Captions must be unique across the menus: a second item with the same caption would take the
  // first one's place in the map.
  actions_[caption] = action;
}

QAction* MainMenus::action(const QString& caption) const {
  auto it = actions_.find(caption);
  return it == actions_.end() ? nullptr : it->second;
}

}  // namespace qelvarin
