#pragma once

#include <QString>
#include <QStringList>

// The package's operator texts travel as keys of the application's language tables, with the
// outside text some of them carry (a reader's name, a failure's text) apart, so that a screen
// shows them in the operator's language: Tr.t(key).arg(argument). Each key's English text is the
// package's own wording, which the English table holds as well; `english` gives it where a text
// is wanted without a table (logs, text forms).
namespace corvitag {

// Names a key where the text is made, as the application's key check expects.
inline QString textKey(const char* key) { return QString::fromLatin1(key); }

// A text by key, with its argument when its wording has a "%1".
struct OperatorText {
  QString key;
  QString argument;

  // The English wording with the argument in place.
  QString english() const;
  friend bool operator==(const OperatorText&, const OperatorText&) = default;
};

// The English wording of one of the package's keys; the key itself for any other.
QString englishText(const QString& key);
// Every key of the package.
QStringList allTextKeys();

}  // namespace corvitag
