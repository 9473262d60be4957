// The JUnit document read back by a real XML parser (expat): well-formed whatever bytes a
// failure carries, and counts that agree with its elements.
#include <expat.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "harness/assertion.h"
#include "harness/catalogue.h"

#include "run_capture.h"
#include "sample_catalogue.h"

namespace harness_test {
namespace {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
};

// Every element in document order, with its attributes and its own character data.
struct ParsedDocument {
  std::vector<Element> elements;
  std::vector<std::size_t> open;
  std::string error;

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
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &document);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& doc = *static_cast<ParsedDocument*>(data);
        Element element{name, {}, {}};
        for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
          element.attributes[attributes[i]] = attributes[i + 1];
        }
        doc.open.push_back(doc.elements.size());
        doc.elements.push_back(std::move(element));
      },
      [](void* data, const XML_Char*) { static_cast<ParsedDocument*>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chars, int length) {
    auto& doc = *static_cast<ParsedDocument*>(data);
    if (!doc.open.empty()) doc.elements[doc.open.back()].text.append(chars, length);
  });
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

std::size_t count_of(const Element& element, const std::string& attribute) {
  return std::stoul(element.attributes.at(attribute));
}

TEST(JunitDocument, ParsesWithCountsThatAddUp) {
  harness::CaseDescriptor hostile;
  hostile.name = "hostile::output";
  hostile.source_file = "tests/hostile.cpp";
  hostile.function = hostile_failure;
  std::vector<const harness::CaseDescriptor*> catalogue(failing_catalogue().begin(),
                                                        failing_catalogue().end());
  catalogue.push_back(&hostile);

  const Captured captured = run_captured(catalogue, {"--format", "junit"});
  EXPECT_EQ(captured.status, 101);
  const ParsedDocument document = parse_xml(captured.out);
  ASSERT_EQ(document.error, "") << captured.out;

  const auto suites = document.all("testsuite");
  ASSERT_EQ(suites.size(), 1u);
  const Element& suite = *suites.front();
  EXPECT_EQ(suite.attributes.at("name"), "suite");
  const auto cases = document.all("testcase");
  EXPECT_EQ(count_of(suite, "tests"), 11u);
  EXPECT_EQ(cases.size(), 11u);
  EXPECT_EQ(count_of(suite, "failures"), 4u);
  EXPECT_EQ(document.all("failure").size(), 4u);
  EXPECT_EQ(count_of(suite, "skipped"), 4u);
  EXPECT_EQ(document.all("skipped").size(), 4u);
  EXPECT_EQ(count_of(suite, "errors"), 0u);
  EXPECT_EQ(suite.attributes.at("tests"),
            document.all("testsuites").front()->attributes.at("tests"));
  for (const Element* testcase : cases) {
    EXPECT_EQ(testcase->attributes.at("classname"), "suite");
    EXPECT_NO_THROW(std::stod(testcase->attributes.at("time")));
    EXPECT_TRUE(testcase->attributes.count("file") && testcase->attributes.count("line"));
  }
  EXPECT_EQ(document.all("skipped").front()->attributes.at("message"), "takes ten minutes");

  const Element& failure = *document.all("failure").back();
  EXPECT_EQ(failure.attributes.at("type"), "assertion");
  EXPECT_EQ(failure.attributes.at("message"),
            "kiv misbehaved: stderr=kiv: \xef\xbf\xbd\xef\xbf\xbd not UTF-8, NUL \\u{0} here, ]]> "
            "and <tag attr=\"x\"> & 'quotes', bell \\u{7}, esc \\u{1b}[31mred\\u{1b}[0m, CR");
  const std::string& text = failure.text;
  EXPECT_NE(text.find("\nthread 'hostile::output' panicked at "), std::string::npos) << text;
  EXPECT_NE(text.find("kiv misbehaved: stderr=kiv: \xef\xbf\xbd\xef\xbf\xbd not UTF-8, NUL \\u{0} "
                      "here, ]]> and <tag attr=\"x\"> & 'quotes', bell \\u{7}, esc "
                      "\\u{1b}[31mred\\u{1b}[0m, CR\r\nnext line, \\u{fffe}\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace harness_test
