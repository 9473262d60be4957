# Install rules and packages: the suite, our kiv, the README, kiv's contract, the license and the
# notices; on Linux also a man page, Debian's copyright file and a changelog.
#   Linux:   .tar.gz and .deb (preset "release"); Windows: .zip (preset "windows-release").
# scripts/package.sh builds all three reproducibly into dist/.
include(GNUInstallDirs)
set(KIV_PACKAGE_NAME kiv-file-drop-suite)
set(KIV_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KIV_PACKAGE_NAME})
# Our kiv sits beside the suite, where the suite looks for it. On Linux both live out of PATH
# (a `kiv` there would shadow the kiv a user tests and clash with a package of it), and bin/ holds
# a link to the suite; the suite finds its own file through the link.
if(WIN32)
  install(TARGETS file_drop_integration kiv suite_watchdog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
install(FILES README.md docs/kiv-contract.md LICENSE NOTICE DESTINATION ${KIV_INSTALL_DOC_DIR})
if(WIN32)
  # The mingw-w64 runtime and winpthreads are linked in statically: their licenses ask for their
  # notices to travel with the executables. Debian's copyright file lists them all, file by file.
  set(KIV_MINGW_COPYRIGHT "/usr/share/doc/mingw-w64-common/copyright" CACHE FILEPATH
    "The mingw-w64 copyright file shipped in the Windows package")
  if(EXISTS "${KIV_MINGW_COPYRIGHT}")
    install(FILES "${KIV_MINGW_COPYRIGHT}" DESTINATION ${KIV_INSTALL_DOC_DIR}
      RENAME mingw-w64-copyright)
  else()
    message(WARNING "${KIV_MINGW_COPYRIGHT} is missing: the Windows package will lack the "
      "mingw-w64 notices (install mingw-w64-common or set KIV_MINGW_COPYRIGHT)")
  endif()
endif()

set(KIV_MAINTAINER_ADDRESS "" CACHE STRING
  "E-mail address of the .deb's Maintainer field and changelog (empty: no address)")
set(KIV_MAINTAINER_NAME "kiv file-drop suite developers")
set(KIV_MAINTAINER "${KIV_MAINTAINER_NAME}")
if(KIV_MAINTAINER_ADDRESS)
  if(NOT KIV_MAINTAINER_ADDRESS MATCHES "^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+$")
    message(FATAL_ERROR "KIV_MAINTAINER_ADDRESS takes an e-mail address alone "
      "(name@example.org), not '${KIV_MAINTAINER_ADDRESS}'")
  endif()
  string(APPEND KIV_MAINTAINER " <${KIV_MAINTAINER_ADDRESS}>")
endif()

if(NOT WIN32)
  # What Debian expects beside the files: the copyright file, and at install time a changelog
  # and a man page made by help2man (cmake/generated_docs.cmake).
  install(FILES packaging/copyright DESTINATION ${KIV_INSTALL_DOC_DIR})
  option(KIV_GENERATED_DOCS "Install the man page and changelog made at install time (help2man)"
    OFF)
  if(KIV_GENERATED_DOCS)
    find_program(KIV_HELP2MAN help2man REQUIRED)
    install(CODE "
      set(KIV_DOCS_SUITE \"$<TARGET_FILE:file_drop_integration>\")
      set(KIV_DOCS_WORK \"${PROJECT_BINARY_DIR}/generated_docs\")
      set(KIV_DOCS_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
      set(KIV_DOCS_HELP2MAN \"${KIV_HELP2MAN}\")
      set(KIV_DOCS_MAN_INCLUDE \"${PROJECT_SOURCE_DIR}/packaging/file_drop_integration.h2m.in\")
      set(KIV_DOCS_PREFIX /usr)
      set(KIV_DOCS_BIN_DIR \"${CMAKE_INSTALL_BINDIR}\")
      set(KIV_DOCS_TOOL_DIR \"${KIV_INSTALL_TOOL_DIR}\")
      set(KIV_DOCS_DOC_DIR \"${KIV_INSTALL_DOC_DIR}\")
      set(KIV_DOCS_MAN_DIR \"${CMAKE_INSTALL_MANDIR}\")
      set(KIV_DOCS_PACKAGE \"${KIV_PACKAGE_NAME}\")
      set(KIV_DOCS_VERSION \"${PROJECT_VERSION}\")
      set(KIV_DOCS_MAINTAINER \"${KIV_MAINTAINER_NAME}\")
      set(KIV_DOCS_MAINTAINER_ADDRESS \"${KIV_MAINTAINER_ADDRESS}\")")
    install(SCRIPT cmake/generated_docs.cmake)
  endif()
endif()

set(CPACK_PACKAGE_NAME ${KIV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VENDOR "kiv file-drop suite developers")
set(CPACK_PACKAGE_CONTACT "${KIV_MAINTAINER}")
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
  # Each line of the long description within Debian's 80 columns.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The file_drop_integration suite checks, from outside, what a kiv
executable does with agents' file drops. A kiv of its own comes with it as
the default tool; KIV_EXECUTABLE names any other.")
endif()
include(CPack)
