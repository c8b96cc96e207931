#pragma once

// What the package's tests share: a real database of the application's full schema in a
// temporary folder, reached through the package's adapter with every statement recorded, a few
// seeded guard-tour rows, and a recorder of a state machine's published states.

#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"
#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/database/tables/table_helper.h"
#include "tools/testing/event_loop.h"
#include "vane/event_stream.h"
#include "vane/secure_store.h"

namespace gt::testing {

// One statement as the application's database received it.
struct RecordedStatement {
  QString sql;
  QVariantList arguments;
  friend bool operator==(const RecordedStatement&, const RecordedStatement&) = default;
};

inline void PrintTo(const RecordedStatement& statement, std::ostream* out) {
  *out << statement.sql.toStdString() << " [";
  for (const QVariant& argument : statement.arguments) *out << argument.toString().toStdString() << ";";
  *out << "]";
}

// The application's database handle, recording each statement before it runs it.
class RecordingDatabase final : public ktr::DatabaseInterface {
 public:
  explicit RecordingDatabase(ktr::DatabaseInterface& inner) : inner_(inner) {}

  std::vector<RecordedStatement> statements;

  ktr::DbRows rawQuery(const QString& sql, const ktr::DbArgs& arguments = {}) override {
    statements.push_back({sql, arguments});
    return inner_.rawQuery(sql, arguments);
  }
  ktr::DbRows queryOnly(const QString& sql, const ktr::DbArgs& arguments = {}) override {
    statements.push_back({sql, arguments});
    return inner_.queryOnly(sql, arguments);
  }
  qint64 rawInsert(const QString& sql, const ktr::DbArgs& arguments) override {
    statements.push_back({sql, arguments});
    return inner_.rawInsert(sql, arguments);
  }
  int rawUpdate(const QString& sql, const ktr::DbArgs& arguments) override {
    statements.push_back({sql, arguments});
    return inner_.rawUpdate(sql, arguments);
  }
  int rawDelete(const QString& sql, const ktr::DbArgs& arguments = {}) override {
    statements.push_back({sql, arguments});
    return inner_.rawDelete(sql, arguments);
  }
  ktr::DbRows query(const QString& table, const QStringList& columns = {}, const QString& where = {},
                    const ktr::DbArgs& whereArgs = {}) override {
    statements.push_back({QStringLiteral("query ") + table, whereArgs});
    return inner_.query(table, columns, where, whereArgs);
  }
  qint64 insert(const QString& table, const ktr::DbRow& values) override {
    statements.push_back({QStringLiteral("insert ") + table, values.values()});
    return inner_.insert(table, values);
  }
  int update(const QString& table, const ktr::DbRow& values, const QString& where = {},
             const ktr::DbArgs& whereArgs = {}) override {
    statements.push_back({QStringLiteral("update ") + table + QStringLiteral(" where ") + where, whereArgs});
    return inner_.update(table, values, where, whereArgs);
  }
  int remove(const QString& table, const QString& where = {}, const ktr::DbArgs& whereArgs = {}) override {
    return inner_.remove(table, where, whereArgs);
  }
  void execute(const QString& sql) override { inner_.execute(sql); }
  std::unique_ptr<ktr::BatchInterface> batch() override { return inner_.batch(); }
  std::unique_ptr<ktr::BulkInsertInterface> bulkInsert(const QString& table, const QStringList& columns,
                                                       ktr::DbConflictAlgorithm conflictAlgorithm) override {
    return inner_.bulkInsert(table, columns, conflictAlgorithm);
  }
  void transaction(const std::function<void(ktr::TransactionInterface&)>& action) override {
    inner_.transaction(action);
  }
  bool inTransaction() override { return inner_.inTransaction(); }
  QCoro::Task<void> open(ktr::CreateHook onCreate, ktr::UpgradeHook onUpgrade, ktr::DbParams params) override {
    return inner_.open(std::move(onCreate), std::move(onUpgrade), std::move(params));
  }
  bool databaseExists(const QString& path) override { return inner_.databaseExists(path); }
  void close() override { inner_.close(); }

 private:
  ktr::DatabaseInterface& inner_;
};

// A fresh enciphered database of the application's whole schema, as the program opens its main
// database, with the package's adapter over it.
class GuardTourDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    file_ = std::make_unique<ktr::DatabaseFfi>(folder_.filePath(QStringLiteral("guard_tour.db3")),
                                               QStringLiteral("test-password"), false, secureStore_);
    file_->openForTesting(ktr::CipherScheme::ChaCha20, 19, &ktr::TableHelper::createTables);
    recording_ = std::make_unique<RecordingDatabase>(*file_);
    adapter_ = std::make_shared<KtrDatabaseAdapter>(*recording_);
  }

  ktr::DatabaseFfi& file() { return *file_; }
  // Where the database lives (a helper process opens it with kDatabasePassword).
  QString databasePath() const { return folder_.filePath(QStringLiteral("guard_tour.db3")); }
  static constexpr char kDatabasePassword[] = "test-password";
  std::vector<RecordedStatement>& statements() { return recording_->statements; }
  const std::shared_ptr<KtrDatabaseAdapter>& adapter() { return adapter_; }

  qint64 insertRow(const QString& table, const ktr::DbRow& row) { return file_->insert(table, row); }

  // A checkpoint row with the columns the schema has.
  void insertCheckpoint(qint64 id, const QString& name, const QString& scanCode, const QVariant& frequency = {}) {
    insertRow(QStringLiteral("checkpoints"), {{QStringLiteral("id"), id},
                                              {QStringLiteral("name"), name},
                                              {QStringLiteral("scan_code"), scanCode},
                                              {QStringLiteral("alert_frequency"), frequency}});
  }
  void insertRoute(qint64 id, const QString& name, qint64 orderType, const QVariant& active = qint64{1},
                   const QVariant& deletedAt = {}) {
    insertRow(QStringLiteral("guard_tour_routes"), {{QStringLiteral("id"), id},
                                                    {QStringLiteral("name"), name},
                                                    {QStringLiteral("order_type"), orderType},
                                                    {QStringLiteral("active"), active},
                                                    {QStringLiteral("deleted_at"), deletedAt}});
  }
  void insertLink(qint64 id, qint64 routeId, qint64 checkpointId, qint64 order, qint64 secondsToNext = 0) {
    insertRow(QStringLiteral("guard_tour_route_checkpoints"), {{QStringLiteral("id"), id},
                                                               {QStringLiteral("guard_tour_route_id"), routeId},
                                                               {QStringLiteral("checkpoint_id"), checkpointId},
                                                               {QStringLiteral("order"), order},
                                                               {QStringLiteral("seconds_to_next"), secondsToNext}});
  }

 private:
  QTemporaryDir folder_;
  vane::MemorySecureStore secureStore_;
  std::unique_ptr<ktr::DatabaseFfi> file_;
  std::unique_ptr<RecordingDatabase> recording_;
  std::shared_ptr<KtrDatabaseAdapter> adapter_;
};

// Opened by a test to let a waiting hook call go on.
class Gate : public QObject {
  Q_OBJECT

 public:
  bool isOpen = false;
  void open() {
    isOpen = true;
    Q_EMIT opened();
  }
  // Completes once the gate is open (at once when it is).
  QCoro::Task<void> passThrough() {
    if (!isOpen) co_await qCoro(this, &Gate::opened);
  }

 Q_SIGNALS:
  void opened();
};

// Every state a state machine publishes, in the order its listeners hear them.
template <class State>
class StateRecorder {
 public:
  explicit StateRecorder(vane::EventStream<State>& stream)
      : subscription_(stream.listen([this](const State& state) { states.push_back(state); })) {}

  std::vector<State> states;

  // Runs the event loop until `count` states have arrived; whether they did.
  bool waitForCount(std::size_t count) {
    return keltrin::testing::spinUntil([&] { return states.size() >= count; }, 10000);
  }
  // Runs the event loop until a state that holds `done` arrived.
  bool waitFor(const std::function<bool(const State&)>& done) {
    return keltrin::testing::spinUntil(
        [&] {
          for (const State& state : states) {
            if (done(state)) return true;
          }
          return false;
        },
        10000);
  }
  // Lets whatever is queued arrive.
  void settle() { keltrin::testing::spinFor(20); }

 private:
  typename vane::EventStream<State>::Subscription subscription_;
};

}  // namespace gt::testing
