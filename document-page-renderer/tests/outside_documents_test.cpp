// Documents as they come from outside, through olv-doc as the application
// reads them: right-to-left text, PDFs that state large numbers without
// being large (and the one that is as large as it states), a form whose
// fields share their children, office files saved with a password; Word
// files with equations, right-to-left runs and drop caps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "document-page-renderer/tests/doc_fixtures.h"
#include "platform/json/parse.h"
#include "tools/testing/temp_dir.h"

namespace olv::page_renderer {
namespace {

using doc::testing::fixture;
using doc::testing::run_ok;
using doc::testing::words_in_order;

// pdftotext's text with its direction marks (U+202A, U+202B, U+202C) as the
// word breaks they stand for.
std::string without_direction_marks(std::string text) {
  for (const char* mark : {"\u202a", "\u202b", "\u202c"}) {
    for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos;) text.replace(at, 3, " ");
  }
  return text;
}

olv::test::CommandResult olv_doc(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(OLV_BINARY_DIR) + "/bin/olv-doc");
  auto r = olv::test::run_command({args, {}, {}});
  EXPECT_TRUE(r) << r.error();
  return r ? *r : olv::test::CommandResult{};
}

TEST(OutsideDocuments, ReadAsTheirPeersReadThemOrSayWhyNot) {
  auto tmp = olv::test::TempDir::create(OLV_TEST_TMP, "outside-documents");
  ASSERT_TRUE(tmp);
  const std::string missing_folder = (*tmp / "missing" / "page.png").string();
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string contains;  // in the output, or the first line of the failure
    bool like_pdftotext;   // the peer's words, in its order
  };
  const std::string password = "Failed to parse document: the document is password-protected";
  const Case cases[] = {
      // Hebrew, Arabic and Urdu pages, with numbers and Latin words inside
      // right-to-left lines, and a left-to-right page quoting both scripts.
      {{"markdown", fixture("rtl.pdf")}, true, "# שלום עולם\n", true},
      {{"markdown", fixture("rtl.pdf")}, true, "המחיר הוא 120 שקלים עבור 3 ספרים גרסה 2.5 של Olv Tramel יצאה היום", false},
      {{"markdown", fixture("rtl.pdf")}, true, "The word שלום means peace and مرحبا means hello.", false},
      // A 2 KB file with a 1.1 MB attachment, whose parameters state its
      // byte count as /Size.
      {{"markdown", fixture("attachment.pdf")}, true, "A short page that carries an attachment.", true},
      // Page text quoting an object header.
      {{"markdown", fixture("quoted-header.pdf")}, true, "12345678901 0 obj", true},
      // A cross-reference header promising three million entries: the reader
      // rebuilds the table.
      {{"markdown", fixture("damaged-xref.pdf")}, true, "# Section 1 Overview", true},
      {{"pages", fixture("damaged-xref.pdf")}, true, "3\n", false},
      // Twenty million objects stated by a 15 KB file stay refused.
      {{"pages", fixture("huge-size.pdf")}, false,
       "failed to load PDF " + fixture("huge-size.pdf").string() +
           ": /Size 20000000 is more objects than a file of 14683 bytes holds",
       false},
      // Fields listing their one child twice, 24 deep: 16 million paths
      // through 25 fields. The widget's value is drawn and read.
      {{"markdown", fixture("form-dag.pdf")}, true, "filled value", false},
      {{"render", fixture("form-dag.pdf"), "0", "--dpi", "72", "--out", (*tmp / "form.png").string()}, true,
       "page 0 612 792\n", false},
      // Office files saved with a password by LibreOffice.
      {{"convert", fixture("protected.docx")}, false, password, false},
      {{"convert", fixture("protected.xlsx")}, false, password, false},
      {{"convert", fixture("protected.xls")}, false, password, false},
      {{"convert", fixture("protected.odt")}, false, password, false},
      {{"convert", fixture("protected.ods")}, false, password, false},
      {{"markdown", fixture("protected.docx")}, false,
       "failed to convert DOCX " + fixture("protected.docx").string() + " to Markdown\n  caused by: the document is password-protected", false},
      // A page written into a folder that does not exist.
      {{"render", fixture("report.pdf"), "0", "--out", missing_folder}, false,
       "failed to write " + missing_folder + ": No such file or directory", false},

      // Word files: equations written by pandoc and as Word writes them, in
      // their linear form; right-to-left runs in logical order; a drop cap
      // joined to its word, one before a table alone, a text frame apart.
      {{"markdown", fixture("equation.docx")}, true,
       "Sum to product: cosα+cosβ=2cos1/2 (α+β)cos1/2 (α−β) holds.\n\n"
       "∑\\_(i=1)^n▒〖x\\_i^2〗=√(a^2+b^2)\n\nClosing words",
       false},
      {{"markdown", fixture("equation.docx")}, true,
       "\n\nWord writes cos\u2061α+cos\u2061β=2cos\u2061〖1/2 (α+β)〗cos\u2061〖1/2 (α−β)〗 and e^iπ.\n", false},
      {{"markdown", fixture("rtl-runs.docx")}, true,
       "שלום עולם\n\nשלום עולם\n\nمرحــبا بالعالم.\n\nLatin then שלום עולם.\n\n", false},
      {{"markdown", fixture("drop-cap.docx")}, true,
       "Drop cap words begin this paragraph.\n\nA plain paragraph follows.\n\nZ\n\n| left cell | right cell |", false},
      {{"markdown", fixture("drop-cap.docx")}, true, "\n\nFramed words.\n\nThe paragraph after the frame.\n", false},
  };
  for (const auto& c : cases) {
    const std::string what = c.args[0] + " " + c.args[1];
    const auto r = olv_doc(c.args);
    EXPECT_EQ(r.exit_code == 0, c.ok) << what << ": " << r.output.substr(0, 500);
    if (c.ok) {
      EXPECT_NE(r.output.find(c.contains), std::string::npos) << what << ": " << r.output.substr(0, 2000);
    } else {
      EXPECT_TRUE(r.output.starts_with(c.contains)) << what << ": " << r.output.substr(0, 500);
    }
    if (c.like_pdftotext) {
      const std::string peer = without_direction_marks(run_ok({"pdftotext", c.args[1], "-"}));
      EXPECT_GE(words_in_order(peer, r.output), 0.99) << what << "\n" << r.output << "\n" << peer;
    }
  }
}

// Workbooks and OpenDocument texts as their writers leave them, each
// answered in full: their text as a spreadsheet program or word processor
// shows it, or why not.
TEST(OutsideDocuments, WorkbooksAndTextsReadAsTheirWritersMeantThem) {
  std::string unpadded = "## Unpadded\n\n| region | office |\n|---|---|\n";
  for (int i = 0; i < 60; ++i)
    unpadded += "| Riyadh district " + std::to_string(i) + " | International Communication Services " +
                std::to_string(i) + " |\n";
  unpadded += "\n";
  const struct Case {
    const char* file;
    bool ok;
    std::string output;
  } cases[] = {
      // A binary workbook package: two sheets, the second named by an
      // absolute target; shared strings with formatting runs and a phonetic
      // reading, inline, rich and formula strings.
      {"words.xlsb", true,
       "## Words\n\n| Lorem ipsum dolor sit amet | consectetur adipiscing elit |  |\n|---|---|---|\n"
       "| \u6771\u4eac tower |  | 42 |\n| inline sed do eiusmod | 2.5 |  |\n| tempor incididunt | cached ut labore |  |\n\n"
       "## Second\n\n| hello, binary workbook |\n|---|\n\n"},
      // The same package without its sheets' parts: an empty answer would hide them.
      {"lost-sheets.xlsb", false, "Failed to parse document: 2 sheets cannot be read, the first of them \"Words\"\n"},
      // A legacy workbook whose writer ends the file at the stream's last byte.
      {"unpadded.xls", true, unpadded},
      // An Excel 4.0 worksheet in code page 1252; an Excel 4.0 workbook, or a
      // worksheet saved with a password, says what it is.
      {"excel4.xls", true,
       "## Sheet1\n\n| Caf\u00e9 quarterly | amount |\n|---|---|\n| north wing | 12.75 |\n| south wing | 7 |\n"
       "| audited | true |\n| formula total |  |\n\n"},
      {"excel4-workbook.xls", false, "Unsupported format: Excel 4.0 workbooks are not supported\n"},
      {"excel4-protected.xls", false, "Failed to parse document: the document is password-protected\n"},
      // A tab between two words; a tracked deletion and insertion, whose
      // author, date and deleted text are not the text.
      {"tracked.odt", true, "\nName Value\n\nThe plan now stands.\n\n"},
  };
  for (const auto& c : cases) {
    const auto r = olv_doc({"convert", fixture(c.file)});
    EXPECT_EQ(r.exit_code == 0, c.ok) << c.file;
    EXPECT_EQ(r.output, c.output) << c.file;
  }
}

// Binary workbook packages as writers other than today's leave them, beside
// LibreOffice's reading of their sheets: relationships naming their parts in
// another letter case, cells written without their column (a row's first
// cell, then each after the one before), and sheets whose cells are there
// but cannot be read, which are refused rather than answered as empty.
TEST(OutsideDocuments, BinaryWorkbooksReadAsTheirWritersMeantThem) {
  const std::string greeting = "## Greeting\n\n| Hello | from a part named in another case |\n|---|---|\n| 2.5 |  |\n\n";
  const struct Case {
    const char* file;
    bool ok;
    std::string output;
    // LibreOffice's CSV of sheets: every word of each, in order, is ours;
    // for a refused workbook, the sheets where it finds no words either.
    std::vector<std::string> peer;
  } cases[] = {
      {"shared-strings-case.xlsb", true, greeting, {"shared-strings-case-Greeting.csv"}},
      // A sheet's target and the workbook's relationships part renamed as
      // well, which LibreOffice does not find.
      {"renamed-parts.xlsb", true, greeting, {}},
      // LibreOffice puts a row's first short cell in its second column.
      {"early-cells.xlsb", true,
       "## Early\n\n| Quarterly figures kept in the first cell |\n|---|\n\n"
       "## Runs\n\n|  | shared last | 7 | 0.25 | true | #N/A | inline words |  | shared last |\n"
       "|---|---|---|---|---|---|---|---|---|\n"
       "|  |  |  |  |  |  |  |  |  |\n|  |  |  |  |  |  |  |  |  |\n"
       "| row start |  |  |  | fifth column | shared after a row start |  |  |  |\n\n",
       {"early-cells-Early.csv", "early-cells-Runs.csv"}},
      // Sheet records as a pre-release writer left them, four more bytes
      // before their strings; and one that reads at neither layout, which is
      // a sheet that cannot be read, not an empty workbook.
      {"early-sheet-records.xlsb", true, greeting, {}},
      {"broken-sheet-record.xlsb", false, "Failed to parse document: sheet \"sheet 1\" cannot be read\n", {}},
      // String-index cells without their shared strings, and cells cut
      // short; a sheet of formatted blank cells is empty, not unreadable.
      {"unreadable-cells.xlsb", false,
       "Failed to parse document: 2 sheets cannot be read, the first of them \"Strings\"\n",
       {"unreadable-cells-Strings.csv", "unreadable-cells-Blank.csv"}},
  };
  for (const auto& c : cases) {
    const auto r = olv_doc({"convert", fixture(c.file)});
    EXPECT_EQ(r.exit_code == 0, c.ok) << c.file;
    EXPECT_EQ(r.output, c.output) << c.file;
    for (const auto& sheet : c.peer) {
      const std::string peer = doc::testing::read_file(fixture(sheet));
      if (c.ok) {
        EXPECT_FALSE(doc::testing::words(peer).empty()) << sheet;
        EXPECT_EQ(words_in_order(peer, r.output), 1.0) << sheet << "\n" << peer;
      } else {
        EXPECT_TRUE(doc::testing::words(peer).empty()) << sheet << "\n" << peer;
      }
    }
  }
}

// ---- Word pages ----------------------------------------------------------------

// A line of a page as it reads from left to right: its characters without
// spaces, right-to-left words as drawn (last letter first), and where its
// first and last drawn characters begin and end.
struct DrawnLine {
  std::string characters;
  double left = 0, right = 0;
};

// UTF-8 characters, each as its bytes.
std::vector<std::string> characters_of(const std::string& text) {
  std::vector<std::string> out;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80 && !out.empty()) out.back().push_back(static_cast<char>(c));
    else out.emplace_back(1, static_cast<char>(c));
  }
  return out;
}

// Hebrew, Arabic and the other right-to-left scripts of two-byte UTF-8.
bool right_to_left(const std::string& character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  return lead >= 0xD6 && lead <= 0xDF;
}

// The text elements of the first page of `olv-doc layout`, line by line.
std::vector<DrawnLine> drawn_lines(const std::string& docx) {
  const auto out = run_ok({std::string(OLV_BINARY_DIR) + "/bin/olv-doc", "layout", docx});
  auto json = olv::json::parse(out);
  EXPECT_TRUE(json) << out.substr(0, 300);
  if (!json) return {};
  struct Drawn {
    double x;
    std::string character;
    double advance;
  };
  std::map<long, std::vector<Drawn>> by_baseline;
  for (const auto& e : (*json)["pages"][0]["elements"]) {
    if (e["kind"] != "Text") continue;
    auto chars = characters_of(e["text"].get<std::string>());
    const bool reversed = std::any_of(chars.begin(), chars.end(), right_to_left);
    if (reversed) std::reverse(chars.begin(), chars.end());
    std::vector<double> advances;
    for (const auto& a : e["advances"]) advances.push_back(a.get<double>());
    double x = e["x"].get<double>();
    auto& line = by_baseline[std::lround(e["y"].get<double>() * 4)];
    for (std::size_t i = 0; i < chars.size(); ++i) {
      // One glyph a character in these fonts; otherwise the run's start.
      const double advance = advances.size() == chars.size() ? advances[i] : 0;
      line.push_back(Drawn{x, chars[i], advance});
      x += advance;
    }
  }
  std::vector<DrawnLine> lines;
  for (auto& [y, drawn] : by_baseline) {
    std::stable_sort(drawn.begin(), drawn.end(), [](const Drawn& a, const Drawn& b) { return a.x < b.x; });
    DrawnLine line;
    bool first = true;
    for (const auto& d : drawn) {
      if (d.character == " ") continue;
      line.characters += d.character;
      if (first) line.left = d.x;
      first = false;
      line.right = d.x + d.advance;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The same of a PDF's first page as pdftotext reads its words.
std::vector<DrawnLine> peer_lines(const std::string& pdf) {
  const std::string out = run_ok({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"});
  const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>)re");
  std::map<long, std::vector<std::tuple<double, double, std::string>>> by_top;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), word); it != std::sregex_iterator(); ++it) {
    by_top[std::lround(std::stod((*it)[2]) * 4)].emplace_back(std::stod((*it)[1]), std::stod((*it)[3]), (*it)[4]);
  }
  std::vector<DrawnLine> lines;
  for (auto& [y, words] : by_top) {
    std::sort(words.begin(), words.end());
    DrawnLine line{"", std::get<0>(words.front()), std::get<1>(words.back())};
    for (const auto& w : words) line.characters += std::get<2>(w);
    lines.push_back(std::move(line));
  }
  return lines;
}

TEST(OutsideDocuments, RightToLeftRunsStandWhereTheirPeerDrawsThem) {
  // Two right-to-left runs with and without a right-to-left paragraph, an
  // Arabic word cut by a tatweel run, full stops, the alignments and indents
  // of right-to-left paragraphs, a number in Hebrew, a paragraph over two
  // lines: each line's characters in LibreOffice's order, its ends where
  // LibreOffice puts them.
  const auto ours = drawn_lines(fixture("rtl-runs.docx").string());
  const auto peer = peer_lines(fixture("rtl-runs.pdf").string());
  ASSERT_EQ(ours.size(), peer.size());
  ASSERT_EQ(ours.size(), 10u);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].characters, peer[i].characters) << "line " << i;
    EXPECT_NEAR(ours[i].left, peer[i].left, 1.0) << "line " << i << " " << peer[i].characters;
    EXPECT_NEAR(ours[i].right, peer[i].right, 1.0) << "line " << i << " " << peer[i].characters;
  }
}

TEST(OutsideDocuments, EquationsAreDrawnWhereTheyStand) {
  std::string page;
  for (const auto& line : drawn_lines(fixture("equation.docx").string())) page += line.characters + "\n";
  for (const char* equation : {"cosα+cosβ=2cos1/2(α+β)cos1/2(α−β)holds.", "∑_(i=1)^n▒〖x_i^2〗=√(a^2+b^2)\n",
                               "Wordwritescos\u2061α+cos\u2061β=2cos\u2061〖1/2(α+β)〗cos\u2061〖1/2(α−β)〗ande^iπ."}) {
    EXPECT_NE(page.find(equation), std::string::npos) << equation << "\n" << page;
  }
}

// Letters of equations in script, fraktur, double-struck, sans-serif and
// monospace, bold and italic, as pandoc writes them from TeX and as Word
// does, read as the mathematical characters Unicode names for them, the
// letters it had before those alphabets included; and drawn so on the page.
TEST(OutsideDocuments, StyledLettersOfEquationsReadAsTheirCharacters) {
  const auto out = run_ok({std::string(OLV_BINARY_DIR) + "/bin/olv-doc", "markdown", fixture("styled-math.docx")});
  EXPECT_TRUE(out.starts_with("Styled letters: π𝓁=𝔢𝒯𝕖 and 𝐯𝑑dx.\n\n")) << out.substr(0, 300);
  const std::string styles = doc::testing::read_file(fixture("styled-math.txt"));
  ASSERT_FALSE(styles.empty());
  EXPECT_TRUE(out.ends_with(styles)) << out;
  std::string page;
  for (const auto& line : drawn_lines(fixture("styled-math.docx").string())) page += line.characters + "\n";
  EXPECT_NE(page.find("Styledletters:π𝓁=𝔢𝒯𝕖and𝐯𝑑dx."), std::string::npos) << page;
}

}  // namespace
}  // namespace olv::page_renderer
