// The lines a message box shows: where a message breaks for a given width.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <string>

#include "LineRules.h"
#include "MessageLines.h"

namespace {

// IPA Gothic is monospaced: at 12 pixels a Japanese character is 12 wide, an
// ASCII one 6, so a row's width reads as a count of characters.
QFontMetrics Monospaced() {
  QFont font(QStringLiteral("IPAGothic"));
  // A pixel size rather than a point size fixes the advances in device pixels, so the widths in
  // the table count characters whatever the screen's resolution.
  font.setPixelSize(12);
  return QFontMetrics(font);
}

// Brackets around each line turn a list into one comparable string in which an empty line or a
// space at an end still shows: {"ab", "cd"} gives "[ab][cd]".
std::string Shown(const QStringList& Lines) {
  std::string text;
  for (const QString& line : Lines) text += "[" + line.toStdString() + "]";
  return text;
}

// One table row: Name becomes the test's suffix, Text is the UTF-8 source text, Width is the box
// width in pixels and Lines are the rows expected, in order.
struct LinesCase {
  const char* Name;
  const char* Text;
  int Width;
  QStringList Lines;
};

// With a Japanese character 12 pixels wide and an ASCII one 6, 72 pixels hold six Japanese
// characters, so "色がありません。" could fill "色がありませ" but keeps five and sends "せん。" down. 60 pixels
// hold ten letters, so the alphabet splits 10, 10 and 6.
const LinesCase kCases[] = {
    {"APathStandsBetweenItsSpacesAndTheVerbStaysWhole", "ファイル /home/u/Hueroll.dat を作成できません", 200,
     {"ファイル /home/u/Hueroll.dat", "を作成できません"}},
    {"EachSpaceBreaksBeforeAnyWordDoes", "ファイル /a/Hueroll.dat は開けません", 90,
     {"ファイル", "/a/Hueroll.dat", "は開けません"}},
    {"TheLastKanaOfAWordGoesDownWithAnother", "ファイル /a/Hueroll.dat を作成できません", 90,
     {"ファイル", "/a/Hueroll.dat", "を作成できま", "せん"}},
    {"SmallKanaAndClosingMarksStayWithTheCharacterBefore", "う～ん残念っ！対応してないっぽいッス。", 60,
     {"う～ん残", "念っ！対応", "してないっ", "ぽいッス。"}},
    {"TheLastKanaAndItsFullStopGoDownWithAnother", "色がありません。", 72, {"色がありま", "せん。"}},
    {"ASyllableWithItsSmallKanaAndFullStopGoesDownWithAnother", "ぽんたさん飯はまだかのぅ。", 72,
     {"ぽんたさん飯", "はまだ", "かのぅ。"}},
    {"BracketsStayWithWhatTheyEnclose", "色の「変化禁止」です", 48, {"色の「変", "化禁止」", "です"}},
    {"AWordWithNoPlaceToBreakBreaksBetweenAnyTwoCharacters", "abcdefghijklmnopqrstuvwxyz", 60,
     {"abcdefghij", "klmnopqrst", "uvwxyz"}},
    {"ALineFeedStaysALineBreak", "Read Error\nPNG", 300, {"Read Error", "PNG"}},
    {"ACarriageReturnGivesTheNextLineTheWholeWidth", "ファイル\rを作成できません", 96, {"ファイル", "を作成できません"}},
    {"ACarriageReturnAndLineFeedAreOneBreak", "ファイル\r\nを作成できません", 96, {"ファイル", "を作成できません"}},
    {"AnIdeographicSpaceIsDroppedAtALinesEnd", "とんこつらーめん　ちゃんぽん", 96, {"とんこつらーめん", "ちゃんぽん"}},
    {"AnIdeographicSpaceBreaksBeforeAWordDoes", "おやすみ　こんばんは", 72, {"おやすみ", "こんばんは"}},
    {"TheLastKanaBeforeAnIdeographicSpaceGoesDownWithAnother", "作成できません　はい", 72,
     {"作成できま", "せん　はい"}},
    {"ANoBreakSpaceIsPartOfItsWord", "ab cd\u00A0ef", 36, {"ab", "cd\u00A0ef"}},
    {"ANarrowNoBreakSpaceIsPartOfItsWord", "ab cd\u202Fef", 36, {"ab", "cd\u202Fef"}},
    {"AMessageThatFitsIsOneLine", ".クイズ！無理オネア", 300, {".クイズ！無理オネア"}},
};

class MessageLinesTable : public ::testing::TestWithParam<LinesCase> {};

}  // namespace

TEST_P(MessageLinesTable, BreaksWhereTheRowSays) {
  const LinesCase& c = GetParam();
  // The case text is converted from UTF-8 because the literals hold Japanese.
  const QStringList lines = MessageLines(QString::fromUtf8(c.Text), Monospaced(), c.Width);
  // Comparing the bracketed strings puts every line of both sides into a failure's output,
  // followed by the text and the width.
  EXPECT_EQ(Shown(lines), Shown(c.Lines)) << c.Text << " in " << c.Width << " pixels";
}

// Each instance is named after its Name field, which gtest accepts only when it holds letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Messages, MessageLinesTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The programs' own messages at every width from four characters up: the
// lines give the text back but for the spaces they broke at, fit, start with
// no forbidden mark, never split a word that a line could hold and never
// leave a word's last character alone.
TEST(MessageLines, TheProgramsMessagesKeepTheRulesAtEveryWidth) {
  const char* messages[] = {
      "ファイル /home/someone/Pictures/recolouring/Swatchery-2026/Hueroll.dat を作成できません",
      "ファイル /home/someone/Tintvale/Hueroll.dat は開けません",
      "う～ん残念っ！対応してないっぽいッス。",
      "リストのインデックスが範囲を超えています (-1)",
      "'0x12ZZ' は整数ではありません",
      "ぽんたさん飯はまだかのぅ。",
      "削除する色がありません。",
      "Read Image (PNG): Read Error",
      ".クイズ！無理オネア",
      "ファイル /home/someone/とんこつらーめん　ちゃんぽん/こんばんは　さようなら.png は開けません",
      "ファイル /home/someone/色見本\u00A02026/Hueroll\u202Fold.dat を作成できません",
  };
  const QFontMetrics metrics = Monospaced();
  for (const char* message : messages) {
    const QString text = QString::fromUtf8(message);
    // 48 pixels are four Japanese characters and each step of 6 is one ASCII character, so 63
    // widths up to 420 run for each of the eleven messages.
    for (int width = 48; width <= 420; width += 6) {
      SCOPED_TRACE(std::string(message) + " in " + std::to_string(width) + " pixels");
      const QStringList lines = MessageLines(text, metrics, width);
      const QStringList words = Words(text);
      // Joining the lines and dropping every character PartsWords accepts, on both sides, must
      // give the text back: a break may remove only such characters and never adds, loses or
      // reorders others.
      EXPECT_EQ(lines.join(QString()).removeIf(PartsWords), QString(text).removeIf(PartsWords));
      for (const QString& line : lines) {
        SCOPED_TRACE("line [" + line.toStdString() + "] of " + Shown(lines));
        // No line may begin or end with a character PartsWords accepts; an empty line passes this
        // check.
        EXPECT_FALSE(!line.isEmpty() && (PartsWords(line.front()) || PartsWords(line.back())));
        // A line may run wider than the box only when it is a single grapheme.
        EXPECT_TRUE(metrics.horizontalAdvance(line) <= width || Graphemes(line) == 1);
        EXPECT_FALSE(StartsForbidden(line));
        EXPECT_FALSE(LoneLastCharacter(line, text));
      }
      for (const QString& word : words) {
        // Only a word no wider than the box must appear whole in some line; a wider word may break
        // anywhere, as the alphabet row in the table does.
        if (metrics.horizontalAdvance(word) <= width) {
          EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(word); }))
              << "[" << word.toStdString() << "] split in " << Shown(lines);
        }
      }
    }
  }
}
