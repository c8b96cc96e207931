#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace host::test_support {

// What a program under test reported in `file`, one JSON object a line (see the test modes of
// vane's test application and of the Windows stand-in engine): the entries whose "event" is
// `event`, or all of them when `event` is empty, in order.
inline QList<QJsonObject> reportedEvents(const QString& file, const QString& event = {}) {
  QList<QJsonObject> entries;
  QFile report(file);
  if (!report.open(QIODevice::ReadOnly)) return entries;
  for (const QByteArray& line : report.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const QJsonObject entry = QJsonDocument::fromJson(line).object();
    if (event.isEmpty() || entry.value(QStringLiteral("event")).toString() == event) entries.append(entry);
  }
  return entries;
}

}  // namespace host::test_support
