#include <algorithm>

#include <gtest/gtest.h>

#include "document-page-renderer/quillet/sheets.h"
#include "document-page-renderer/quillet/tests/fixtures.h"
#include "document-page-renderer/quillet/workbook.h"

namespace quillet::sheets {
namespace {

std::string csv(std::string_view text) {
  auto r = parse_csv(text);
  return r ? *r : "ERR: " + r.error().text();
}

TEST(QuilletCsv, Tables) {
  struct Case {
    std::string_view input;
    std::string expected;
  } cases[] = {
      {"a,b\n1,2\n", "| a | b |\n|---|---|\n| 1 | 2 |\n"},
      {"", "|  |\n||\n"},
      {"a,b;c\n1,2;3\n", "| a,b | c |\n|---|---|\n| 1,2 | 3 |\n"},
      {"one\ntwo\n", "| one |\n|---|\n| two |\n"},
      {"a,b\r\n\"x\"\"y\",\"line\nbreak\"\r\n\r\n", "| a | b |\n|---|---|\n| x\"y | line\nbreak |\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv(c.input), c.expected) << c.input;
  EXPECT_EQ(csv("a,b\n1,2,3\n"), "ERR: Failed to parse document: record 2 (line 2) has 3 fields, but the header has 2");
  EXPECT_EQ(csv("\xff,b\n"), "ERR: Failed to read file");
  EXPECT_EQ(csv("a,b\n\xff,2\n"), "ERR: Failed to parse document: invalid UTF-8 in field 0 of record 2 (line 2)");
}

TEST(QuilletCsv, DelimiterTiesGoToTheLaterCandidate) {
  EXPECT_EQ(detect_delimiter("a,b;c"), ';');
  EXPECT_EQ(detect_delimiter("a,b,c;d"), ',');
  EXPECT_EQ(detect_delimiter("plain"), '|');
  EXPECT_EQ(detect_delimiter("a\tb|c"), '|');
}

TEST(QuilletSheets, NumbersAsTheCellsShowThem) {
  EXPECT_EQ(number_text(3.0), "3");
  EXPECT_EQ(number_text(0.1), "0.1");
  EXPECT_EQ(number_text(45000.5), "45000.5");
  EXPECT_EQ(number_text(-0.0), "-0");
  EXPECT_EQ(number_text(1e21), "1000000000000000000000");
  EXPECT_EQ(number_text(1.5e-7), "0.00000015");
}

const std::string kData =
    "## Data\n\n| name | value |\n|---|---|\n| three | 3 |\n| tenth | 0.1 |\n| when | 45000.5 |\n"
    "| err | #DIV/0! |\n| flag | true |\n\n";
const std::string kOffset = "## Offset\n\n| h1 | h2 |\n|---|---|\n| 1 | 2.5 |\n\n";

TEST(QuilletSheets, WorkbooksOfEveryFormat) {
  for (const char* file : {"data.xlsx", "data.xls", "legacy.xlsx", "data.ods"})
    EXPECT_EQ(convert_text(fixture(file)), kData + kOffset) << file;
  EXPECT_EQ(convert_text(fixture("data.xlsb")),
            "## Bin Data\n\n| name | value |\n|---|---|\n| three | 3 |\n| tenth | 0.1 |\n| err | #DIV/0! |\n"
            "| flag | true |\n\n");
  EXPECT_EQ(convert_text(fixture("random.xls")), "ERR: Failed to parse document: Cannot detect file format");
}

TEST(QuilletSheets, DeepNestingIsCutNotRecursedWithoutEnd) {
  // Rows below 64 levels of groups and text below 64 levels of spans are left out.
  EXPECT_EQ(convert_text(fixture("deep.ods")), "## Deep\n\n| top |\n|---|\n\n");
}

TEST(QuilletSheets, SharedStringsContinuedAcrossRecords) {
  // 3,000 strings of 24 to 36 characters fill several continuation records;
  // a string cut at a record boundary must come back whole.
  std::string md = convert_text(fixture("long.xls"));
  for (int i : {0, 300, 1500, 2999}) {
    std::string row = "zeile-\u00fc-" + std::to_string(i) + "-";
    EXPECT_NE(md.find("| " + row + row + row + " |\n"), std::string::npos) << i;
  }
  EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), 3000 + 4);
}

}  // namespace
}  // namespace quillet::sheets
