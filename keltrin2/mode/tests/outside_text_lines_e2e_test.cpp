// Lines that show outside data (names, badges, times, a site's doors and events), as the program
// lays them out from its own start-up (runStartup, its QML) on the built demo database: in Arabic
// each stands at the start of its line, on the right, and reads right to left whatever script
// its data is written in; a long name in a pick list goes on to further lines inside its row.

#include <QFont>
#include <QQuickItem>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

class OutsideTextLinesTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    useTheBuildsDemoDatabaseKey();
  }

  // The demo reader on its entry/exit screen, in `language`.
  void startDemo(const char* language) {
    app_testing::run(prefs().setString(s("selected_language"), s(language)));
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  }
  // The texts shown under `parent`, not empty.
  static QList<QQuickItem*> linesUnder(QQuickItem* parent) {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(parent, items);
    QList<QQuickItem*> lines;
    for (QQuickItem* found : items) {
      if (found->isVisible() && found->inherits("QQuickText") && !found->property("text").toString().isEmpty()) {
        lines << found;
      }
    }
    return lines;
  }
  // Each line under `name` stands at the right and reads right to left (Qt takes a line's
  // direction from its first strong letter); `latin` is shown among them.
  void expectRightToLeft(const char* name, const QString& latin) {
    QQuickItem* parent = item(name);
    ASSERT_NE(parent, nullptr) << name;
    bool latinShown = false;
    for (const QQuickItem* line : linesUnder(parent)) {
      const QString shown = line->property("text").toString();
      latinShown = latinShown || shown.contains(latin);
      EXPECT_EQ(line->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight))
          << name << ": " << shown.toStdString();
      EXPECT_TRUE(shown.isRightToLeft()) << name << ": " << shown.toStdString();
    }
    EXPECT_TRUE(latinShown) << name << " does not show " << latin.toStdString();
  }
  void review(const char* name) {
    if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
      saveReviewShot(folder, s(name), 600);
    }
  }
};

// The activity log opened from the drawer: a Latin name, the Arabic badge line, the time and the
// Arabic access type make one column at the row's start, beside the photo.
TEST_F(OutsideTextLinesTest, InArabicTheActivityLogsLinesStandInOneColumnAtTheRight) {
  startDemo("ar");
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "the result stayed";
  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_activity_log"); }));
  ASSERT_TRUE(tap("drawerEntry_activity_log"));
  ASSERT_TRUE(waitUntil([this] { return showing("activityHistoryPage") && showing("historyRow_0"); }, 20000));
  ASSERT_TRUE(waitUntil([this] { return linesUnder(item("historyRow_0")).size() >= 4; }));
  expectRightToLeft("historyRow_0", s("AVA THOMPSON"));
  review("activity_log_arabic");
}

// The language screen: "English" with the Arabic "(default)" after it, to its left.
TEST_F(OutsideTextLinesTest, InArabicTheLanguageListsDefaultFollowsTheLanguagesName) {
  startDemo("ar");
  ASSERT_NE(Navigator::instance().pushNamed(s("/choose_language")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("language_en"); }, 20000));
  expectRightToLeft("language_en", s("English ("));
  review("language_list_arabic");
}

// The event list and the door list: a site's Latin names stand at the right; the chosen event's
// start reads as its label, then its time with the time's parts in their own order.
TEST_F(OutsideTextLinesTest, InArabicTheEventAndDoorListsStandAtTheRight) {
  startDemo("ar");
  ASSERT_NE(Navigator::instance().resetTo(s("/mode/events_selection")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("event_1"); }, 20000));
  expectRightToLeft("event_1", s("Staff summer party"));
  ASSERT_TRUE(tap("event_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("selectedEventStart"); }));
  expectRightToLeft("eventDetails", s("Staff summer party"));
  const QQuickItem* start = item("selectedEventStart");
  const QString shown = start->property("text").toString();
  ASSERT_TRUE(shown.contains(s("06-01-2024"))) << shown.toStdString();
  QTextLayout layout(shown, start->property("font").value<QFont>());
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(start->width());
  layout.endLayout();
  // Where a character is drawn: between it and the next one, inside its run.
  const auto xOf = [&shown, &line](const char* part) { return line.cursorToX(int(shown.indexOf(s(part))) + 1); };
  EXPECT_LT(xOf("06-01"), xOf("2024")) << "the date's parts are drawn out of their order: " << shown.toStdString();
  EXPECT_GT(line.cursorToX(1), xOf("06-01")) << "the label is not first, at the right";
  ASSERT_NE(Navigator::instance().pushNamed(s("/door")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("door_1"); }, 20000));
  expectRightToLeft("door_1", s("Main entrance"));
  review("door_list_arabic");
}

// A door's name too long for one line of the drawer's door list shows whole, on as many lines as
// it needs, inside its row, upright and on its side.
TEST_F(OutsideTextLinesTest, ALongDoorNameGoesOnToFurtherLinesInsideItsRow) {
  const QString name = s("Main entrance of the north building, by the loading bay and the staff car park");
  startDemo("en");
  ASSERT_EQ(DemoMode::instance().demoDatabase()->rawUpdate(s("UPDATE doors SET name = ? WHERE id = 2"), {name}), 1);
  QObject* drawer = view_->contentItem()->findChild<QObject*>(s("sideDrawer"));
  ASSERT_NE(drawer, nullptr);
  for (const QSize size : {QSize(720, 1280), QSize(1280, 720)}) {
    SCOPED_TRACE(size.width() > size.height() ? "landscape" : "portrait");
    resizeRunning(size);
    ASSERT_TRUE(tap("drawerButton"));
    ASSERT_TRUE(waitUntil([this] { return showing("drawerTile_set_door") || showing("door_2"); }));
    if (!showing("door_2")) {
      ASSERT_TRUE(tap("drawerTile_set_door"));
      ASSERT_TRUE(waitUntil([this] { return showing("door_2"); }, 20000));
    }
    keltrin::testing::settledWindowPicture(*view_);
    QQuickItem* row = item("door_2");
    const QList<QQuickItem*> lines = linesUnder(row);
    ASSERT_EQ(lines.size(), 1);
    const QQuickItem* label = lines.first();
    EXPECT_EQ(label->property("text").toString(), name);
    EXPECT_FALSE(label->property("truncated").toBool());
    EXPECT_GE(label->property("lineCount").toInt(), 2);
    const QRectF drawn = label->mapRectToScene(
        QRectF(0, 0, label->width(), std::max(label->height(), label->property("contentHeight").toReal())));
    EXPECT_TRUE(row->mapRectToScene(QRectF(0, 0, row->width(), row->height())).adjusted(-1, -1, 1, 1).contains(drawn))
        << "a line of the name is drawn outside its row";
    review("door_list_long_name");
    QMetaObject::invokeMethod(drawer, "close");
    ASSERT_TRUE(waitUntil([drawer] { return !drawer->property("visible").toBool(); }));
  }
}

}  // namespace
}  // namespace ktr
