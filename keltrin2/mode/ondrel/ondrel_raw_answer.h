#pragma once

#include <QByteArray>
#include <QString>

namespace ktr {

// The board's answer to the raw HTTP/1.0 relay command, as far as it has arrived. The board
// writes no chunked encoding; the answer is read one character per byte.
struct OndrelRawAnswer {
  // The text before the first blank line (all of it while there is none).
  QString header;
  // The text between the first blank line and the second one, or to the end; empty while there
  // is no blank line. Not trimmed.
  QString body;
  // The header says "200 OK".
  bool ok = false;
  // The header and the whole body are there: its Content-Length is met, or a second blank line
  // has arrived. A board that keeps the connection open after such an answer has answered.
  bool complete = false;

  static OndrelRawAnswer split(const QByteArray& received);
};

}  // namespace ktr
