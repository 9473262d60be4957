// The JUnit document read back by a real XML parser (expat): well-formed whatever bytes a
// failure carries, and counts that agree with its elements.
#include <expat.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harness/assertion.h"
#include "harness/catalogue.h"

#include "retry_cases.h"
#include "run_capture.h"
#include "sample_catalogue.h"

namespace harness_test {
namespace {

// One XML element as expat reports it: its name, its attributes and only the character data that
// sits directly inside it.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
};

// Every element in document order, with its attributes and its own character data.
struct ParsedDocument {
  // Elements in the order in which their start tags appear.
  std::vector<Element> elements;
  // Stack of indices into `elements` for the elements still open. It holds indices rather than
  // pointers because push_back may move the vector's storage.
  std::vector<std::size_t> open;
  // Expat's message and line number when the text is not well-formed; empty otherwise.
  std::string error;

  // Returns pointers into `elements`, which stay valid only while the document is left unchanged.
  std::vector<const Element*> all(std::string_view name) const {
    std::vector<const Element*> found;
    for (const Element& element : elements) {
      if (element.name == name) found.push_back(&element);
    }
    return found;
  }
};

ParsedDocument parse_xml(const std::string& text) {
  ParsedDocument document;
  // With a null encoding, expat takes the encoding from the document itself.
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &document);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& doc = *static_cast<ParsedDocument*>(data);
        Element element{name, {}, {}};
        // Expat passes attributes as a null-terminated array of alternating names and values.
        for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
          element.attributes[attributes[i]] = attributes[i + 1];
        }
        // The index is taken before push_back, so it equals the new element's position.
        doc.open.push_back(doc.elements.size());
        doc.elements.push_back(std::move(element));
      },
      [](void* data, const XML_Char*) { static_cast<ParsedDocument*>(data)->open.pop_back(); });
  // Expat may split one run of text over several calls, so the chunks are appended. Only the
  // innermost open element receives them, so a parent's text never includes its children's.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chars, int length) {
    auto& doc = *static_cast<ParsedDocument*>(data);
    if (!doc.open.empty()) doc.elements[doc.open.back()].text.append(chars, length);
  });
  // The whole text goes in one call marked final, so a truncated document is reported as an error
  // too.
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_ERROR) {
    document.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                     std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return document;
}

// What a misbehaving kiv may print, carried into a failure message as the cases carry stderr.
const std::string kHostile = std::string("stderr=kiv: \xff\xfe not UTF-8, NUL ") + '\0' +
                             " here, ]]> and <tag attr=\"x\"> & 'quotes', bell \x07, esc "
                             "\x1b[31mred\x1b[0m, CR\r\nnext line, \xef\xbf\xbe\n";

harness::CaseResult hostile_failure(harness::CaseContext& /*context*/) {
  harness::fail("kiv misbehaved: " + kHostile);
}

// Throws when the attribute is absent or not a number, which fails the test.
std::size_t count_of(const Element& element, const std::string& attribute) {
  return std::stoul(element.attributes.at(attribute));
}

TEST(JunitDocument, ParsesWithCountsThatAddUp) {
  harness::CaseDescriptor hostile;
  hostile.name = "hostile::output";
  hostile.source_file = "tests/hostile.cpp";
  hostile.function = hostile_failure;
  // The failing catalogue plus the hostile case, whose failure carries the bytes of kHostile.
  std::vector<const harness::CaseDescriptor*> catalogue(failing_catalogue().begin(),
                                                        failing_catalogue().end());
  catalogue.push_back(&hostile);

  const Captured captured = run_captured(catalogue, {"--format", "junit"});
  EXPECT_EQ(captured.status, 101);
  const ParsedDocument document = parse_xml(captured.out);
  // An empty error means the writer turned every byte of kHostile, including the NUL and "]]>",
  // into well-formed XML.
  ASSERT_EQ(document.error, "") << captured.out;

  const auto suites = document.all("testsuite");
  ASSERT_EQ(suites.size(), 1u);
  const Element& suite = *suites.front();
  EXPECT_EQ(suite.attributes.at("name"), "suite");
  const auto cases = document.all("testcase");
  // Each count attribute is checked against the elements actually written: 11 testcases, 4
  // <failure>, 4 <skipped> and no errors.
  EXPECT_EQ(count_of(suite, "tests"), 11u);
  EXPECT_EQ(cases.size(), 11u);
  EXPECT_EQ(count_of(suite, "failures"), 4u);
  EXPECT_EQ(document.all("failure").size(), 4u);
  EXPECT_EQ(count_of(suite, "skipped"), 4u);
  EXPECT_EQ(document.all("skipped").size(), 4u);
  EXPECT_EQ(count_of(suite, "errors"), 0u);
  // The wrapper's tests count must match the suite's own.
  EXPECT_EQ(suite.attributes.at("tests"),
            document.all("testsuites").front()->attributes.at("tests"));
  for (const Element* testcase : cases) {
    EXPECT_EQ(testcase->attributes.at("classname"), "suite");
    EXPECT_NO_THROW(std::stod(testcase->attributes.at("time")));
    // A testcase carries no file or line attribute; the schema test rejects file on a testcase.
    EXPECT_FALSE(testcase->attributes.count("file") || testcase->attributes.count("line"));
  }
  EXPECT_EQ(document.all("skipped").front()->attributes.at("message"), "takes ten minutes");

  // The last <failure> in document order is expected to be the hostile case's.
  const Element& failure = *document.all("failure").back();
  EXPECT_EQ(failure.attributes.at("type"), "assertion");
  EXPECT_EQ(failure.attributes.at("message"),
            "kiv misbehaved: stderr=kiv: \xef\xbf\xbd\xef\xbf\xbd not UTF-8, NUL \\u{0} here, ]]> "
            "and <tag attr=\"x\"> & 'quotes', bell \\u{7}, esc \\u{1b}[31mred\\u{1b}[0m, CR");
  const std::string& text = failure.text;
  EXPECT_NE(text.find("\nthread 'hostile::output' panicked at "), std::string::npos) << text;
  // The element's text keeps what the message attribute dropped: the CR LF, the next line and the
  // final escape.
  EXPECT_NE(text.find("kiv misbehaved: stderr=kiv: \xef\xbf\xbd\xef\xbf\xbd not UTF-8, NUL \\u{0} "
                      "here, ]]> and <tag attr=\"x\"> & 'quotes', bell \\u{7}, esc "
                      "\\u{1b}[31mred\\u{1b}[0m, CR\r\nnext line, \\u{fffe}\n"),
            std::string::npos)
      << text;
}

// Counts calls to the flaky case and is reset before each run below.
std::atomic<int> first_calls{0};
harness::CaseResult fails_first_call(harness::CaseContext& /*context*/) {
  // Post-increment, so only the very first call fails and every later call passes.
  if (first_calls++ == 0) return {"first try broken"};
  return {};
}

// Surefire's convention for retried cases, as CI readers parse it: a flaky case passes with a
// <flakyFailure> per failed try (or, with --flaky-result fail, also fails); a case that failed
// every try has its first try as <failure> and the later ones as <rerunFailure>.
TEST(JunitDocument, RetriedCasesFollowSurefire) {
  harness::CaseDescriptor flaky;
  flaky.name = "a_flaky";
  flaky.function = fails_first_call;
  harness::CaseDescriptor broken;
  broken.name = "b_broken";
  broken.function = always_fails;
  const std::array<const harness::CaseDescriptor*, 2> catalogue{&flaky, &broken};
  // Runs the same two cases twice: once with the flaky outcome counted as a pass, once as a
  // failure.
  for (const bool flaky_fails : {false, true}) {
    SCOPED_TRACE(flaky_fails ? "flaky fails" : "flaky passes");
    first_calls = 0;
    // One thread and two retries give b_broken three tries and a_flaky two, since a_flaky passes
    // on its second.
    std::vector<std::string> args{"--format", "junit", "--retries", "2", "--test-threads", "1"};
    if (flaky_fails) args.insert(args.end(), {"--flaky-result", "fail"});
    const Captured captured = run_captured(catalogue, args);
    EXPECT_EQ(captured.status, 101);
    const ParsedDocument document = parse_xml(captured.out);
    ASSERT_EQ(document.error, "") << captured.out;
    // With --flaky-result fail, a_flaky counts as failed beside b_broken, giving 2; otherwise only
    // b_broken fails, giving 1.
    EXPECT_EQ(count_of(*document.all("testsuite").front(), "failures"), flaky_fails ? 2u : 1u);

    // Each element in document order with the testcase it belongs to.
    std::vector<std::pair<std::string, std::string>> shape;
    // Holds the name of the latest testcase seen. Elements come in document order, so each try
    // element is charged to the testcase it follows.
    std::string testcase;
    for (const Element& element : document.elements) {
      if (element.name == "testcase") testcase = element.attributes.at("name");
      if (element.name == "failure" || element.name == "flakyFailure" ||
          element.name == "rerunFailure") {
        shape.emplace_back(testcase, element.name + ":" + element.attributes.at("message"));
      }
    }
    std::vector<std::pair<std::string, std::string>> expected;
    // A <failure> precedes a_flaky's <flakyFailure> only when the flaky case counts as failed.
    if (flaky_fails) {
      expected.emplace_back("a_flaky",
                            "failure:flaky: passed on try 2 after failing: first try broken");
    }
    expected.emplace_back("a_flaky", "flakyFailure:first try broken");
    // b_broken fails all three tries: the first as <failure>, the other two as <rerunFailure>.
    expected.emplace_back("b_broken", "failure:always broken");
    expected.emplace_back("b_broken", "rerunFailure:always broken");
    expected.emplace_back("b_broken", "rerunFailure:always broken");
    EXPECT_EQ(shape, expected) << captured.out;
    for (const Element* rerun : document.all("flakyFailure")) {
      // Unlike the testcase, a try element must not carry time; the schema table below rejects it.
      EXPECT_EQ(rerun->attributes.count("time"), 0u) << "the schema gives tries no time";
    }
    const auto traces = document.all("stackTrace");
    // There is one stackTrace per try element: a_flaky's flakyFailure and b_broken's two
    // rerunFailures. A <failure> holds plain text instead.
    ASSERT_EQ(traces.size(), 3u);
    // The first trace belongs to a_flaky's first try, counted "of 2" because it passed on try 2.
    // The duration shown starts with 0, and the line ends in " s:" before the error.
    EXPECT_TRUE(traces.front()->text.starts_with("try 1 of 2 failed after 0"))
        << traces.front()->text;
    EXPECT_TRUE(traces.front()->text.ends_with(" s:\nError: first try broken\n"))
        << traces.front()->text;
  }
}

}  // namespace
}  // namespace harness_test
