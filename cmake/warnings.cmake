# Warnings for our own targets, and source paths in __FILE__ relative to the project root so that
# failure reports name suite/file_drop_integration.cpp, not the build machine's checkout.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
