#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QTextLayout>

namespace keltrin::testing {

// The faces `font` draws `text` in, as a text item lays it out, each once, first used first.
inline QStringList facesDrawing(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList faces;
  for (const QGlyphRun& run : layout.glyphRuns()) faces << run.rawFont().familyName();
  faces.removeDuplicates();
  return faces;
}

}  // namespace keltrin::testing
