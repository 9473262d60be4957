# Install rules and packages: the suite, our kiv, the README and kiv's contract.
#   Linux:   .tar.gz and .deb (preset "release"); Windows: .zip (preset "windows-release").
# scripts/package.sh builds all three reproducibly into dist/.
include(GNUInstallDirs)
set(KIV_PACKAGE_NAME kiv-file-drop-suite)
set(KIV_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KIV_PACKAGE_NAME})
# Our kiv sits beside the suite, where the suite looks for it. On Linux both live out of PATH
# (a `kiv` there would shadow the kiv a user tests and clash with a package of it), and bin/ holds
# a link to the suite; the suite finds its own file through the link.
if(WIN32)
  install(TARGETS file_drop_integration kiv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  set(KIV_INSTALL_TOOL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/${KIV_PACKAGE_NAME})
  install(TARGETS file_drop_integration kiv RUNTIME DESTINATION ${KIV_INSTALL_TOOL_DIR})
  cmake_path(RELATIVE_PATH KIV_INSTALL_TOOL_DIR BASE_DIRECTORY ${CMAKE_INSTALL_BINDIR}
    OUTPUT_VARIABLE link_target)
  set(link "${PROJECT_BINARY_DIR}/install-links/file_drop_integration")
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/install-links")
  file(CREATE_LINK "${link_target}/file_drop_integration" "${link}" SYMBOLIC)
  install(FILES "${link}" DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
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
