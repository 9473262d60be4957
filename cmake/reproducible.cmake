# The same sources give the same executables wherever and whenever they are built: no checkout
# or build directory in debug information or __FILE__, no link time stamp in Windows executables.
add_compile_options(
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

