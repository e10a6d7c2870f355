/*
 * Feeds detect_language whole sentences, short greetings, input without usable words and malformed
 * bytes, and checks the language it answers. Together the tests fix English as the answer when the
 * text gives little or nothing to judge by.
 */
#include "src/utils/detect_language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olv::utils {
namespace {

struct Case {
  const char* text;
  Language expected;
};

TEST(DetectLanguage, ClearSentencesOfEachLanguage) {
  const std::vector<Case> cases = {
      {"Ik ga morgen naar de winkel om brood te kopen.", Language::dutch},
      {"Hallo, hoe gaat het met je?", Language::dutch},
      {"De kinderen spelen buiten in de tuin terwijl het regent.", Language::dutch},
      {"Wij hebben gisteren een lange wandeling gemaakt langs het kanaal.", Language::dutch},
      {"Kun je mij vertellen hoe laat de trein naar Amsterdam vertrekt?", Language::dutch},
      {"Domani vado al mercato a comprare il pane.", Language::italian},
      {"Ciao, come stai?", Language::italian},
      {"I bambini giocano nel giardino mentre piove.", Language::italian},
      {"Ieri abbiamo fatto una lunga passeggiata lungo il fiume.", Language::italian},
      {"Mi puoi dire a che ora parte il treno per Roma?", Language::italian},
      {"Tomorrow I am going to the shop to buy some bread.", Language::english},
      {"Can you tell me what time the train to London leaves?", Language::english},
  };
  for (const auto& c : cases) {
    // Comparing names rather than enum values makes a failure print readable words, followed by
    // the sentence itself.
    EXPECT_EQ(language_name(detect_language(c.text)), language_name(c.expected)) << c.text;
  }
}

TEST(DetectLanguage, ShortGreetingsAreEnglish) {
  for (const char* text : {"Hello", "Hello!", "Hi there", "Good morning", "Thanks"}) {
    EXPECT_EQ(language_name(detect_language(text)), "English") << text;
  }
}

TEST(DetectLanguage, NothingToGoOnIsEnglish) {
  // Covers no characters, only blanks, only digits, only punctuation, and a word too short to
  // point to one language.
  for (const char* text : {"", "   ", "12345", "?!", "ok"}) {
    // The quotes in the message make the empty and the blank input visible when one fails.
    EXPECT_EQ(detect_language(text), Language::english) << '"' << text << '"';
  }
}

TEST(DetectLanguage, OtherLanguagesAnswerOneOfTheThree) {
  // French and German are outside the set; whatever comes back is one of ours.
  for (const char* text : {"Je voudrais un café, s'il vous plaît.", "Ich habe heute leider keine Zeit."}) {
    auto name = language_name(detect_language(text));
    // No particular answer is promised here; the test fails only on a name outside the three.
    EXPECT_TRUE(name == "Dutch" || name == "English" || name == "Italian") << text;
  }
}

TEST(DetectLanguage, InvalidUtf8IsEnglish) {
  // The readable words are Dutch, so the English answer must come from the bytes 0xFF and 0xFE,
  // which no valid UTF-8 contains.
  EXPECT_EQ(detect_language(std::string("De kat zit op de mat \xff\xfe", 24)), Language::english);
}

}  // namespace
}  // namespace olv::utils
