# Third-party libraries, from the system's packages only; nothing is downloaded at build time.
find_package(Threads REQUIRED)

if(CMAKE_CROSSCOMPILING AND WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_dependencies.cmake)
else()
  find_package(SQLite3 REQUIRED)
  if(KIV_BUILD_TESTS)
    find_package(GTest REQUIRED)
    find_package(EXPAT REQUIRED)
  endif()
endif()
