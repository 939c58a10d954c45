# The Debian package, made by CPack from the install rules of packaging/CMakeLists.txt:
#   cd build && cpack -G DEB      (scripts/package.sh does this)
# CPack packs the build tree that is already there, so a package costs no second compile.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelvarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CONTACT "Qelvarin developers <maintainers@qelvarin.org>"
    CACHE STRING "The package's maintainer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lock folders behind a password")
# The extended description: CPack puts the summary first and indents every line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Qelvarin packs a folder, seals it into one encrypted file named after it
(folder.lcw, Argon2id and XChaCha20-Poly1305), removes the folder and lists
it in its window. Typing the password and picking the .lcw file, opening it
from the file manager or right-clicking its entry gives the folder back.

A folder is removed only once its encrypted file is complete on the disk,
and an encrypted file only once the restored folder is. The window speaks
Chinese; the command line qelvarin does the same from a terminal or a
script.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's Chinese text needs a CJK font and Qt's Chinese buttons; the association brings the
# desktop's caches up to date with the last two.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-noto-cjk, qt6-translations-l10n, shared-mime-info, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
