#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include "document-page-renderer/quillet/sheets.h"
#include "document-page-renderer/quillet/tests/fixtures.h"
#include "document-page-renderer/quillet/workbook.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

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

// Cells handed over in a given order of sheets, some sheets unreadable.
class GivenCells final : public Workbook {
 public:
  struct Sheet {
    std::string name;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> cells;
    bool readable = true;
  };
  GivenCells(std::vector<Sheet> sheets, std::vector<std::size_t> order) : sheets_(std::move(sheets)), order_(std::move(order)) {
    for (const auto& s : sheets_) names_.push_back(s.name);
  }
  Result<void> pass(CellSink& sink, CallContext&) override {
    ++passes;
    for (std::size_t i : order_) {
      if (!sink.begin(i)) continue;
      for (const auto& [row, col, text] : sheets_[i].cells) sink.cell(row, col, text);
      sink.end(sheets_[i].readable);
    }
    return {};
  }
  int passes = 0;

 private:
  std::vector<Sheet> sheets_;
  std::vector<std::size_t> order_;
};

TEST(QuilletSheets, TablesFromCellsInAnyOrder) {
  const std::vector<GivenCells::Sheet> sheets = {
      // Rows out of order, a gap row, and a cell given twice: the later wins.
      {"Mixed", {{2, 1, "c"}, {0, 0, "a"}, {0, 1, "b"}, {2, 1, "C"}}},
      {"Bad", {{0, 0, "lost"}}, false},
      {"Plain", {{5, 4, "y"}, {5, 3, "x"}, {6, 3, "z"}}},
      {"Empty", {}},
  };
  const std::string expected =
      "## Mixed\n\n| a | b |\n|---|---|\n|  |  |\n|  | C |\n\n"
      "## Plain\n\n| x | y |\n|---|---|\n| z |  |\n\n";
  // Sheets kept from the first pass, or read again; in storage order or not.
  for (std::size_t kept : {kKeptCellBytes, std::size_t{0}, std::size_t{40}}) {
    for (const auto& order : {std::vector<std::size_t>{0, 1, 2, 3}, std::vector<std::size_t>{3, 2, 1, 0}}) {
      GivenCells book(sheets, order);
      CallContext ctx;
      auto md = write_tables(book, ctx, kept);
      ASSERT_TRUE(md) << md.error().text();
      EXPECT_EQ(*md, expected) << kept << " " << order[0];
      EXPECT_EQ(book.passes, kept == kKeptCellBytes ? 1 : 2);
    }
  }
}

// A workbook with no table to write is empty only when every sheet was read.
TEST(QuilletSheets, AWorkbookWithoutATableSaysWhichSheetsCannotBeRead) {
  using Sheet = GivenCells::Sheet;
  const struct Case {
    std::vector<Sheet> sheets;
    std::vector<std::size_t> order;  // the sheets the reader begins
    std::string expected;
  } cases[] = {
      {{}, {}, ""},
      {{{"Empty", {}}, {"Blank", {}}}, {0, 1}, ""},
      {{{"Bad", {{0, 0, "lost"}}, false}}, {0}, "ERR: Failed to parse document: sheet \"Bad\" cannot be read"},
      // A sheet never begun could not be read either.
      {{{"Empty", {}}, {"Missing", {{0, 0, "x"}}}}, {0}, "ERR: Failed to parse document: sheet \"Missing\" cannot be read"},
      {{{"Empty", {}}, {"Bad", {}, false}, {"Worse", {}, false}},
       {2, 1, 0},
       "ERR: Failed to parse document: 2 sheets cannot be read, the first of them \"Bad\""},
      // Beside a sheet with a table, an unreadable one is left out.
      {{{"Bad", {{0, 0, "lost"}}, false}, {"Plain", {{0, 0, "x"}}}}, {0, 1}, "## Plain\n\n| x |\n|---|\n\n"},
  };
  for (const auto& c : cases) {
    GivenCells book(c.sheets, c.order);
    CallContext ctx;
    auto md = write_tables(book, ctx);
    EXPECT_EQ(md ? *md : "ERR: " + md.error().text(), c.expected);
  }
}

TEST(QuilletSheets, WorkbooksOfEveryFormat) {
  for (const char* file : {"data.xlsx", "data.xls", "legacy.xlsx", "data.ods"})
    EXPECT_EQ(convert_text(fixture(file)), kData + kOffset) << file;
  EXPECT_EQ(convert_text(fixture("data.xlsb")),
            "## Bin Data\n\n| name | value |\n|---|---|\n| three | 3 |\n| tenth | 0.1 |\n| err | #DIV/0! |\n"
            "| flag | true |\n\n");
  EXPECT_EQ(convert_text(fixture("random.xls")), "ERR: Failed to parse document: Cannot detect file format");
}

// Relationships name parts whatever the letter case the package stores
// them in: the workbook, its relationships, a sheet and the shared strings.
TEST(QuilletSheets, PartsAreFoundWhateverTheLetterCaseOfTheirNames) {
  EXPECT_EQ(convert_text(fixture("renamed.xlsx")),
            "## Runs\n\n| shared | inline |\n|---|---|\n| inline words | two  runs |\n\n");
}

// olv-doc's answer for a file (its markdown, or its error and a line end),
// optionally under an address-space limit as a worker would have.
std::string olv_doc_convert(const std::string& file, std::optional<std::uint64_t> address_space = std::nullopt) {
  std::vector<std::string> argv{std::string(OLV_BINARY_DIR) + "/bin/olv-doc", "convert", file};
  if (address_space) argv = olv::test::under_address_space_limit(*address_space, std::move(argv));
  auto r = olv::test::run_command({argv, {}, {}});
  if (!r) return "ERR: " + r.error();
  return r->exit_code == 0 ? r->output : "ERR: " + r->output;
}

TEST(QuilletSheets, WorkbooksAsRealWritersMakeThem) {
  const std::string runs = "## Runs\n\n| shared | inline |\n|---|---|\n| inline words | two  runs |\n\n";
  const std::string biff5 =
      "## \u0414\u0430\u043d\u043d\u044b\u0435\n\n| \u0438\u043c\u044f | value |\n|---|---|\n"
      "| \u0442\u0440\u0438 | 3 |\n| tenth | 0.1 |\n| formula | \u0438\u0442\u043e\u0433 |\n\n"
      "## Two\n\n| b2 |\n|---|\n\n";
  const std::string too_large = " is too large to convert: its table would take more than the 1 GiB a conversion may use\n";
  const struct Case {
    const char* file;
    std::string expected;
  } cases[] = {
      // SpreadsheetML bound to x:, the relationship attribute to ns1:.
      {"prefixed.xlsx", kData + kOffset},
      {"strict.xlsx", kData + kOffset},
      {"prefixed.ods", kData + kOffset},
      // The workbook part at the package root, named only by _rels/.rels.
      {"root.xlsx", kData + kOffset},
      // White-space-only runs in a shared string and an inline string; a
      // phonetic run is not text.
      {"runs.xlsx", runs},
      // The stream's name in another case than "Workbook".
      {"upper.xls", kData + kOffset},
      {"mixed.xls", kData + kOffset},
      // Excel 5: a "Book" stream, strings in code page 1251.
      {"biff5.xls", biff5},
      // Tables far larger than their files are refused before they are written.
      {"sparse.xlsx", "ERR: Failed to parse document: sheet \"Sparse\"" + too_large},
      {"echo.xlsx", "ERR: Failed to parse document: sheet \"Echo\"" + too_large},
  };
  for (const auto& c : cases) EXPECT_EQ(olv_doc_convert(fixture(c.file)), c.expected) << c.file;
}

// Five million cells, 26 MB deflated, 179 MB of XML: written row by row in
// far less than the gigabyte a worker may have.
TEST(QuilletSheets, FiveMillionCellsConvertWithinOneGiB) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "quillet-big");
  ASSERT_TRUE(dir) << dir.error();
  const std::string book = (*dir / "big.xlsx").string();
  auto made = olv::test::run_command(
      {{"/usr/bin/python3", OLV_SOURCE_DIR "/document-page-renderer/quillet/tests/make_big_workbook.py", book, "500000"},
       {},
       {}});
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->output : made.error());
  const std::string md = olv_doc_convert(book, std::uint64_t{1} << 30);
  ASSERT_TRUE(md.starts_with("## Big\n\n| 10 | word 2 | 12 | word 4 | 14 | word 6 | 16 | word 8 | 18 | word 10 |\n"
                             "|---|---|---|---|---|---|---|---|---|---|\n"))
      << md.substr(0, 300);
  EXPECT_NE(md.find("\n| 2500000 | word 1 | 2500002 | word 3 | 2500004 | word 5 | 2500006 | word 7 | 2500008 | word 9 |\n"),
            std::string::npos);
  EXPECT_TRUE(md.ends_with(
      "\n| 5000000 | word 1 | 5000002 | word 3 | 5000004 | word 5 | 5000006 | word 7 | 5000008 | word 9 |\n\n"));
  EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), 500000 + 4);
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


// Shared strings behind a document type that declares entities: none is
// expanded (a reference reads as nothing) and the other strings are as
// written. Strings parts that are not well-formed keep the strings before
// the damage; a sheet whose strings are all lost cannot be read, and says so.
TEST(QuilletSheets, AWorkbookIsReadOrRefusedNeverReadAsNothing) {
  const std::string five =
      "## Sheet1\n\n| Test number 1 |\n|---|\n| Test  Spreadsheet |\n| Test number 3 |\n| Test number 4 |\n"
      "| Test number 5 |\n\n";
  const struct Case {
    const char* file;
    std::string expected;
  } cases[] = {
      {"dtd-laughs.xlsx", five},
      {"dtd-entity.xlsx", five},
      {"strings-cut.xlsx", "## Strings\n\n| one |\n|---|\n| two |\n\n"},
      {"strings-broken.xlsx", "ERR: Failed to parse document: sheet \"Strings\" cannot be read\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(olv_doc_convert(fixture(c.file)), c.expected) << c.file;
}

// ---- legacy workbooks as spreadsheet programs leave them ---------------------

// LibreOffice's reading of a legacy workbook's sheets, from the CSV it wrote
// for each at build time, as the tables this converter writes.
std::string as_libreoffice_reads(const std::string& name, const std::vector<std::string>& sheets) {
  std::string out;
  for (const auto& sheet : sheets) {
    const std::string csv_file = "lo-csv/" + name + "-" + sheet + ".csv";
    if (!std::filesystem::exists(fixture(csv_file))) return "no " + csv_file;
    auto table = parse_csv(read_fixture(csv_file));
    out += "## " + sheet + "\n\n" + (table ? *table : table.error().text()) + "\n";
  }
  return out;
}

// Whether LibreOffice opened the file at build time (it wrote a CSV of it).
bool libreoffice_opened(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator(fixture("lo-csv")))
    if (entry.path().filename().string().starts_with(name + "-")) return true;
  return false;
}

TEST(QuilletLegacyWorkbooks, ReadAsLibreOfficeReadsThem) {
  const struct Case {
    const char* name;
    std::vector<std::string> sheets;  // read as LibreOffice reads them
    std::string then;                 // the sheets after those, where it does not
  } cases[] = {
      // A chart nested in the report sheet: its cached series values stand
      // where the sheet has its text. A cell follows the chart.
      {"chart", {"Report", "Data"}, ""},
      // Formulas saved uncalculated, 0 where their text should be: references
      // to the sheet's cells and to another sheet's, concatenations, shared
      // formulas. And formulas saved with their texts, two of them longer than
      // one record holds.
      {"formulas-uncached", {"Fonds", "Lists"}, ""},
      {"formulas-cached", {"Cached"}, ""},
      // Formulas saved without a calculator, each result an empty text. A loop
      // of references and arithmetic are not worked out: LibreOffice shows
      // Err:522, Err:522 and 6.
      {"xlwt-formulas",
       {"Plain", "Other"},
       "## Left\n\n|  |  |  | France | France! |\n|---|---|---|---|---|\n\n"},
      // Text functions saved uncalculated are not worked out (LibreOffice shows
      // Fra and FRANCE), but show no 0 either.
      {"uncalculated-functions", {}, "## Beyond\n\n| France |  |  | France |\n|---|---|---|---|\n\n"},
      // Encrypted with the built-in password: RC4, RC4 through CryptoAPI, XOR
      // obfuscation in BIFF8 and in BIFF5.
      {"default-rc4", {"Ledger", "Notes"}, ""},
      {"default-cryptoapi", {"Ledger", "Notes"}, ""},
      {"default-xor", {"Ledger", "Notes"}, ""},
      {"default-xor5", {"Light"}, ""},
      // An Excel 5 "Book" beside an embedded chart object's storage, which
      // holds a "Workbook" of its own, and beside an empty "Workbook".
      {"book-beside-object", {"Light"}, ""},
      {"book-beside-stub", {"Light"}, ""},
      // Sheet records that call a worksheet a chart, or give a type no
      // sheet has: each substream is read by its own BOF.
      {"sheet-type-chart", {"Ledger", "Notes"}, ""},
      {"sheet-type-unknown", {"Ledger", "Notes"}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convert_text(fixture(std::string(c.name) + ".xls")), as_libreoffice_reads(c.name, c.sheets) + c.then)
        << c.name;

  // What LibreOffice's reading says for the traits, spelled out.
  EXPECT_TRUE(convert_text(fixture("chart.xls"))
                  .starts_with("## Report\n\n| HEADER TEXT A1 |  |\n|---|---|\n|  | after |\n|  |  |\n|  |  |\n|  |  |\n"
                               "| LABEL A6 |  |\n|  |  |\n| LABEL A8 |  |\n|  | 99 |\n\n## Data\n\n| 1 | 1.75 |\n"));
  EXPECT_TRUE(convert_text(fixture("formulas-uncached.xls"))
                  .starts_with("## Fonds\n\n| France | France | Fonds France | France! | Lyon | 6 |\n|---|---|---|---|---|---|\n"
                               "| Nord | Nord-x |  |  |  |  |\n"));
  EXPECT_EQ(convert_text(fixture("book-beside-object.xls")),
            "## Light\n\n|  | Dawn | Daylight | Dusk | Dark |\n|---|---|---|---|---|\n| Percent | 0.5 | 80.5 | 2.3 | 16.4 |\n"
            "| Source: almanac |  |  |  |  |\n\n");
}

// A workbook of charts alone says what it is, in BIFF8 and in an Excel 5
// chart object.
TEST(QuilletLegacyWorkbooks, ChartsAloneAreNoWorksheet) {
  for (const char* file : {"charts-only.xls", "charts-only5.xls"})
    EXPECT_EQ(convert_text(fixture(file)), "ERR: Failed to parse document: the workbook holds no worksheet") << file;
}

// Formulas worked out as a writer without a calculator left them: a value
// depends on the cell's precedents alone, up to 32 formulas deep, so chains
// of 45 and 60 formulas show the same first 33 cells and none below; a text
// worked out past a cell's 32,767 characters is no value, and the cells that
// name it stay small.
TEST(QuilletLegacyWorkbooks, WorkedOutFormulasKeepTheirLimits) {
  std::vector<std::string> chains;
  for (const char* file : {"chain-45.xls", "chain-60.xls"}) {
    const std::string md = convert_text(fixture(file));
    std::string expected = "## Chain\n\n| x |\n|---|\n";
    for (int y = 1; y <= 32; ++y) expected += "| x" + std::string(y, 'y') + " |\n";
    EXPECT_TRUE(md.starts_with(expected + "|  |\n")) << file << "\n" << md.substr(0, 2000);
    chains.push_back(md.substr(0, expected.size()));
  }
  EXPECT_EQ(chains[0], chains[1]);

  const std::string md = convert_text(fixture("doubling.xls"));
  std::size_t longest = 0;
  for (std::size_t at = 0; (at = md.find("| ", at)) != std::string::npos;) {
    const std::size_t end = md.find(" |", at + 2);
    if (end == std::string::npos) break;
    longest = std::max(longest, end - at - 2);
    at = end + 1;
  }
  EXPECT_EQ(longest, 10u << 11);  // A12, ten characters doubled eleven times; A13 is past the limit
  EXPECT_LT(md.size(), std::size_t{1} << 20);
  EXPECT_NE(md.find("| " + std::string("0123456789") + " |  |\n"), std::string::npos) << md.substr(0, 300);
}

TEST(QuilletLegacyWorkbooks, OnlyTheBuiltInPasswordOpensWithoutAsking) {
  const std::string ledger = convert_text(fixture("default-rc4.xls"));
  ASSERT_TRUE(ledger.starts_with("## Ledger\n\n| entry 0 of the ledger | 0 |\n|---|---|\n| entry 1 of the ledger | 1.5 |\n"))
      << ledger.substr(0, 200);
  // A 40-bit CryptoAPI key, padded to 128 bits; LibreOffice takes every
  // CryptoAPI key for 128 bits and opens this file with no password.
  EXPECT_EQ(convert_text(fixture("default-cryptoapi40.xls")), ledger);
  EXPECT_FALSE(libreoffice_opened("default-cryptoapi40"));
  // Saved with a password of their own: LibreOffice, which tries the built-in
  // one too, opened none of them either.
  for (const std::string name : {"secret-rc4", "secret-cryptoapi", "secret-cryptoapi40", "secret-xor", "secret-xor5"}) {
    EXPECT_EQ(convert_text(fixture(name + ".xls")), "ERR: Failed to parse document: the document is password-protected")
        << name;
    EXPECT_FALSE(libreoffice_opened(name)) << name;
  }
}

}  // namespace
}  // namespace quillet::sheets
