/*
 * Builds the version line mostly by joining adjacent string-literal macros at compile time; only
 * the commit text is chosen at run time.
 */
#include "version/version.h"

#include <sqlite3.h>

#include "version/commit_info.h"

#ifndef KIV_PROJECT_VERSION
#error "KIV_PROJECT_VERSION must hold the project's version"
#endif

namespace version {

std::string version_text(std::string_view program) {
  std::string text(program);
  text += " " KIV_PROJECT_VERSION " (";
  const std::string_view commit = KIV_COMMIT;
  // An empty KIV_COMMIT takes this branch, so KIV_COMMIT_DATE is then left out of the line.
  if (commit.empty()) {
    text += "commit unknown";
  } else {
    text += std::string(commit) + " " KIV_COMMIT_DATE;
  }
  text += ", SQLite " SQLITE_VERSION ")\n";
  return text;
}

}  // namespace version
