# Run at build time (cmake -P): writes OUTPUT with the commit the sources come from, so that a
# rebuild after a new commit shows it without a new configure. Unknown outside a git checkout.
#   -DSOURCE_DIR=<checkout> -DOUTPUT=<header>
set(commit "")
set(date "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" log -1 --format=%H%n%cs
    RESULT_VARIABLE status
    OUTPUT_VARIABLE lines
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND lines MATCHES "^([0-9a-f]+)\n([0-9-]+)$")
    string(SUBSTRING "${CMAKE_MATCH_1}" 0 12 commit)
    set(date "${CMAKE_MATCH_2}")
    # Tracked files that differ from the commit make it only the base of what was built.
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
      RESULT_VARIABLE status
      OUTPUT_VARIABLE changes
      ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT changes STREQUAL "")
      string(APPEND commit "-modified")
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}.new" CONTENT
  "#define KIV_COMMIT \"${commit}\"\n#define KIV_COMMIT_DATE \"${date}\"\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
