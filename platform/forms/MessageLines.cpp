#include "MessageLines.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <string_view>
#include <vector>

namespace {

char32_t CodePointAt(const QString& Text, qsizetype At) {
  const QChar c = Text.at(At);
  if (c.isHighSurrogate() && At + 1 < Text.size() && Text.at(At + 1).isLowSurrogate())
    return QChar::surrogateToUcs4(c, Text.at(At + 1));
  return c.unicode();
}

char32_t CodePointBefore(const QString& Text, qsizetype At) {
  const QChar c = Text.at(At - 1);
  if (c.isLowSurrogate() && At >= 2 && Text.at(At - 2).isHighSurrogate())
    return QChar::surrogateToUcs4(Text.at(At - 2), c);
  return c.unicode();
}

// Unicode's rules let a line start with a small kana, and its tables differ
// from Japanese usage in a few more marks.
bool NoLineStart(char32_t C) {
  static constexpr std::u32string_view marks =
      U"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿｧｨｩｪｫｬｭｮｯ"
      U"ー～ゝゞヽヾ々〻゛゜ﾞﾟｰ"
      U"、。，．・：；？！‼⁇⁈⁉」』）］｝〕〉》】〙〗〟’”｣､｡";
  return marks.find(C) != std::u32string_view::npos;
}

bool NoLineEnd(char32_t C) {
  static constexpr std::u32string_view marks = U"「『（［｛〔〈《【〘〖〝‘“｢";
  return marks.find(C) != std::u32string_view::npos;
}

// An input method parts the words of a Japanese path with ideographic spaces;
// a no-break space belongs to its word.
bool PartsWords(QChar C) { return C == u' ' || C == u'\u3000'; }

// How good a place to break is, best first.
enum TBreakRank { AtSpace, WhereJapaneseAllows, AnyCharacter, Ranks };

struct TBreak {
  qsizetype At;  // where the next line starts
  TBreakRank Rank;
  bool LeavesLoneCharacter;
};

qsizetype TrimmedEnd(const QString& Text, qsizetype Start, qsizetype End) {
  while (End > Start && PartsWords(Text.at(End - 1))) --End;
  return End;
}

// Every place Paragraph may break, in order, ending with its end.
std::vector<TBreak> BreakPlaces(const QString& Paragraph) {
  const qsizetype n = Paragraph.size();
  std::vector<bool> lineBreak(static_cast<std::size_t>(n) + 1, false);
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, Paragraph);
  for (qsizetype at = lines.toNextBoundary(); at > 0 && at < n; at = lines.toNextBoundary())
    if (lines.boundaryReasons() & QTextBoundaryFinder::BreakOpportunity) lineBreak[static_cast<std::size_t>(at)] = true;

  std::vector<qsizetype> characters;  // grapheme starts after the first
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, Paragraph);
  for (qsizetype at = graphemes.toNextBoundary(); at > 0 && at < n; at = graphemes.toNextBoundary())
    characters.push_back(at);

  std::vector<TBreak> places;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const qsizetype at = characters[i];
    const bool afterSpace = PartsWords(Paragraph.at(at - 1));
    if (PartsWords(Paragraph.at(at))) continue;  // a line starts after its spaces
    const qsizetype end = TrimmedEnd(Paragraph, 0, at);
    if (end == 0 || NoLineStart(CodePointAt(Paragraph, at)) || NoLineEnd(CodePointBefore(Paragraph, end))) continue;
    // The last character of a word, with the marks that cannot leave it
    // ("ん。"): after them comes the word's end or a space.
    std::size_t following = i + 1;
    while (following < characters.size() && NoLineStart(CodePointAt(Paragraph, characters[following]))) ++following;
    const qsizetype next = following < characters.size() ? characters[following] : n;
    const bool lone = !afterSpace && (next == n || PartsWords(Paragraph.at(next)));
    // Unicode keeps a "/" on the line before it even after a space; our
    // messages set a path apart with spaces, and that is where they break.
    const TBreakRank rank = afterSpace                              ? AtSpace
                            : lineBreak[static_cast<std::size_t>(at)] ? WhereJapaneseAllows
                                                                      : AnyCharacter;
    places.push_back({at, rank, lone});
  }
  places.push_back({n, AtSpace, false});
  return places;
}

void BreakParagraph(const QString& Paragraph, const QFontMetrics& Metrics, int Width, QStringList& Lines) {
  const std::vector<TBreak> places = BreakPlaces(Paragraph);
  qsizetype start = 0;
  std::size_t first = 0;  // the first place after start
  const auto fits = [&](std::size_t i) {
    const qsizetype end = TrimmedEnd(Paragraph, start, places[i].At);
    return Metrics.horizontalAdvance(Paragraph.mid(start, end - start)) <= Width;
  };
  while (first < places.size()) {
    // The last place the line reaches. A line only grows with its places, so
    // steps that double, then halve, find it in a few measures: measuring at
    // every place made a long message cost its length times a line's.
    // The first place always counts: a line holds at least one character.
    std::size_t last = first;
    std::size_t step = 1;
    for (; last + step < places.size() && fits(last + step); step *= 2) last += step;
    for (step /= 2; step > 0; step /= 2)
      if (last + step < places.size() && fits(last + step)) last += step;

    qsizetype best[Ranks] = {-1, -1, -1};
    std::size_t after[Ranks] = {};
    for (std::size_t i = first; i <= last; ++i) {
      const TBreak& place = places[i];
      if (place.LeavesLoneCharacter) continue;
      best[place.Rank] = place.At;
      after[place.Rank] = i + 1;
    }
    std::size_t next = first + 1;
    qsizetype at = places[first].At;
    for (int rank = AtSpace; rank < Ranks; ++rank)
      if (best[rank] >= 0) {
        at = best[rank];
        next = after[rank];
        break;
      }
    Lines << Paragraph.mid(start, TrimmedEnd(Paragraph, start, at) - start);
    start = at;
    first = next;
  }
}

}  // namespace

QStringList MessageLines(const QString& Text, const QFontMetrics& Metrics, int Width) {
  QStringList lines;
  // The box shows a CR, alone or before its LF, as one line break too.
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  for (const QString& paragraph : Text.split(breaks)) BreakParagraph(paragraph, Metrics, Width, lines);
  return lines;
}
