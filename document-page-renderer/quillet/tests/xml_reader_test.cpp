#include <gtest/gtest.h>

#include "document-page-renderer/quillet/xml_reader.h"

namespace quillet::xml {
namespace {

std::string events(std::string_view input) {
  Reader r(input);
  std::string out;
  for (;;) {
    auto e = r.next();
    if (!e) return out + "ERR " + e.error().text();
    switch (e->kind) {
      case EventKind::Start: out += "S(" + std::string(e->name) + ")"; break;
      case EventKind::End: out += "E(" + std::string(e->name) + ")"; break;
      case EventKind::Empty: out += "X(" + std::string(e->name) + ")"; break;
      case EventKind::Text: out += "T[" + e->text + "]"; break;
      case EventKind::Eof: return out;
    }
  }
}

TEST(QuilletXmlReader, Events) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<a/>", "T[\n]X(a)"},
      {"<w:b/><w:b></w:b>", "X(w:b)S(w:b)E(w:b)"},
      {"<p>Tom &amp; <!-- c -->Jerry &#233;&#x41;</p>", "S(p)T[Tom & ]T[Jerry \xc3\xa9" "A]E(p)"},
      {"<p> <![CDATA[gone]]> </p>", "S(p)T[ ]T[ ]E(p)"},
      {"<!DOCTYPE x [<!ENTITY a 'b'>]><x a='1>2' b=\"q\"/>", "X(x)"},
      {"<a><b></a>", "S(a)S(b)ERR Error at position 6: expected </b>, found </a>"},
      {"<a>", "S(a)ERR Error at position 3: unclosed element <a>"},
      {"<a>&bogus;</a>", "S(a)ERR Error at position 3: invalid character or entity reference in text"},
      {"<a b></a>", "ERR Error at position 3: attribute without a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.input), c.expected) << c.input;
}

TEST(QuilletXmlReader, AttributesByRawName) {
  Reader r("<w:ilvl x:val=\"9\" w:val=\"&lt;2\" bad=\"&nope;\"/>");
  auto e = r.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(get_attr(*e, "w:val"), "<2");
  EXPECT_EQ(get_attr(*e, "x:val"), "9");
  EXPECT_EQ(get_attr(*e, "val"), std::nullopt);
  EXPECT_EQ(get_attr(*e, "bad"), std::nullopt);
}

}  // namespace
}  // namespace quillet::xml
