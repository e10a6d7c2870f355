#include <gtest/gtest.h>

#include <string>

#include "document-page-renderer/page_renderer/pdf_object_bounds.h"

namespace olv::page_renderer {
namespace {

// Every place a file states how many objects it has, written plainly and
// with the tricks a hostile file could use.
TEST(PdfObjectBounds, StatedObjectCountsAreCheckedAgainstTheLength) {
  const std::string pad(1000, ' ');
  struct Case {
    std::string pdf;
    std::string reason;  // empty: plausible
  };
  const Case cases[] = {
      {"trailer << /Size 42 /Root 1 0 R >>", ""},
      {"1 0 obj << /Type /Catalog >> endobj 2 0 obj null endobj", ""},
      {"xref\n0 3\n0000000000 65535 f \n0000000010 00000 n \n0000000050 00000 n \ntrailer << /Size 3 >>", ""},
      {"<< /Type /XRef /Index [0 10 20 5] /Size 25 >>", ""},
      {"<< /FunctionType 0 /Size [2 2] >>", ""},
      {"startxref 20000000", ""},
      {"trailer << /Size 20000000 >>" + pad, "/Size 20000000 is more objects than a file of 1028 bytes holds"},
      {"trailer << /Si#7Ae 20000000 >>", "/Size 20000000 is more objects than a file of 30 bytes holds"},
      {"<< /Type /XRef /Index [0 10 5000000 1] >>", "/Index range ending at 5000001 is more objects than a file of 41 bytes holds"},
      {"4000000 0 obj null endobj", "object number 4000000 is more objects than a file of 25 bytes holds"},
      {"xref\n0 1\n0000000000 65535 f \n7 3000000\n", "cross-reference subsection ending at 3000007 is more objects than a file of 39 bytes holds"},
      {"trailer << /Size 99999999999999999999999999 >>", "/Size 1152921504606846975 is more objects than a file of 46 bytes holds"},
  };
  for (const auto& c : cases) EXPECT_EQ(implausible_object_numbers(c.pdf).value_or(""), c.reason) << c.pdf;
  // A large file may state more.
  EXPECT_EQ(max_plausible_objects(800'000'000), 100'000'000u);
}

}  // namespace
}  // namespace olv::page_renderer
