// The profile's layout ids stored and each named layout cached from the local table, on a real
// database and preference store.

#include <QCoreApplication>
#include <QFuture>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include "keltrin2/badge_layout/badge_layout_helper.h"
#include "keltrin2/badge_layout/badge_parser.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using app_testing::run;

using ktr::s;

const char* kLayout =
    R"(<BadgeVM xmlns:i="i" xmlns:z="z"><DrawingVM><Size><Height>323.52</Height><Width>204</Width></Size></DrawingVM>)"
    R"(<DrawingObject i:type="Label"><ZOrder>1</ZOrder><Text>%1</Text></DrawingObject></BadgeVM>)";

class BadgeLayoutHelperTest : public app_testing::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    insertLayout(5, s("unknown"), s("SELECT 5"));
    insertLayout(7, s("granted"), s("SELECT 7"));
    insertLayout(9, s("denied"), s("SELECT 9"));
    insertLayout(0, s("zero"), s("SELECT 0"));
  }
  static void insertLayout(qint64 id, const QString& text, const QString& query) {
    insert(s("badge_layouts"), {{s("id"), id}, {s("query_string"), query}, {s("badge_data"), s(kLayout).arg(text)}});
  }
  static QString text(const char* key) { return prefs().getString(s(key)); }
  static qint64 integer(const char* key) { return prefs().contains(s(key)) ? prefs().getInt(s(key)) : -99; }
  static QString cachedText(const char* key) {
    const BadgeParser layout = BadgeParser::fromJson(text(key));
    return layout.labels.isEmpty() ? QString() : layout.labels.first().drawingText;
  }
  static void set(const char* value) { run(BadgeLayoutHelper::instance().setBadgeLayoutData(s(value))); }
};

TEST_F(BadgeLayoutHelperTest, TheIdTextNamesUnknownGrantedAndDenied) {
  struct Case {
    const char* value;
    std::optional<std::array<qint64, 3>> ids;
  };
  const QList<Case> cases = {
      {"&u=5&g=7&d=9", std::array<qint64, 3>{5, 7, 9}},
      {"x&5&7&9", std::array<qint64, 3>{5, 7, 9}},
      {"&u=5&g=x&d=9", std::array<qint64, 3>{5, -1, 9}},
      {"&u=5&g=7=8&d=", std::array<qint64, 3>{5, -1, -1}},
      {"&u=5&g=7", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BadgeLayoutHelper::parseLayoutIds(s(c.value)), c.ids) << c.value;
  }
}

TEST_F(BadgeLayoutHelperTest, EachNamedLayoutIsCachedWithItsQuery) {
  keltrin::testing::LogCapture log(QStringLiteral("ktr.badge_layout"));
  set("&u=5&g=7&d=9");
  EXPECT_EQ(integer("unknown_badge_layout_id"), 5);
  EXPECT_EQ(integer("granted_badge_layout_id"), 7);
  EXPECT_EQ(integer("denied_badge_layout_id"), 9);
  EXPECT_EQ(text("unknown_badge_layout_query"), s("SELECT 5"));
  EXPECT_EQ(text("granted_badge_layout_query"), s("SELECT 7"));
  EXPECT_EQ(text("denied_badge_layout_query"), s("SELECT 9"));
  EXPECT_EQ(cachedText("unknown_bp"), s("unknown"));
  EXPECT_EQ(cachedText("granted_bp"), s("granted"));
  EXPECT_EQ(cachedText("denied_bp"), s("denied"));
  // The layout's length is printed, never its content.
  const QStringList printed = log.linesStartingWith(s("sBadgeData: "));
  ASSERT_EQ(printed.size(), 3);
  for (const QString& line : printed) EXPECT_FALSE(line.contains(s("BadgeVM"))) << line.toStdString();

  // "g=x": granted -1, its query and cache untouched.
  set("&u=5&g=x&d=9");
  EXPECT_EQ(integer("granted_badge_layout_id"), -1);
  EXPECT_EQ(text("granted_badge_layout_query"), s("SELECT 7"));
  EXPECT_EQ(cachedText("granted_bp"), s("granted"));

  // Id 0 is looked up and cached like any other.
  set("&u=5&g=0&d=9");
  EXPECT_EQ(integer("granted_badge_layout_id"), 0);
  EXPECT_EQ(cachedText("granted_bp"), s("zero"));
}

TEST_F(BadgeLayoutHelperTest, AValueThatNamesNothingChangesNothing) {
  set("&u=5&g=7&d=9");
  keltrin::testing::LogCapture log(QStringLiteral("ktr.badge_layout"));
  for (const char* value : {"", "-1", "&u=1&g=1"}) set(value);
  EXPECT_EQ(log.linesStartingWith(s("customBadgeLayoutIds is Empty")).size(), 2);
  EXPECT_EQ(log.linesStartingWith(s("customBadgeLayoutIds malformed: &u=1&g=1")).size(), 1);
  EXPECT_EQ(integer("granted_badge_layout_id"), 7);
  EXPECT_EQ(cachedText("granted_bp"), s("granted"));
}

TEST_F(BadgeLayoutHelperTest, AMissingRowCachesAnEmptyLayoutAndABadOneKeepsTheOldPair) {
  set("&u=5&g=7&d=9");
  // No row 40: an empty query and the JSON of an empty layout.
  set("&u=40&g=7&d=9");
  EXPECT_EQ(text("unknown_badge_layout_query"), QString());
  EXPECT_EQ(BadgeParser::fromJson(text("unknown_bp")).getDrawingCount(), 0);

  // A layout that does not parse: reported, and its query and cache stay together as they were.
  insert(s("badge_layouts"), {{s("id"), 41}, {s("query_string"), s("SELECT 41")}, {s("badge_data"), s("<BadgeVM/>")}});
  const qsizetype reportsBefore = ErrorReportingService::instance().recentReports().size();
  set("&u=5&g=41&d=9");
  EXPECT_EQ(integer("granted_badge_layout_id"), 41);
  EXPECT_EQ(text("granted_badge_layout_query"), s("SELECT 7"));
  EXPECT_EQ(cachedText("granted_bp"), s("granted"));
  EXPECT_GT(ErrorReportingService::instance().recentReports().size(), reportsBefore);
}

// A synchronisation that brings new text for the layouts the profile names, and no change of the
// profile, has them read again; one that no longer reads keeps its kind's layout from before and
// holds back none of the others.
TEST_F(BadgeLayoutHelperTest, LayoutsASynchronisationRewritesAreReadAgainEachOnItsOwn) {
  BadgeLayoutHelper::instance().followLayoutRows();
  run(prefs().setString(s("custom_badge_layouts"), s("&u=5&g=7&d=9")));
  set("&u=5&g=7&d=9");
  ASSERT_EQ(cachedText("unknown_bp"), s("unknown"));

  db().rawUpdate(s("UPDATE badge_layouts SET badge_data = ? WHERE id = 5"), {s(kLayout).arg(s("unknown, new"))});
  db().rawUpdate(s("UPDATE badge_layouts SET badge_data = ?, query_string = 'SELECT 77' WHERE id = 7"),
                 {s("<BadgeVM/>")});
  db().rawUpdate(s("UPDATE badge_layouts SET badge_data = ? WHERE id = 9"), {s(kLayout).arg(s("denied, new"))});
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("badge_layouts"))});

  EXPECT_TRUE(keltrin::testing::spinUntil([] { return cachedText("denied_bp") == s("denied, new"); }, 10000));
  EXPECT_EQ(cachedText("unknown_bp"), s("unknown, new"));
  EXPECT_EQ(cachedText("granted_bp"), s("granted"));
  EXPECT_EQ(text("granted_badge_layout_query"), s("SELECT 7"));

  // Tables other than the layouts' leave them alone.
  db().rawUpdate(s("UPDATE badge_layouts SET badge_data = ? WHERE id = 5"), {s(kLayout).arg(s("unknown, newer"))});
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("users"))});
  keltrin::testing::spinFor(300);
  EXPECT_EQ(cachedText("unknown_bp"), s("unknown, new"));
}

// Holds the parsing worker until released, so that a test sees what the UI thread does while a
// layout is being read.
class ParsingWorkerHold {
 public:
  ParsingWorkerHold() {
    held_ = QtConcurrent::run(&BadgeLayoutHelper::parsingPool(), [this] { gate_.acquire(); });
  }
  ~ParsingWorkerHold() { release(); }
  ParsingWorkerHold(const ParsingWorkerHold&) = delete;
  ParsingWorkerHold& operator=(const ParsingWorkerHold&) = delete;
  void release() {
    if (!released_) gate_.release();
    released_ = true;
    held_.waitForFinished();
  }

 private:
  QSemaphore gate_;
  QFuture<void> held_;
  bool released_ = false;
};

TEST_F(BadgeLayoutHelperTest, TheLayoutIsReadOnItsWorkerAndStoredBackOnTheUiThread) {
  ParsingWorkerHold hold;
  QCoro::Task<void> saving = BadgeLayoutHelper::instance().saveBadgeLayoutData(7, s(BadgeLayoutHelper::kGranted.query),
                                                                                s(BadgeLayoutHelper::kGranted.json));
  // The UI thread is free while the worker is busy: the caller returned, nothing is stored yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(text("granted_bp"), QString());
  EXPECT_EQ(text("granted_badge_layout_query"), QString());
  hold.release();
  run(std::move(saving));
  EXPECT_EQ(text("granted_badge_layout_query"), s("SELECT 7"));
  EXPECT_EQ(cachedText("granted_bp"), s("granted"));
}

}  // namespace
}  // namespace ktr
