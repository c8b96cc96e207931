// The face-embedding statuses on a real database (per user, the summary, pages of 50, the
// requeue), the names and initials the rows show, and the worker holders that the start-up
// connects.

#include <gtest/gtest.h>

#include "keltrin2/embedding_status/embedding_status.h"
#include "keltrin2/embedding_status/embedding_status_qml.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using ktr::s;

class EmbeddingStatusTest : public app_testing::AppDatabaseTest {
 protected:
  static void user(qint64 id, const char* first, const char* last) {
    insert(s("users"), {{s("id"), id}, {s("first_name"), s(first)}, {s("last_name"), s(last)}});
  }
  // An invalid status leaves the column out of the insert, so the database default applies. With
  // byPicture the id goes into picture_id and user_id stays unset, so the user can be found only
  // through the picture.
  static void embedding(qint64 userId, const QVariant& status, bool byPicture = false) {
    DbRow row{{s("embedding"), QByteArray("e")}};
    row.insert(byPicture ? s("picture_id") : s("user_id"), userId);
    if (status.isValid()) row.insert(s("status"), status);
    insert(s("picture_embeddings"), row);
  }
  static QMap<qint64, qint64> statuses() {
    QMap<qint64, qint64> byUser;
    for (const DbRow& row : embedding_status::loadPage(0, 100)) {
      byUser.insert(row.value(s("user_id")).toLongLong(), embedding_status::toInt(row.value(s("status"))));
    }
    return byUser;
  }
};

TEST_F(EmbeddingStatusTest, AUsersStatusComesFromAllHisEmbeddingsAndPictures) {
  user(1, "A", "Success");
  embedding(1, s("1"));
  embedding(1, s("3"));
  user(2, "B", "Bare");                                         // no embedding, no picture
  user(3, "C", "Pictured");                                     // no embedding, a picture in pictures
  insert(s("pictures"), {{s("id"), 3}, {s("picture"), QByteArray("jpeg")}});
  user(4, "D", "Smallest");
  embedding(4, s("2"));
  embedding(4, s("4"), true);  // through its picture id
  user(5, "E", "Garbled");
  embedding(5, s("abc"));
  user(6, "F", "Fresh");
  embedding(6, QVariant());  // the synchronisation leaves the default, the empty text
  user(7, "G", "Inline");
  db().execute(s("UPDATE users SET picture = 'p.jpg' WHERE id = 7"));
  // The smallest status wins: user 1 has 1 and 3 and gets 1, user 4 has 2 and 4 and gets 2. With
  // no embedding, a picture gives 0 (users 3 and 7) and no picture gives 6 (user 2). Garbled and
  // empty texts count as 0.
  const QMap<qint64, qint64> expected{{1, 1}, {2, 6}, {3, 0}, {4, 2}, {5, 0}, {6, 0}, {7, 0}};
  EXPECT_EQ(statuses(), expected);

  EmbeddingStatusState state;
  state.refresh();
  QStringList chips;
  for (const QVariant& chip : state.summary()) chips << chip.toMap().value(s("text")).toString();
  // The counts add up to the seven users: users 3, 5, 6 and 7 are the four unprocessed ones. A
  // status that no user has still gets its chip, with 0.
  EXPECT_EQ(chips, (QStringList{s("Success \u2022 1"), s("Unprocessed \u2022 4"), s("No Images \u2022 1"),
                                s("No Face Found \u2022 0"), s("Bad Image Format \u2022 0"),
                                s("Image Too Small \u2022 1"), s("No User Associated \u2022 0"), s("Other \u2022 0")}));
}

TEST_F(EmbeddingStatusTest, FiftyUsersFillOnePageAndTheNextEndsTheList) {
  // Adding 1000 gives every last name four digits, so text order equals number order; plain
  // numbers would put "10" before "2".
  for (int id = 1; id <= 50; ++id) user(id, "P", qPrintable(QString::number(1000 + id)));
  EmbeddingStatusState state;
  state.refresh();
  EXPECT_EQ(state.loadedCount(), 50);
  // A full page cannot tell whether more users follow, so hasMore() stays true until the next load
  // brings nothing.
  EXPECT_TRUE(state.hasMore());
  state.loadMore();
  EXPECT_EQ(state.loadedCount(), 50);
  EXPECT_FALSE(state.hasMore());
  EXPECT_EQ(state.rows().first().toMap().value(s("name")).toString(), s("1001, P"));
}

TEST_F(EmbeddingStatusTest, RequeueingResetsFailuresButShowsThemOnlyAfterARefresh) {
  user(1, "A", "Failed");
  embedding(1, s("3"));
  user(2, "B", "Done");
  embedding(2, s("1"));
  EmbeddingStatusState state;
  state.refresh();
  state.requeueFailures();
  // Index 1 is user 1, because "Done, B" is listed before "Failed, A". The state still shows the
  // rows it read before the requeue.
  EXPECT_EQ(state.rows()[1].toMap().value(s("label")).toString(), s("No Face Found"));
  // Read afresh from the database, the failure has gone from 3 to 0, while the success keeps its
  // 1.
  EXPECT_EQ(statuses(), (QMap<qint64, qint64>{{1, 0}, {2, 1}}));
  state.refresh();
  EXPECT_EQ(state.rows()[1].toMap().value(s("label")).toString(), s("Unprocessed"));
}

TEST_F(EmbeddingStatusTest, NamesInitialsLabelsAndNumbers) {
  EXPECT_EQ(embedding_status::displayName(7, s("John"), s("Doe")), s("Doe, John"));
  EXPECT_EQ(embedding_status::displayName(7, s("Ann"), QString()), s("Ann"));
  EXPECT_EQ(embedding_status::displayName(7, QString(), QString()), s("ID 7"));
  // The initials follow the spoken order, given name first, although the shown name starts with
  // the last name. Without a comma a single letter remains, as for "ID 7".
  EXPECT_EQ(embedding_status::initials(s("Doe, John")), s("JD"));
  EXPECT_EQ(embedding_status::initials(s("Ann")), s("A"));
  EXPECT_EQ(embedding_status::initials(s("ID 7")), s("I"));
  EXPECT_EQ(embedding_status::initials(QString()), s("?"));
  EXPECT_EQ(embedding_status::label(9), s("Unknown(9)"));
  EXPECT_EQ(embedding_status::subtitle(1), QString());
  EXPECT_EQ(embedding_status::subtitle(-1), s("Error during processing"));
  EXPECT_EQ(embedding_status::toInt(QVariant(s("12"))), 12);
  EXPECT_EQ(embedding_status::toInt(QVariant(s("x"))), 0);
  // Fractions are cut off, not rounded. Unreadable text and a null value both give 0, the same
  // number as the unprocessed status.
  EXPECT_EQ(embedding_status::toInt(QVariant(3.9)), 3);
  EXPECT_EQ(embedding_status::toInt(QVariant()), 0);
}

TEST_F(EmbeddingStatusTest, TheWorkerHoldersAreConnectedAndCompleteAtOnce) {
  installEmbeddingStatusArea();
  ASSERT_TRUE(static_cast<bool>(NavigationHooks::instance().updateEmbeddings));
  NavigationHooks::instance().updateEmbeddings({1}, {2}, {3});  // nothing runs on this desktop
  QStringList failures;
  // The callbacks write to a local list by reference, so they have to run before this test
  // returns; closeIsolates() below completes them.
  ConversionWorker::instance().addPending(1, [&failures](const QString& error) { failures << error; });
  ConversionWorker::instance().addPending(2, [&failures](const QString& error) { failures << error; });
  // The model reaches the converter through the hooks installed above. Disposal fails each pending
  // request with an error and empties the queue before the call returns.
  Model::instance().closeIsolates();
  EXPECT_EQ(failures, (QStringList{s("ConversionWorker disposed"), s("ConversionWorker disposed")}));
  EXPECT_EQ(ConversionWorker::instance().pendingCount(), 0);
  EXPECT_FALSE(RecognitionIsolateHelper::instance().hasWorker());
  // The hooks live in process-wide instances, so they are cleared here to keep later tests from
  // running with them.
  NavigationHooks::instance().updateEmbeddings = nullptr;
  Model::instance().setWorkerHooks({});
}

}  // namespace
}  // namespace ktr
