/*
 * Wraps a message greedily, measuring with the font metrics the caller passes in.
 * wrapMessageText() splits at existing line breaks, and wrapParagraph() fills lines with the
 * unbreakable pieces that pieces() finds. cut() is the fallback for a piece that is too wide by
 * itself.
 */
#include "ui/MessageText.h"

#include <QFontMetrics>
#include <QStringList>

namespace qelvarin {

namespace {

bool breaksAfter(QChar c) {
  static const QString after = QStringLiteral("，。！？；：、）】”’,!?;:)]/ ");
  return after.contains(c);
}

bool breaksBefore(QChar c) {
  static const QString before = QStringLiteral("“‘（【([");
  return before.contains(c);
}

// The pieces between the places where a line may break; joined they give the paragraph.
QStringList pieces(const QString& paragraph) {
  // "a/b（c）" gives "a/", "b" and "（c）": the slash closes its piece, while the opening bracket
  // closes "b" and starts the next.
  QStringList result;
  QString piece;
  for (qsizetype i = 0; i < paragraph.size(); ++i) {
    const QChar c = paragraph[i];
    // Keep a UTF-16 surrogate pair together.
    if (c.isHighSurrogate() && i + 1 < paragraph.size()) {
      piece += c;
      piece += paragraph[++i];
      continue;
    }
    // The emptiness check avoids an empty piece when an opening mark comes first or directly
    // follows a break.
    if (breaksBefore(c) && !piece.isEmpty()) {
      result << piece;
      piece.clear();
    }
    piece += c;
    if (breaksAfter(c)) {
      result << piece;
      piece.clear();
    }
  }
  if (!piece.isEmpty()) result << piece;
  return result;
}

// A piece wider than a line, cut between characters.
QStringList cut(const QString& piece, const QFontMetrics& metrics, int maxWidth) {
  QStringList lines;
  QString line;
  for (qsizetype i = 0; i < piece.size(); ++i) {
    QString character(piece[i]);
    if (piece[i].isHighSurrogate() && i + 1 < piece.size()) character += piece[++i];
    // A line takes at least one character even if that alone exceeds maxWidth, so a piece that is
    // not empty yields at least one line.
    if (!line.isEmpty() && metrics.horizontalAdvance(line + character) > maxWidth) {
      lines << line;
      line.clear();
    }
    line += character;
  }
  if (!line.isEmpty()) lines << line;
  return lines;
}

QString wrapParagraph(const QString& paragraph, const QFontMetrics& metrics, int maxWidth) {
  QStringList lines;
  QString line;
  for (const QString& piece : pieces(paragraph)) {
    // The joined text is measured, trailing space included, because kerning can make it differ
    // from the sum of its parts.
    if (metrics.horizontalAdvance(line + piece) <= maxWidth) {
      line += piece;
      continue;
    }
    if (!line.isEmpty()) lines << line;
    line.clear();
    if (metrics.horizontalAdvance(piece) <= maxWidth) {
      line = piece;
      continue;
    }
    QStringList parts = cut(piece, metrics, maxWidth);
    // The last part stays open so that following pieces can still join it; takeLast() needs a list
    // with something in it, which cut() gives for the pieces made here.
    line = parts.takeLast();
    lines << parts;
  }
  // An empty paragraph still adds one empty line, which keeps blank lines in the message.
  if (!line.isEmpty() || lines.isEmpty()) lines << line;
  // A space that ended a line is not carried to the start of the next.
  for (QString& each : lines) {
    while (each.size() > 1 && each.endsWith(QLatin1Char(' '))) each.chop(1);
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

QString wrapMessageText(const QString& text, const QFontMetrics& metrics, int maxWidth) {
  QStringList paragraphs = text.split(QLatin1Char('\n'));
  for (QString& paragraph : paragraphs) {
    paragraph.remove(QLatin1Char('\r'));
    paragraph = wrapParagraph(paragraph, metrics, maxWidth);
  }
  return paragraphs.join(QLatin1Char('\n'));
}

}  // namespace qelvarin
