// The lines of a message box's text, laid out before the box shows it: Qt's
// own wrapping breaks wherever Unicode allows, inside a word or before a
// lone final kana.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringList>

// Text in lines of at most Width pixels in Metrics' font, each line break kept
// (LF, CR or CR LF: one line each).
// A line breaks at a space (ASCII or ideographic; a no-break space is part of
// its word) where one fits, and drops the spaces at its end; else where
// Japanese line breaking allows (no line starts with a small kana or closing
// punctuation, none ends with opening punctuation), never leaving the last
// character of a word alone on a line, nor with only its marks ("ん。"); only
// a word with no such place breaks between any two characters. A line is wider
// only where a character and the marks that cannot leave it are.
QStringList MessageLines(const QString& Text, const QFontMetrics& Metrics, int Width);
