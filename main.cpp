#include "ui/Application.h"

int main(int argc, char** argv) {
  return qelvarin::runApplication(argc, argv);
}
