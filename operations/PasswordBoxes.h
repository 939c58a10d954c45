#pragma once

#include "container/SecretString.h"

namespace qelvarin {

// The main window's three password boxes, which the window's lock and unlock read when they
// start. Only the window has them: the command line hands its passwords to the operations as
// arguments.
class PasswordBoxes {
 public:
  virtual ~PasswordBoxes() = default;
  // Each text as UTF-8, in memory that is wiped when it goes.
  virtual SecretString passwordText() const = 0;         // 编辑框1
  virtual SecretString repeatPasswordText() const = 0;   // 编辑框2
  virtual SecretString decryptPasswordText() const = 0;  // 编辑框3
};

}  // namespace qelvarin
