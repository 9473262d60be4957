# Third-party libraries, from the system's packages only; nothing is downloaded at build time.
find_package(Threads REQUIRED)

if(CMAKE_CROSSCOMPILING AND WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_dependencies.cmake)
else()
  # Self-contained Linux executables for the packages: SQLite, libstdc++ and libgcc linked in,
  # so that only the C library is needed on the target.
  # SQLite is in the public domain; NOTICE and the .deb's copyright file say so.
  option(KIV_STATIC_RUNTIME "Link SQLite and the C++ runtime statically" OFF)
  if(KIV_STATIC_RUNTIME)
    find_library(SQLite3_LIBRARY NAMES libsqlite3.a REQUIRED)
    add_link_options(-static-libstdc++ -static-libgcc)
  endif()
  find_package(SQLite3 REQUIRED)
  if(KIV_STATIC_RUNTIME)
    set_property(TARGET SQLite::SQLite3 APPEND PROPERTY
      INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS} m Threads::Threads)
  endif()
  if(KIV_BUILD_TESTS)
    find_package(GTest REQUIRED)
    find_package(EXPAT REQUIRED)
  endif()
endif()
