#include <gtest/gtest.h>

#include "document-page-renderer/quillet/xml_reader.h"

namespace quillet::xml {
namespace {

std::string events(Reader& r) {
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

std::string events(std::string_view input, Options options = {}) {
  Reader r(input, options);
  return events(r);
}

// The events of `input` handed over in blocks of `block` bytes.
std::string events_in_blocks(std::string_view input, std::size_t block, Options options = {}) {
  std::size_t at = 0;
  Reader r(
      [&]() -> std::expected<std::string_view, std::string> {
        std::string_view next = input.substr(std::min(at, input.size()), block);
        at += next.size();
        return next;
      },
      options);
  return events(r);
}

constexpr std::string_view kSml = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kWml = "http://purl.oclc.org/ooxml/wordprocessingml/main";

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
      // A document type's entities are never expanded: a reference to one
      // reads as nothing, and quotes, brackets and comments in the
      // declaration do not end it early.
      {"<!DOCTYPE x [<!ENTITY e \"]>\"><!-- it's ] -->]><x>a&e;b <y c='&e;d'/></x>", "S(x)T[ab ]X(y)E(x)"},
      {"<a>&bogus;</a>", "S(a)T[]E(a)"},
      {"<a>&bo gus;</a>", "S(a)ERR Error at position 3: invalid character or entity reference in text"},
      {"<a>&#xD800;</a>", "S(a)ERR Error at position 3: invalid character or entity reference in text"},
      {"<a b></a>", "ERR Error at position 3: attribute without a value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events(c.input), c.expected) << c.input;
    // Read as it arrives, in blocks of any size, the events and errors are the same.
    for (std::size_t block : {1, 2, 7}) EXPECT_EQ(events_in_blocks(c.input, block), c.expected) << c.input << " / " << block;
  }
}

TEST(QuilletXmlReader, NamesByNamespaceNotByPrefix) {
  const std::string sml(kSml), wml(kWml);
  struct Case {
    std::string input;
    const char* expected;
  } cases[] = {
      {"<a xmlns=\"" + sml + "\"><b/></a>", "S(x:a)X(x:b)E(x:a)"},
      {"<s:a xmlns:s=\"" + sml + "\"><s:b/></s:a>", "S(x:a)X(x:b)E(x:a)"},
      {"<q:a xmlns:q=\"urn:other\"><q:b/></q:a>", "S(ns0:a)X(ns0:b)E(ns0:a)"},
      // A binding holds for its element and what it holds, an empty element's for itself.
      {"<r><a xmlns:w=\"urn:other\"><w:b/></a><w:c/></r>", "S(r)S(a)X(ns0:b)E(a)X(w:c)E(r)"},
      {"<r><q:b xmlns:q=\"" + wml + "\"/><q:c/></r>", "S(r)X(w:b)X(q:c)E(r)"},
      {"<a xmlns=\"" + sml + "\"><b xmlns=\"\"/></a>", "S(x:a)X(b)E(x:a)"},
      // Prefixes the file never binds keep their names.
      {"<w:p/>", "X(w:p)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events(c.input), c.expected) << c.input;
    EXPECT_EQ(events_in_blocks(c.input, 3), c.expected) << c.input;
  }
}

TEST(QuilletXmlReader, CharacterDataForCells) {
  const char* input = "<t>a<![CDATA[<b>]]>\r\nc\rd&#13;</t>";
  EXPECT_EQ(events(input), "S(t)T[a]T[\r\nc\rd\r]E(t)");
  EXPECT_EQ(events(input, {.character_data = true}), "S(t)T[a]T[<b>]T[\nc\nd\r]E(t)");
  EXPECT_EQ(events_in_blocks(input, 2, {.character_data = true}), "S(t)T[a]T[<b>]T[\nc\nd\r]E(t)");
}

TEST(QuilletXmlReader, Attributes) {
  Reader r("<w:ilvl x:val=\"9\" w:val=\"&lt;2\" declared=\"&nope;x\" bad=\"&#0;\"/>");
  auto e = r.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(get_attr(*e, "w:val"), "<2");
  EXPECT_EQ(get_attr(*e, "x:val"), "9");
  EXPECT_EQ(get_attr(*e, "val"), std::nullopt);
  EXPECT_EQ(get_attr(*e, "declared"), "x");
  EXPECT_EQ(get_attr(*e, "bad"), std::nullopt);
  // By namespace: the relationship id under another prefix; unprefixed
  // attributes are in no namespace, and declarations are not attributes.
  const std::string text = "<sheet xmlns=\"" + std::string(kSml) +
                           "\" xmlns:n=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                           "n:id=\"rId1\" name=\"A\"/>";
  Reader sheet(text);
  e = sheet.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(get_attr(*e, "r:id"), "rId1");
  EXPECT_EQ(get_attr(*e, "n:id"), std::nullopt);
  EXPECT_EQ(get_attr(*e, "name"), "A");
  EXPECT_EQ(get_attr(*e, "x:name"), std::nullopt);
  EXPECT_EQ(get_attr(*e, "xmlns"), std::nullopt);
}

}  // namespace
}  // namespace quillet::xml
