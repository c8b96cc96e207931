#include "ktr_server_sync/database/worker_checkpoints.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "ktr_server_sync/database/database_ffi.h"
#include "ktr_server_sync/tests/database_test_support.h"

namespace {

using namespace ktr;

const QString kCheckpointPassword = QStringLiteral("checkpointer key");
constexpr int kPages = 20;
constexpr int kTransactions = 120;
constexpr int kRowsPerTransaction = 40;
// A log frame: the page and its 24-byte header; the log starts with a 32-byte header.
constexpr qint64 kFrameBytes = 4096 + 24;

class CheckpointsBesideAWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    path_ = folder_.filePath(QStringLiteral("main.db3"));
    ktr::testing::makeFixture(path_, CipherScheme::ChaCha20, kCheckpointPassword, 0);
    writer_ = DatabaseFfi::openSibling(spec(kCheckpointPassword));
    // An index whose pages every transaction dirties again, as the synchronised tables' are.
    writer_->execute(QStringLiteral("CREATE INDEX people_name ON people(name)"));
  }

  DatabaseFfi::SiblingSpec spec(const QString& password) const {
    return {path_, password, CipherScheme::ChaCha20, 19};
  }

  // A long writer's limits: the writer copies the tail after each copy, and waits for a copy
  // that falls behind at four times the worker's limit.
  static CheckpointLimits writerLimits(CheckpointLimits::Rest rest = CheckpointLimits::Rest::Committer) {
    return {.workerPages = kPages, .ownPages = 4 * kPages, .rest = rest};
  }

  qint64 logBytes() const { return QFileInfo(path_ + QStringLiteral("-wal")).size(); }

  // Commits kTransactions transactions of kRowsPerTransaction rows each; the largest size the
  // log reached.
  qint64 writeRows() {
    auto insert = writer_->bulkInsert(QStringLiteral("people"), {QStringLiteral("name")}, DbConflictAlgorithm::replace);
    qint64 largest = 0;
    int id = 0;
    for (int t = 0; t < kTransactions; ++t) {
      QList<QByteArray> cells;
      for (int r = 0; r < kRowsPerTransaction; ++r) {
        // Names spread over the index, so each transaction lands on many of its pages.
        cells << QByteArray::number((id * 7919) % 10007).rightJustified(6, '0') + QByteArray(150, 'n');
        ++id;
      }
      insert->insertRows(cells);
      largest = std::max(largest, logBytes());
    }
    return largest;
  }

  // After the writer's final copy and close, everything it committed, read afresh.
  qint64 rowsOnFile() {
    writer_->rawQuery(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    writer_.reset();
    auto reader = SqliteConnection::open(path_, SqliteConnection::Mode::ReadOnly, CipherScheme::ChaCha20, kCheckpointPassword);
    return reader->query(QStringLiteral("SELECT count(*) FROM people")).first().values().value(0).toLongLong();
  }

  QTemporaryDir folder_;
  QString path_;
  std::unique_ptr<DatabaseFfi> writer_;
};

TEST_F(CheckpointsBesideAWriterTest, CopiesBesideTheWriterWhoseLogStartsAgainAndStaysBounded) {
  WorkerCheckpoints checkpointer(spec(kCheckpointPassword), writerLimits());
  checkpointer.attach(*writer_);
  const qint64 largest = writeRows();
  checkpointer.stop(writer_.get());

  EXPECT_GT(checkpointer.workerCopies(), 0u);
  // An ended copy is followed by the writer's tail, which lets its log start again; how many
  // tails that takes depends on the threads' timing: a copy that ended before the writer's next
  // transaction began leaves no tail, the log starts again by itself.
  EXPECT_GT(checkpointer.committerCopies(), 0u);
  // Without the restarts the log would hold every transaction's pages: far more.
  const qint64 oneTransaction = 60 * kFrameBytes;
  EXPECT_LE(largest, 32 + 4 * kPages * kFrameBytes + 2 * oneTransaction);
  EXPECT_EQ(rowsOnFile(), kTransactions * kRowsPerTransaction);
}

// Whoever takes the rest after a copy, the guarantees that follow hold alike.
class CheckpointsEitherWayTest : public CheckpointsBesideAWriterTest,
                                 public ::testing::WithParamInterface<CheckpointLimits::Rest> {};

TEST_P(CheckpointsEitherWayTest, ACopyThatCannotOpenItsConnectionLeavesTheCopiesToTheWriter) {
  // A key that does not read the file: the thread's connection fails to open.
  WorkerCheckpoints checkpointer(spec(QStringLiteral("another key")), writerLimits(GetParam()));
  checkpointer.attach(*writer_);
  const qint64 largest = writeRows();
  checkpointer.stop(writer_.get());

  EXPECT_EQ(checkpointer.workerCopies(), 0u);
  EXPECT_GT(checkpointer.committerCopies(), 0u);
  const qint64 oneTransaction = 60 * kFrameBytes;
  EXPECT_LE(largest, 32 + 4 * kPages * kFrameBytes + 2 * oneTransaction);
  EXPECT_EQ(rowsOnFile(), kTransactions * kRowsPerTransaction);
}

TEST_P(CheckpointsEitherWayTest, NothingIsCopiedAfterStopAndTheWriterKeepsItsRows) {
  WorkerCheckpoints checkpointer(spec(kCheckpointPassword), writerLimits(GetParam()));
  checkpointer.attach(*writer_);
  checkpointer.stop(writer_.get());
  const quint64 copiesBefore = checkpointer.workerCopies() + checkpointer.committerCopies();
  writeRows();
  EXPECT_EQ(checkpointer.workerCopies() + checkpointer.committerCopies(), copiesBefore);
  EXPECT_EQ(rowsOnFile(), kTransactions * kRowsPerTransaction);
}

INSTANTIATE_TEST_SUITE_P(Rest, CheckpointsEitherWayTest,
                         ::testing::Values(CheckpointLimits::Rest::Committer, CheckpointLimits::Rest::Worker),
                         [](const ::testing::TestParamInfo<CheckpointLimits::Rest>& param) {
                           return param.param == CheckpointLimits::Rest::Committer ? "Committer" : "Worker";
                         });

}  // namespace
