# Install rules and packages: the suite, our kiv, the README and kiv's contract.
#   Linux:   .tar.gz and .deb (preset "release"); Windows: .zip (preset "windows-release").
# scripts/package.sh builds all three reproducibly into dist/.
include(GNUInstallDirs)
set(KIV_PACKAGE_NAME kiv-file-drop-suite)
set(KIV_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KIV_PACKAGE_NAME})
# Our kiv: beside the suite on Windows; on Linux out of PATH, where a `kiv` would shadow the kiv
# a user tests and clash with a package of it.
if(WIN32)
  set(KIV_INSTALL_TOOL_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(KIV_INSTALL_TOOL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/${KIV_PACKAGE_NAME})
endif()

install(TARGETS file_drop_integration RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kiv RUNTIME DESTINATION ${KIV_INSTALL_TOOL_DIR})
install(FILES README.md docs/kiv-contract.md DESTINATION ${KIV_INSTALL_DOC_DIR})

set(CPACK_PACKAGE_NAME ${KIV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VENDOR "kiv file-drop suite developers")
set(CPACK_PACKAGE_CONTACT "kiv file-drop suite developers")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${KIV_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME ${KIV_PACKAGE_NAME}-${PROJECT_VERSION}-linux-x86_64)
  # <name>_<version>_amd64.deb, installed under /usr.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The file_drop_integration suite checks, from outside, what a kiv executable does
with agents' file drops. Our own kiv comes with it as the default tool;
KIV_EXECUTABLE names any other.")
endif()
include(CPack)
