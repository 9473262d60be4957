// The JUnit document of every kind of run against what Surefire's published schema (3.0.2)
// allows, which Jenkins and the other readers follow; and the tries where those readers look.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/catalogue.h"
#include "harness/run_all.h"

#include "retry_cases.h"
#include "run_capture.h"

namespace harness_test {
namespace {

// Owning XML tree node. Children are heap-allocated, so raw pointers to a node stay valid while
// its siblings are added.
struct Node {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  std::vector<std::unique_ptr<Node>> children;

  // Searches depth-first in document order and includes the node itself when it matches.
  std::vector<const Node*> all(std::string_view wanted) const {
    std::vector<const Node*> found;
    if (name == wanted) found.push_back(this);
    for (const auto& child : children) {
      const auto below = child->all(wanted);
      found.insert(found.end(), below.begin(), below.end());
    }
    return found;
  }
  // Looks only at direct children and returns the first match, or null.
  const Node* child(std::string_view wanted) const {
    for (const auto& c : children) {
      if (c->name == wanted) return c.get();
    }
    return nullptr;
  }
};

// The root owns the whole tree; `open` is the stack of nodes whose end tag has not yet come,
// innermost last.
struct Tree {
  std::unique_ptr<Node> root;
  std::vector<Node*> open;
  // Empty when the text is well-formed; unlike parse_xml, it gives no line number.
  std::string error;
};

// Builds the same handlers as parse_xml, but into an owned tree, so that children can be checked
// against their parent's rule.
Tree parse_tree(const std::string& text) {
  Tree tree;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &tree);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& t = *static_cast<Tree*>(data);
        auto node = std::make_unique<Node>();
        node->name = name;
        for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
          node->attributes[attributes[i]] = attributes[i + 1];
        }
        Node* raw = node.get();
        // The first start tag becomes the root; each later one is appended under the innermost
        // open node.
        if (t.open.empty()) {
          t.root = std::move(node);
        } else {
          t.open.back()->children.push_back(std::move(node));
        }
        t.open.push_back(raw);
      },
      [](void* data, const XML_Char*) { static_cast<Tree*>(data)->open.pop_back(); });
  // Character data goes only to the innermost open node and is appended across expat's split
  // calls, so a node's text excludes its children's.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chars, int length) {
    auto& t = *static_cast<Tree*>(data);
    if (!t.open.empty()) t.open.back()->text.append(chars, length);
  });
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_ERROR) {
    tree.error = XML_ErrorString(XML_GetErrorCode(parser));
  }
  XML_ParserFree(parser);
  return tree;
}

// What an element may hold, as the schema declares it: attributes (those marked required must be
// there), and children in this order, each at most `most` times (0: unbounded).
struct ChildRule {
  std::string_view name;
  // The most this child may appear at its place; 0 allows any number.
  std::size_t most;
};
struct ElementRule {
  // Every attribute the element may carry; `required` below is the subset it must carry.
  std::set<std::string_view> attributes;
  std::set<std::string_view> required;
  std::vector<ChildRule> children;  // none: text only
};

// Surefire's schema, 3.0.2, for <testsuite> and below; <testsuites> is the common wrapper the
// readers open, with the suite's counts. Times are of the older schema's SUREFIRE_TIME, which
// 3.0.2's xs:float also takes: digits with at most three decimals.
const std::map<std::string_view, ElementRule>& surefire_rules() {
  // Shared by the four try elements: each may hold at most one stackTrace, one system-out and one
  // system-err, in that order.
  static const std::vector<ChildRule> kTryChildren{
      {"stackTrace", 1}, {"system-out", 1}, {"system-err", 1}};
  // For a try, type is required and message is optional.
  static const ElementRule kTry{{"message", "type"}, {"type"}, kTryChildren};
  // Built once, on the first call. The string_view keys point at string literals, which live for
  // the whole program.
  static const std::map<std::string_view, ElementRule> kRules{
      {"testsuites",
       {{"name", "tests", "failures", "errors", "skipped", "time", "timestamp"},
        {},
        {{"testsuite", 0}}}},
      {"testsuite",
       {{"name", "tests", "failures", "errors", "skipped", "time", "timestamp", "group", "flakes"},
        {"name", "tests", "failures", "errors", "skipped"},
        {{"properties", 0}, {"testcase", 0}}}},
      {"properties", {{}, {}, {{"property", 0}}}},
      {"property", {{"name", "value"}, {"name", "value"}, {}}},
      {"testcase",
       {{"name", "classname", "group", "time"},
        {"name", "time"},
        {{"failure", 0},
         {"rerunFailure", 0},
         {"flakyFailure", 0},
         {"skipped", 1},
         {"error", 1},
         {"rerunError", 0},
         {"flakyError", 0},
         {"system-out", 1},
         {"system-err", 1}}}},
      {"failure", {{"message", "type"}, {"type"}, {}}},
      {"error", {{"message", "type"}, {"type"}, {}}},
      {"skipped", {{"message"}, {}, {}}},
      {"rerunFailure", kTry},
      {"flakyFailure", kTry},
      {"rerunError", kTry},
      {"flakyError", kTry},
      {"stackTrace", {}},
      {"system-out", {}},
      {"system-err", {}},
  };
  return kRules;
}

// Every way the node breaks the rules, as lines.
void check_node(const Node& node, std::vector<std::string>& problems) {
  const auto& rules = surefire_rules();
  // An element missing from the table is reported once, and its subtree is not checked.
  const auto rule = rules.find(node.name);
  if (rule == rules.end()) {
    problems.push_back("<" + node.name + "> is not in the schema");
    return;
  }
  // Every attribute outside the rule's set is reported, and after that every required attribute
  // that is absent.
  for (const auto& [name, value] : node.attributes) {
    if (!rule->second.attributes.contains(name)) {
      problems.push_back("<" + node.name + "> may not have " + name);
    }
  }
  for (const std::string_view name : rule->second.required) {
    if (!node.attributes.contains(std::string(name))) {
      problems.push_back("<" + node.name + "> lacks " + std::string(name));
    }
  }
  // A time is digits with up to three decimals: "0.194" passes, while "0.051109234" and "1e3"
  // fail.
  static const std::regex kTime(R"([0-9]+(\.[0-9]{1,3})?)");
  // A count is plain digits only, so "-1" or "2.0" fail.
  static const std::regex kCount(R"([0-9]+)");
  for (const auto& [name, value] : node.attributes) {
    if (name == "time" && !std::regex_match(value, kTime)) {
      problems.push_back("<" + node.name + "> time=\"" + value + "\"");
    }
    if ((name == "tests" || name == "failures" || name == "errors" || name == "skipped" ||
         name == "flakes") &&
        !std::regex_match(value, kCount)) {
      problems.push_back("<" + node.name + "> " + name + "=\"" + value + "\"");
    }
  }
  const std::vector<ChildRule>& order = rule->second.children;
  // `at` walks forward through the rule's child list and never back, so children must appear in
  // that order. `seen` counts the children matched at the current entry and restarts whenever `at`
  // moves.
  std::size_t at = 0;
  std::size_t seen = 0;
  for (const auto& child : node.children) {
    // For example, in a testcase holding <system-out> and then <flakyFailure>, system-out moves
    // `at` to its entry. The search for flakyFailure then starts there and runs off the end.
    while (at < order.size() && order[at].name != child->name) {
      ++at;
      seen = 0;
    }
    if (at == order.size()) {
      problems.push_back("<" + child->name + "> out of place in <" + node.name + ">");
      // After one misplaced child the rest are not checked, so only the first misplacement is
      // reported.
      break;
    }
    // With two <skipped> in one testcase, the second makes seen 2, which is above the rule's most
    // of 1.
    if (++seen > order[at].most && order[at].most != 0) {
      problems.push_back("too many <" + child->name + "> in <" + node.name + ">");
    }
    // A child's own rules are checked only once the child is in place.
    check_node(*child, problems);
  }
  // An element with no child rules is text-only and may not contain elements.
  if (order.empty() && !node.children.empty()) {
    problems.push_back("<" + node.name + "> holds elements");
  }
  // An element with child rules may hold only spaces and newlines between its children. A
  // <rerunFailure> holding the text "x" and no <stackTrace> is caught here.
  if (!order.empty() && node.text.find_first_not_of(" \n") != std::string::npos) {
    problems.push_back("<" + node.name + "> holds text");
  }
}

// Collects every problem in the whole tree, in document order, rather than stopping at the first.
std::vector<std::string> schema_problems(const Node& root) {
  std::vector<std::string> problems;
  // The root must be the wrapper element even when everything below it checks out.
  if (root.name != "testsuites") problems.push_back("the root is <" + root.name + ">");
  check_node(root, problems);
  return problems;
}

// The table itself catches what the readers were shown to reject.
TEST(JunitSchema, TheTableRejectsWhatSurefiresSchemaRejects) {
  const std::vector<std::pair<std::string, std::string>> rejected{
      {"file on a testcase",
       R"(<testsuites><testsuite name="s" tests="1" failures="0" errors="0" skipped="0"><testcase name="a" time="1" file="x.cpp"/></testsuite></testsuites>)"},
      {"time on a try",
       R"(<testsuites><testsuite name="s" tests="1" failures="0" errors="0" skipped="0"><testcase name="a" time="1"><flakyFailure type="t" time="1"><stackTrace>x</stackTrace></flakyFailure></testcase></testsuite></testsuites>)"},
      {"nine decimals",
       R"(<testsuites><testsuite name="s" tests="1" failures="0" errors="0" skipped="0"><testcase name="a" time="0.051109234"/></testsuite></testsuites>)"},
      {"a try after the output",
       R"(<testsuites><testsuite name="s" tests="1" failures="0" errors="0" skipped="0"><testcase name="a" time="1"><system-out>x</system-out><flakyFailure type="t"><stackTrace>x</stackTrace></flakyFailure></testcase></testsuite></testsuites>)"},
      {"a try without its trace",
       R"(<testsuites><testsuite name="s" tests="1" failures="0" errors="0" skipped="0"><testcase name="a" time="1"><rerunFailure type="t">x</rerunFailure></testcase></testsuite></testsuites>)"},
      {"a failure without type",
       R"(<testsuites><testsuite name="s" tests="1" failures="1" errors="0" skipped="0"><testcase name="a" time="1"><failure message="m">x</failure></testcase></testsuite></testsuites>)"},
      {"two skips",
       R"(<testsuites><testsuite name="s" tests="1" failures="0" errors="0" skipped="1"><testcase name="a" time="1"><skipped/><skipped/></testcase></testsuite></testsuites>)"},
  };
  for (const auto& [what, document] : rejected) {
    const Tree tree = parse_tree(document);
    // Each sample must be well-formed, so the rejection comes from the table and not from expat.
    ASSERT_EQ(tree.error, "") << what;
    EXPECT_FALSE(schema_problems(*tree.root).empty()) << what;
  }
}

// Takes a while, so that runs overlapping on threads add up to more than the run took.
harness::CaseResult sleeps(harness::CaseContext& /*context*/) {
  // 30 ms is the floor that the stress test checks the mean time against.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return {};
}

// Set by e_interrupted; from then on the run's interrupted_by hook reports "SIGTERM".
std::atomic<bool> interrupt_arrived{false};
harness::CaseResult is_interrupted(harness::CaseContext& /*context*/) {
  interrupt_arrived = true;
  return {};
}

// One descriptor for each outcome, built with make_case. The two ignored cases differ only in
// whether a reason is given.
struct Cases {
  harness::CaseDescriptor passing = make_case("a_passes", passes);
  harness::CaseDescriptor failing = make_case("b_fails", always_fails);
  harness::CaseDescriptor flaky = make_case("c_flaky", fails_every_other_call);
  harness::CaseDescriptor sleeping = make_case("d_sleeps", sleeps);
  harness::CaseDescriptor interrupted = make_case("e_interrupted", is_interrupted);
  harness::CaseDescriptor ignored = [] {
    harness::CaseDescriptor d = make_case("f_ignored", passes);
    d.ignore = true;
    d.ignore_reason = "needs a network";
    return d;
  }();
  harness::CaseDescriptor ignored_silently = [] {
    harness::CaseDescriptor d = make_case("g_ignored_silently", passes);
    d.ignore = true;
    return d;
  }();

  // Leaves out the interrupting case, which only the interrupted run kind adds.
  std::vector<const harness::CaseDescriptor*> without_interrupt() const {
    return {&passing, &failing, &flaky, &sleeping, &ignored, &ignored_silently};
  }
};

// `args` is taken by value, so the prepended program name and format flags do not reach the
// caller's vector.
std::string run_junit(harness::Catalogue catalogue, std::vector<std::string> args,
                      bool interrupt = false) {
  // Both resets make every run start from the same call count and flag, so one run does not see
  // another's state.
  reset_every_other_call();
  interrupt_arrived = false;
  std::ostringstream out;
  std::ostringstream err;
  args.insert(args.begin(), {"./suite", "--format", "junit", "-Zunstable-options"});
  // Reports four hardware threads to the run, whatever the machine has.
  harness::RunContext context{.out = out, .err = err, .hardware_threads = 4};
  if (interrupt) {
    // Polled by the run; nullopt means no interrupt has arrived yet.
    context.interrupted_by = []() -> std::optional<std::string_view> {
      if (!interrupt_arrived) return std::nullopt;
      return "SIGTERM";
    };
  }
  // Only the document written to `out` is returned; `err` and the exit status are not looked at.
  harness::run_all(catalogue, args, context);
  return out.str();
}

// One run setting: its name, its extra arguments, and whether it adds the interrupting case and
// its hook.
struct RunKind {
  std::string what;
  std::vector<std::string> args;
  bool interrupt = false;
};

const std::vector<RunKind> kRunKinds{
    {"plain", {}},
    {"plain, one thread", {"--test-threads", "1"}},
    {"retries", {"--retries", "2"}},
    {"flaky result fail", {"--retries", "2", "--flaky-result", "fail"}},
    {"stress", {"--stress-count", "3", "--test-threads", "3"}},
    {"stress with retries", {"--stress-count", "4", "--retries", "1", "--test-threads", "4"}},
    {"fail fast", {"--fail-fast", "--test-threads", "1"}},
    {"report time", {"--report-time", "--include-ignored"}},
    {"interrupted", {"--test-threads", "1"}, true},
};

TEST(JunitSchema, EveryKindOfRunStaysWithinTheSchema) {
  const Cases cases;
  for (const RunKind& kind : kRunKinds) {
    SCOPED_TRACE(kind.what);
    std::vector<const harness::CaseDescriptor*> catalogue = cases.without_interrupt();
    // Inserted third in the catalogue, after the passing and failing cases.
    if (kind.interrupt) catalogue.insert(catalogue.begin() + 2, &cases.interrupted);
    const std::string document = run_junit(catalogue, kind.args, kind.interrupt);
    const Tree tree = parse_tree(document);
    ASSERT_EQ(tree.error, "") << document;
    const std::vector<std::string> problems = schema_problems(*tree.root);
    // Every problem is listed together with the document, so one failure shows everything that
    // broke.
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << "\n" << document;

    // Surefire's flakes count, and each case's source kept as a property.
    const Node& suite = *tree.root->child("testsuite");
    std::size_t flaky = 0;
    for (const Node* testcase : suite.all("testcase")) {
      if (testcase->child("flakyFailure") != nullptr) ++flaky;
    }
    // The suite's flakes count must equal the number of testcases that hold a direct
    // <flakyFailure> child.
    EXPECT_EQ(suite.attributes.at("flakes"), std::to_string(flaky));
    std::set<std::string> sources;
    for (const Node* property : suite.all("property")) {
      if (property->attributes.at("name").starts_with("source:")) {
        EXPECT_EQ(property->attributes.at("value"), "suite/cases.cpp:12");
        // Properties named "source:<case>" carry each case's source; substr(7) drops the seven
        // characters of "source:" to leave the case name.
        sources.insert(property->attributes.at("name").substr(7));
      }
    }
    // Every testcase, the ignored ones included, must have its source property.
    for (const Node* testcase : suite.all("testcase")) {
      EXPECT_TRUE(sources.contains(testcase->attributes.at("name")))
          << testcase->attributes.at("name");
    }
  }
}

// Returns the first testcase with that name anywhere under root, or null.
const Node* testcase_named(const Node& root, std::string_view name) {
  for (const Node* testcase : root.all("testcase")) {
    if (testcase->attributes.at("name") == name) return testcase;
  }
  return nullptr;
}

// The tries where GitLab, Jenkins' pages and the npm parsers look: a passed case's output and a
// failure's text; the <flakyFailure> and <rerunFailure> elements stay for Surefire's readers.
TEST(JunitSchema, EachTryShowsWhereReadersLook) {
  const Cases cases;
  const std::array<const harness::CaseDescriptor*, 2> catalogue{&cases.failing, &cases.flaky};
  for (const bool flaky_fails : {false, true}) {
    SCOPED_TRACE(flaky_fails ? "flaky fails" : "flaky passes");
    // Two retries on one thread: b_fails gets three tries, and c_flaky passes on its second.
    std::vector<std::string> args{"--retries", "2", "--test-threads", "1"};
    if (flaky_fails) args.insert(args.end(), {"--flaky-result", "fail"});
    const Tree tree = parse_tree(run_junit(catalogue, args));
    ASSERT_EQ(tree.error, "");

    const Node* failed = testcase_named(*tree.root, "b_fails");
    ASSERT_NE(failed, nullptr);
    const Node* failure = failed->child("failure");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->attributes.at("message"), "always broken");
    // All three tries of b_fails are listed in its <failure> text, while the two later tries also
    // appear as <rerunFailure>.
    for (const char* line :
         {"try 1 of 3 failed after ", "try 2 of 3 failed after ", "try 3 of 3 failed after "}) {
      EXPECT_NE(failure->text.find(line), std::string::npos) << line << "\n" << failure->text;
    }
    EXPECT_EQ(failed->all("rerunFailure").size(), 2u);

    const Node* flaky = testcase_named(*tree.root, "c_flaky");
    ASSERT_NE(flaky, nullptr);
    ASSERT_EQ(flaky->all("flakyFailure").size(), 1u);
    const std::string tried = "try 1 of 2 failed after ";
    const Node* flaky_failure = flaky->child("failure");
    // When the flaky case counts as failed, it gets a <failure> whose message names the passing
    // try and the first error, with the try 1 line in its text.
    if (flaky_fails) {
      ASSERT_NE(flaky_failure, nullptr);
      EXPECT_EQ(flaky_failure->attributes.at("message"),
                "flaky: passed on try 2 after failing: broken this time");
      EXPECT_NE(flaky_failure->text.find(tried), std::string::npos) << flaky_failure->text;
      EXPECT_NE(flaky_failure->text.find("Error: broken this time"), std::string::npos)
          << flaky_failure->text;
    } else {
      EXPECT_EQ(flaky_failure, nullptr);
      const Node* out = flaky->child("system-out");
      ASSERT_NE(out, nullptr);
      EXPECT_NE(out->text.find(tried), std::string::npos) << out->text;
      EXPECT_NE(out->text.find("Error: broken this time"), std::string::npos) << out->text;
      EXPECT_NE(out->text.find("try 2 of 2 passed after "), std::string::npos) << out->text;
    }
  }
}

// A stressed case's time is the mean of its runs: runs overlapping on four threads add up to
// more than the run took, the mean does not; a stressed flaky case keeps its <flakyFailure>.
TEST(JunitSchema, AStressedCaseTakesTheMeanOfItsRunsAndKeepsItsFlakes) {
  const Cases cases;
  const std::array<const harness::CaseDescriptor*, 2> catalogue{&cases.sleeping, &cases.flaky};
  // Eight runs of each case on four threads, with one retry each.
  const Tree tree = parse_tree(
      run_junit(catalogue, {"--stress-count", "8", "--retries", "1", "--test-threads", "4"}));
  ASSERT_EQ(tree.error, "");
  const Node& suite = *tree.root->child("testsuite");
  // The suite's time is the wall time of the whole run.
  const double elapsed = std::stod(suite.attributes.at("time"));
  const Node* sleeping = testcase_named(*tree.root, "d_sleeps");
  ASSERT_NE(sleeping, nullptr);
  const double mean = std::stod(sleeping->attributes.at("time"));
  // Each run sleeps 30 ms, so the mean must be at least 0.03. Eight such runs on four threads add
  // up to at least 0.24 s, while the run itself can take about 0.06 s, which a sum would exceed.
  EXPECT_GE(mean, 0.03);
  EXPECT_LE(mean, elapsed);
  const Node* out = sleeping->child("system-out");
  ASSERT_NE(out, nullptr);
  // The testcase's system-out opens with a tally of its eight runs.
  EXPECT_NE(out->text.find("8 runs, 0 failed, 0 flaky; "), std::string::npos) << out->text;

  const Node* flaky = testcase_named(*tree.root, "c_flaky");
  ASSERT_NE(flaky, nullptr);
  // Each of the eight runs of the flaky case was flaky, as the "8 flaky" tally below shows. Even
  // so, the case keeps a single <flakyFailure>, and the suite counts one flake.
  EXPECT_EQ(flaky->all("flakyFailure").size(), 1u);
  EXPECT_EQ(suite.attributes.at("flakes"), "1");
  ASSERT_NE(flaky->child("system-out"), nullptr);
  EXPECT_NE(flaky->child("system-out")->text.find("8 runs, 0 failed, 8 flaky; "),
            std::string::npos);
}

}  // namespace
}  // namespace harness_test
