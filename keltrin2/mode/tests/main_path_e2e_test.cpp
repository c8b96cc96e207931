// The reader's main job end to end, as a newcomer sees it: a fresh installation starts in demo
// mode on the entry/exit screen (the program's own QML, offscreen, on the built demo database);
// a badge typed into the keyboard wedge and Enter shows the decided result in its colours with
// the holder's name, photo and sound, and the entry/exit screen comes back after the display
// time; an unknown number shows "User Not Found".

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QQuickItem>

#include <gtest/gtest.h>

#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

QString s(const char* text) { return QString::fromUtf8(text); }

class MainPathTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    // The demo database as the build made it, with the build's key.
    BuildSecrets secrets = BuildSecrets::current();
    secrets.demoDatabaseKey = buildDemoKey_;
    BuildSecrets::setForTesting(secrets);
  }

 private:
  // Read before the world replaces it with the tests' own.
  const QString buildDemoKey_ = BuildSecrets::current().demoDatabaseKey;
};

TEST_F(MainPathTest, ATypedBadgeIsDecidedShownAndTheEntryExitScreenComesBack) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/entry_exit"));

  // A demo holder with a valid badge.
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "no result";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  EXPECT_EQ(text("nameLine"), s("Ava\nThompson"));
  EXPECT_TRUE(showing("resultPhoto"));
  QQuickItem* view = item("resultView");
  EXPECT_EQ(view->property("color").value<QColor>(),
            view->property("view").toMap().value(s("background")).value<QColor>());
  EXPECT_EQ(view->property("view").toMap().value(s("validationStatus")).toInt(), int(ValidationStatus::ACCESS_GRANTED));
  ASSERT_TRUE(waitUntil([this] { return !player_->played.isEmpty(); }, 5000));
  EXPECT_EQ(player_->played.first(), s("success.wav"));

  // The demo profile shows a result for five seconds.
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "the result stayed";

  type(s("5555"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  EXPECT_EQ(text("statusTitle"), s("User Not Found"));
  // A tap on the result leaves at once, long before the display time.
  QElapsedTimer tapped;
  tapped.start();
  const QPointF centre(view_->width() / 2.0, view_->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, centre, view_->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(view_.get(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, view_->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(view_.get(), &release);
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000));
  EXPECT_LT(tapped.elapsed(), 5000);

  // Demo mode records its passages in the demo history only.
  EXPECT_TRUE(DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
  const DbRows logged = DemoMode::instance().demoDatabase()->rawQuery(
      s("SELECT badge_no FROM activity_log WHERE request = 'ACCESS' ORDER BY id"));
  ASSERT_GE(logged.size(), 2);
  EXPECT_EQ(logged.at(logged.size() - 2).value(s("badge_no")).toString(), s("1001"));
  EXPECT_EQ(logged.last().value(s("badge_no")).toString(), s("5555"));
}

}  // namespace
}  // namespace ktr
