/*
 * Writes the selection for --list. JSON goes wholly to the JSON writer; otherwise there is one
 * line per case, and the pretty format adds a count line.
 */
#include "harness/reporters/listing.h"

#include "harness/reporters/json.h"

namespace harness {

void write_list(std::ostream& out, const Selection& selection, OutputFormat format) {
  if (format == OutputFormat::kJson) {
    write_json_list(out, selection);
    return;
  }
  for (const SelectedCase& selected : selection.cases) {
    out << selected.descriptor->name << ": test\n";
  }
  if (format == OutputFormat::kTerse) return;
  const std::size_t count = selection.cases.size();
  // An empty selection gets no blank line, only "0 tests, 0 benchmarks".
  if (count != 0) out << '\n';
  out << count << (count == 1 ? " test" : " tests") << ", 0 benchmarks\n";
}

}  // namespace harness
