#include <gtest/gtest.h>

#include <string>

#include "document-page-renderer/markdown_converters/pavlix-md/reading_order.h"

namespace olv::pavlix_md {
namespace {

// A string's code points in the reverse order: how a right-to-left phrase
// stands on the page, read left to right.
std::u32string shown(std::u32string logical) { return {logical.rbegin(), logical.rend()}; }

TEST(ReadingOrder, LinesReadAsPdftotextReadsThem) {
  struct Case {
    std::u32string shown;
    bool page_left_to_right;
    std::string read;
  };
  const Case cases[] = {
      {shown(U"שלום עולם"), false, "שלום עולם"},
      {shown(U"مرحبا بالعالم"), false, "مرحبا بالعالم"},
      // Numbers and Latin words inside a right-to-left line keep their own
      // order, apart from the words around them.
      {U"םירפס 3 רובע םילקש 120 אוה ריחמה", false, "המחיר הוא 120 שקלים עבור 3 ספרים"},
      {U"םויה האצי Olv Tramel לש 2.5 הסרג", false, "גרסה 2.5 של Olv Tramel יצאה היום"},
      {U"يناثلا رطسلا يف 42 ددعلا", false, "العدد 42 في السطر الثاني"},
      // Right-to-left words in a left-to-right page.
      {U"The word םולש means peace and ابحرم means hello.", true, "The word שלום means peace and مرحبا means hello."},
      {shown(U"שלום עולם"), true, "שלום עולם"},
      // The page's direction rules every line, as in pdftotext: a Hebrew
      // line with a number on a left-to-right page reads its runs from the
      // left.
      {U"םילקש 120 אוה", true, "שקלים 120 הוא"},
      // Where runs meet without white space, a space keeps them apart.
      {U"Hello-םולש", true, "Hello- שלום"},
      {U"  plain   words  ", true, "plain words"},
      {U"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reading_order(c.shown, c.page_left_to_right), c.read) << c.read;
  }
}

}  // namespace
}  // namespace olv::pavlix_md
