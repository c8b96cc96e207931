#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "ktr_server_sync/database/database_ffi.h"
#include "vane/secure_store.h"

namespace ktr::testing {

inline QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A small database of schema version 19 in `scheme`, made with the engine directly, holding
// `rows` named rows.
inline void makeFixture(const QString& path, CipherScheme scheme, const QString& password, int rows = 3) {
  auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadWriteCreate, scheme, password);
  connection->exec(QStringLiteral("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT); PRAGMA user_version = 19"));
  for (int i = 1; i <= rows; ++i) {
    connection->query(QStringLiteral("INSERT INTO people (name) VALUES (?)"), {QStringLiteral("person %1").arg(i)});
  }
}

// The rows of the fixture table read with `scheme`; throws when the file does not open so.
inline QStringList fixtureNames(const QString& path, CipherScheme scheme, const QString& password) {
  auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadOnly, scheme, password);
  QStringList names;
  for (const DbRow& row : connection->query(QStringLiteral("SELECT name FROM people ORDER BY id"))) {
    names << row.value(QStringLiteral("name")).toString();
  }
  return names;
}

inline bool opensWith(const QString& path, CipherScheme scheme, const QString& password) {
  try {
    auto connection = SqliteConnection::open(path, SqliteConnection::Mode::ReadOnly, scheme, password);
    connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    return true;
  } catch (const DatabaseException&) {
    return false;
  }
}

}  // namespace ktr::testing
