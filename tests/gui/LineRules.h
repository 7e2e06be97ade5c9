// What a laid-out message must not show, by the rules of Japanese line
// breaking as a reader of the boxes knows them.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>

// An ASCII or an ideographic space parts words; a no-break space does not.
inline bool PartsWords(QChar C) { return C == u' ' || C == u'\u3000'; }

inline QStringList Words(const QString& Text) {
  QStringList words{QString()};
  for (const QChar c : Text)
    if (PartsWords(c))
      words << QString();
    else
      words.back() += c;
  return words;
}

inline int Graphemes(const QString& Text) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, Text);
  int count = 0;
  while (graphemes.toNextBoundary() > 0) ++count;
  return count;
}

// A small kana, the prolonged sound mark or closing punctuation at the start.
inline bool StartsForbidden(const QString& Line) {
  static const QString marks =
      QString::fromUtf8("ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶｧｨｩｪｫｬｭｮｯー～、。，．」』）！？ｰ､｡｣");
  return !Line.isEmpty() && marks.contains(Line.front());
}

// The line is the last character of a longer word of Text alone, or with
// only the marks that may not start a line after it ("ん。").
inline bool LoneLastCharacter(const QString& Line, const QString& Text) {
  QString character = Line;
  while (Graphemes(character) > 1 && StartsForbidden(character.right(1))) character.chop(1);
  const QStringList words = Words(Text);
  return Graphemes(character) == 1 && std::any_of(words.begin(), words.end(), [&](const QString& word) {
           return word.endsWith(Line) && Graphemes(word) > Graphemes(Line);
         });
}
