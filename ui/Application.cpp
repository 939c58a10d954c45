#include "ui/Application.h"

#include <cstdio>

namespace qelvarin {

int runApplication(int, char**) {
  std::puts("Qelvarin: the window is not built yet; there is nothing to start.");
  return 0;
}

}  // namespace qelvarin
