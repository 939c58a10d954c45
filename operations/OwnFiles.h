#pragma once

#include <string>

#include "platform/PlatformPort.h"

namespace qelvarin {

// What of the program's own lies in `folder` or anywhere below it: the program itself, its list of
// locked folders and picture (the program directory), the stored backup password. Worded for the
// message that refuses to lock such a folder ("本软件和它的已加密库", "本软件的已加密库、图片和
// 备份密码"); empty when nothing does. Locking would seal these inside and remove them.
std::string ownFilesInside(const std::string& folder, const PlatformPort& platform);

}  // namespace qelvarin
