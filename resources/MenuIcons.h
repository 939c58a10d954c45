#pragma once

namespace qelvarin {

// The 28 menu icons of the resource file, ":/menu/00.png" to ":/menu/27.png" (16 x 15, RGBA).
// The numbers are the files' numbers; make_resources.py draws them in this order.
enum class MenuIcon : int {
  kLock = 0,             // "加密文件夹": a padlock over a folder
  kUnlock = 1,           // "解密文件夹": an open padlock over an open folder
  kOpenBackup = 2,       // "打开备份文件": an arrow rising out of an archive box
  kExit = 3,             // "退出": a door and a red arrow
  kChangePicture = 4,    // "改变原图片": a picture and a pencil
  kRestorePicture = 5,   // "显示原图片": a picture and a circular arrow
  kDecryptSelected = 6,  // "解密所选文件": list rows and an open padlock
  kDelete = 7,           // "删除": a sheet and a red cross
  kDeleteAll = 8,        // "全部删除": a waste bin
  kMasked = 9,           // "密码方式": a box of asterisks
  kPlain = 10,           // "通常方式": a box with "ab"
  kHelp = 11,            // "帮助主题": a question mark on a teal disc
  kAbout = 12,           // "关于本软件": an "i" on a blue disc
  kFileMenu = 13,        // "文件": a folder
  kPictureMenu = 14,     // "改变图片": a picture
  kPasswordMenu = 15,    // "密码输入方式": a key
  kHelpMenu = 16,        // "帮助": an open book
  kAboutMenu = 17,       // "关于": a star
  kList = 18,            // "右菜单": a list
  kKey = 19,             // spare: a green key
  kShield = 20,          // spare: a shield with a tick
  kFolderOpen = 21,      // spare: an open folder
  kMark = 22,            // spare: the program's mark
  kContainer = 23,       // spare: a locked container file
  kDisk = 24,            // spare: a disk
  kRefresh = 25,         // spare: a circular arrow
  kShow = 26,            // spare: an eye
  kHide = 27,            // spare: a crossed-out eye
};

inline constexpr int kMenuIconCount = 28;

// The resource path of an icon, ":/menu/NN.png".
inline constexpr const char* menuIconPath(MenuIcon icon) {
  constexpr const char* kPaths[kMenuIconCount] = {
      ":/menu/00.png", ":/menu/01.png", ":/menu/02.png", ":/menu/03.png", ":/menu/04.png",
      ":/menu/05.png", ":/menu/06.png", ":/menu/07.png", ":/menu/08.png", ":/menu/09.png",
      ":/menu/10.png", ":/menu/11.png", ":/menu/12.png", ":/menu/13.png", ":/menu/14.png",
      ":/menu/15.png", ":/menu/16.png", ":/menu/17.png", ":/menu/18.png", ":/menu/19.png",
      ":/menu/20.png", ":/menu/21.png", ":/menu/22.png", ":/menu/23.png", ":/menu/24.png",
      ":/menu/25.png", ":/menu/26.png", ":/menu/27.png"};
  return kPaths[static_cast<int>(icon)];
}

}  // namespace qelvarin
