#pragma once

#include <QByteArray>
#include <QString>

#include "ktr_server_sync/database/interface/database_interface.h"

// Readers of one column of a query row, for the records built from rows. A column that is
// missing and one that holds NULL read alike.
namespace ktr::rows {

bool isAbsent(const DbRow& row, const QString& column);

// An integer column: `fallback` when absent; a real or a text that is a whole decimal number
// gives that number; anything else gives `fallback`.
qint64 intOr(const DbRow& row, const QString& column, qint64 fallback);
// A text column: the empty text when absent; any other value's text form.
QString textOf(const DbRow& row, const QString& column);
// A blob column: its bytes, empty for anything else.
QByteArray bytesOf(const DbRow& row, const QString& column);

// For records whose rows must have the right kinds: std::invalid_argument otherwise.
// An integer, `fallback` when absent.
qint64 requireInt(const DbRow& row, const QString& column, qint64 fallback);
// A text, empty when absent.
QString requireText(const DbRow& row, const QString& column);
// A text that must be present.
QString requirePresentText(const DbRow& row, const QString& column);
// An integer that must be present.
qint64 requirePresentInt(const DbRow& row, const QString& column);

}  // namespace ktr::rows
