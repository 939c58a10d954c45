#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Association.h"

namespace qelvarin {
namespace {

std::string packagingFile(const std::string& name) {
  const char* root = std::getenv("QELVARIN_TEST_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/packaging/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An install for all users and every lock both describe the .lcw type: the two must never differ,
// or whichever the desktop reads last decides the type's name, glob and icon.
TEST(InstalledTypeTest, SystemPackageEqualsTheOneEveryLockWrites) {
  EXPECT_EQ(packagingFile("qelvarin-lcw.xml"), lcwMimePackage());
}

TEST(InstalledTypeTest, MenuEntryAndMetainfoOpenTheType) {
  const std::string type = kLcwMimeType;
  EXPECT_NE(packagingFile("org.qelvarin.Qelvarin.desktop.in").find("\nMimeType=" + type + ";\n"),
            std::string::npos);
  EXPECT_NE(packagingFile("org.qelvarin.Qelvarin.metainfo.xml")
                .find("<mediatype>" + type + "</mediatype>"),
            std::string::npos);
}

}  // namespace
}  // namespace qelvarin
