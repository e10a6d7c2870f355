#include <gtest/gtest.h>

#include <string>

#include "document-page-renderer/page_renderer/pdf_object_bounds.h"

namespace olv::page_renderer {
namespace {

// Every place where a file states how many objects the reader's table must
// hold, written plainly and with the tricks a hostile file could use; and the
// large numbers that the reader never sizes its table by.
TEST(PdfObjectBounds, OnlyNumbersThatSizeTheReadersTableAreChecked) {
  const std::string pad(1000, ' ');
  const std::string entry = "0000000010 00000 n \n";
  struct Case {
    std::string pdf;
    std::string reason;  // empty: plausible
  };
  const Case cases[] = {
      {"trailer << /Size 42 /Root 1 0 R >>", ""},
      {"1 0 obj << /Type /Catalog >> endobj 2 0 obj null endobj", ""},
      {"xref\n0 3\n0000000000 65535 f \n0000000010 00000 n \n0000000050 00000 n \ntrailer << /Size 3 >>", ""},
      {"9 0 obj << /Type /XRef /Index [0 10 20 5] /Size 25 >>", ""},
      {"<< /FunctionType 0 /Size [2 2] >>", ""},
      {"startxref 20000000", ""},
      // The trailer and a cross-reference stream.
      {"trailer << /Size 20000000 >>" + pad, "/Size 20000000 is more objects than a file of 1028 bytes holds"},
      {"trailer\n%note\n<< /Root 1 0 R /Info << /Size 3 >> /Size 20000000 >>",
       "/Size 20000000 is more objects than a file of 66 bytes holds"},
      {"trailer << /Si#7Ae 20000000 >>", "/Size 20000000 is more objects than a file of 30 bytes holds"},
      {"trailer << /Size 99999999999999999999999999 >>", "/Size 1152921504606846975 is more objects than a file of 46 bytes holds"},
      {"9 0 obj << /Type /XRef /W [1 2 1] /Size 5000000 >>", "/Size 5000000 is more objects than a file of 50 bytes holds"},
      {"9 0 obj << /Type /XRef /Index [0 10 5000000 1] >>", "/Index range ending at 5000001 is more objects than a file of 49 bytes holds"},
      // /Size elsewhere is some other count: an attachment's bytes, a
      // sampled function's dimensions, a string quoting a trailer.
      {"6 0 obj << /Type /EmbeddedFile /Params << /Size 1100000 >> /Length 3 >> stream", ""},
      {"trailer << /Root 1 0 R /Note (/Size 20000000) /Size 8 >>", ""},
      // A table read through to its trailer keeps its size; one whose header
      // promises entries that are not there is given up and rebuilt.
      {"xref\n0 1\n0000000000 65535 f \n3000000 1\n" + entry + "trailer << /Size 3 >>",
       "cross-reference subsection ending at 3000001 is more objects than a file of 80 bytes holds"},
      {"xref\n0 3000000\n0000000000 65535 f \n" + entry + "trailer << /Size 3 >>", ""},
      {"xref\n0 1\n0000000000 65535 f \n7 3000000\n", ""},
      {"xref\n0 4294967295\n0000000000 65535 f \ntrailer << /Size 1 >>", ""},
      // Object numbers count where the reader rebuilding a table reads them:
      // at a line's start, or after an "endobj" on it.
      {"4000000 0 obj null endobj", "object number 4000000 is more objects than a file of 25 bytes holds"},
      {"1 0 obj null endobj 4000000 0\nobj null endobj", "object number 4000000 is more objects than a file of 45 bytes holds"},
      {"null endobj 4000000 0 obj null", "object number 4000000 is more objects than a file of 30 bytes holds"},
      {"BT (4000000 0 obj) Tj ET", ""},
      // Past INT_MAX the number wraps as the reader reads it, and the
      // reader gives up at once on one past its largest table.
      {"12345678901 0 obj null endobj", ""},
      {"99999999 0 obj null endobj", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(implausible_object_numbers(c.pdf).value_or(""), c.reason) << c.pdf;
  // A large file may state more.
  EXPECT_EQ(max_plausible_objects(800'000'000), 100'000'000u);
}

// Dictionaries are read within a budget of about twice the file: past it,
// every /Size in the rest of the file counts, so unclosed dictionaries cost
// neither time nor the check.
TEST(PdfObjectBounds, UnclosedDictionariesStayLinear) {
  std::string pdf;
  for (int i = 0; i < 20000; ++i) pdf += "1 0 obj << /A (" + std::string(100, 'x') + "\n";
  pdf += "<< /Params << /Size 1100000 >> >>";
  EXPECT_EQ(implausible_object_numbers(pdf).value_or(""),
            "/Size 1100000 is more objects than a file of " + std::to_string(pdf.size()) + " bytes holds");
}

}  // namespace
}  // namespace olv::page_renderer
