#pragma once

#include <string>

#include "archive/ZipExtractor.h"

namespace qelvarin::test {

// What the user is told: the message an unlock shows for each result.
inline std::string verdict(ZipExtractor::Result result) {
  switch (result) {
    case ZipExtractor::Result::Ok:
      return "ok";
    case ZipExtractor::Result::UnsafeEntry:
    case ZipExtractor::Result::Oversized:
      return "unsafe";
    default:
      return "damaged";
  }
}

}  // namespace qelvarin::test
