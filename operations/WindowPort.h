#pragma once

#include <cstdint>
#include <string>

#include "container/MessagePort.h"
#include "container/SecretString.h"

namespace qelvarin {

enum class FileDialogId {
  Decrypt,  // 通用对话框1, "请选定欲解密的文件名："
  Backup,   // 通用对话框2, "请选定已备份的加密文件"
};

// What an operation needs from the main window.
class WindowPort : public MessagePort {
 public:
  virtual void setStatusText(const std::string& text) = 0;  // 标签4
  virtual void setProgress(int value) = 0;                  // 进度条1, 0 to 100
  // Folder browser; an empty path when the user cancels.
  virtual std::string browseForFolder(const std::string& title) = 0;
  // Open-file dialog; an empty filter lists every file, an empty directory keeps the default one.
  // An empty path when no file was chosen.
  virtual std::string chooseFile(FileDialogId dialog, const std::string& filter,
                                 const std::string& initialDirectory) = 0;
  // Input box; false when cancelled. The answer is held as a secret (the input box asks for
  // passwords).
  virtual bool askText(const std::string& prompt, const std::string& title, bool masked,
                       SecretString& text) = 0;
  // Called often during long work: repaint and let the bar move, but process no user input.
  virtual void keepResponsive() = 0;
  // Bytes of the current step (packing, sealing, unsealing, unpacking) done so far and in all, for
  // a display that shows more than the bar; called often.
  virtual void reportBytes(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
  // True once the user asked to stop: a lock or unlock then ends at its next safe point, leaving
  // the folder or the container as it was. The window never asks.
  virtual bool stopRequested() const { return false; }
};

}  // namespace qelvarin
