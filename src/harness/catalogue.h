// The static catalogue of named cases that the harness runs.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/case_context.h"

namespace harness {

/// What a case function returns: success (no text) or a failure text.
struct CaseResult {
  std::optional<std::string> failure;
};

/// A plain function given its case's context; it passes by returning success and fails by
/// returning a failure text or by throwing an AssertionFailure.
using CaseFunction = CaseResult (*)(CaseContext& context);

enum class ShouldFail { kNo, kYes, kYesWithMessage };

/// Where a case's name stands in its source file (1-based lines and columns).
struct SourceSpan {
  std::size_t start_line = 0;
  std::size_t start_column = 0;
  std::size_t end_line = 0;
  std::size_t end_column = 0;
};

/// One immutable record per case, fixed at build time.
struct CaseDescriptor {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_reason;  // present exactly when ignore is set
  std::string_view source_file;
  SourceSpan span;
  ShouldFail should_fail = ShouldFail::kNo;
  std::string_view expected_message;  // with ShouldFail::kYesWithMessage
  bool compile_only = false;
  bool build_only = false;
  CaseFunction function = nullptr;
};

/// The catalogue: references to descriptors in ascending byte order of name.
using Catalogue = std::span<const CaseDescriptor* const>;

/// What a run tests (the program under test): named on stderr as the run starts, as
/// "NAME under test: VALUE (ORIGIN)", in the JSON suite event ("NAME": VALUE, "NAME_origin":
/// ORIGIN) and as the JUnit properties NAME and NAME_origin.
struct RunSubject {
  std::string name;    // "kiv"
  std::string value;   // its path
  std::string origin;  // why this one: "built in", "KIV_EXECUTABLE"
  /// More about how it runs: each one's line on stderr after the first, and NAME: VALUE in the
  /// JSON suite event and as a JUnit property.
  struct Fact {
    std::string name;   // "kiv_confinement"
    std::string value;  // "overlay+landlock"
    std::string line;   // "kiv is confined: ..."
  };
  std::vector<Fact> facts{};
};

/// Parses the command line (argv[0] first), selects, runs and reports; returns the process's
/// exit status: 0 when every selected case passed, 101 on a failure or a bad command line.
int run_all(Catalogue catalogue, int argc, const char* const* argv);

/// The same, with `help_notes` (the program's own, such as what it runs) ending the --help text.
int run_all(Catalogue catalogue, int argc, const char* const* argv, std::string_view help_notes);

/// The same, naming what the run tests as RunSubject says.
int run_all(Catalogue catalogue, int argc, const char* const* argv, std::string_view help_notes,
            const RunSubject& subject);

}  // namespace harness
