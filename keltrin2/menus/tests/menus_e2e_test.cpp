// The drawers, the indicators and the painted badge as the program wires them: the program's own
// start-up (runStartup) and QML in a hidden window, on the built demo database or on a site the
// server simulator synchronises.

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>

#include "keltrin2/badge_layout/badge_parser.h"
#include "keltrin2/base/send_debug_activities_helper.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/menus/tests/menus_e2e_fixture.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace {

using namespace menus_testing;

TEST_F(MenusProgramTest, InDemoModeTheDrawerListsTheDemoModesAndResetsTheDemoData) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  // A passage to forget.
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000));
  ASSERT_FALSE(DemoMode::instance().demoDatabase()->rawQuery(s("SELECT id FROM activity_log")).isEmpty());

  ASSERT_TRUE(openDrawer());
  ASSERT_TRUE(waitUntil([this] { return showing("demoModeDrawerMenu"); }));
  EXPECT_FALSE(showing("mainDrawerMenu"));
  // Its first opening files no error of the QML engine (a binding loop is one).
  app_testing::processEvents();
  for (const ErrorReport& report : ErrorReportingService::instance().recentReports()) {
    EXPECT_NE(report.context, s("vane_framework")) << report.message.toStdString();
  }
  const QStringList entries = visibleNamed("drawerEntry_");
  EXPECT_EQ(entries.first(), s("switch_mode"));
  EXPECT_TRUE(entries.contains(s("reset_demo_data")));
  EXPECT_EQ(entries.last(), s("exit_demo_mode"));
  EXPECT_FALSE(entries.contains(s("settings")));

  // The mode list of the demo profile.
  ASSERT_TRUE(tap("drawerEntry_switch_mode"));
  ASSERT_TRUE(waitUntil([this] { return showing("switchModeDrawerMenu") && !visibleNamed("modeRow_").isEmpty(); }));
  const QStringList modes = visibleNamed("modeRow_");
  EXPECT_TRUE(modes.contains(s("/mode/entry_exit"))) << modes.join(s(",")).toStdString();
  EXPECT_TRUE(item("modeRow_/mode/entry_exit")->property("selected").toBool());
  // The rows alternate from the top as every pick list does: grey, white, grey...
  QList<QQuickItem*> rows;
  for (const QString& route : modes) rows << qobject_cast<QQuickItem*>(item(("modeRow_" + route).toUtf8().constData()));
  std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
  ASSERT_GE(rows.size(), 4);
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows.at(i)->property("selected").toBool()) continue;
    const QColor color = rows.at(i)->property("background").value<QQuickItem*>()->property("color").value<QColor>();
    EXPECT_EQ(color, QColor(i % 2 == 0 ? s("#E0E0E0") : s("#FFFFFF"))) << "row " << i;
  }
  // The drawer button brings the demo menu back.
  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("demoModeDrawerMenu"); }));

  // Reset, then "ok".
  ASSERT_TRUE(tap("drawerEntry_reset_demo_data"));
  ASSERT_TRUE(waitUntil([this] { return text("dialogTitle") == s("Reset Demo Data") && showing("positiveButton"); }));
  EXPECT_EQ(text("negativeButton"), s("Cancel"));
  ASSERT_TRUE(tap("positiveButton"));
  ASSERT_TRUE(waitUntil(
      [] { return DemoMode::instance().demoDatabase()->rawQuery(s("SELECT id FROM activity_log")).isEmpty(); }, 5000));
}

// A page that goes while a question it asked is open (the demo drawer's reset question here)
// takes the question down with it, and the window files no error of its own meanwhile: the
// window's overlay, which holds the question until it has gone, is not read as if it still held
// a popup there.
TEST_F(MenusProgramTest, APageThatGoesWithItsQuestionOpenFilesNoError) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  ASSERT_TRUE(openDrawer());
  ASSERT_TRUE(tap("drawerEntry_reset_demo_data"));
  QObject* question = view_->contentItem()->findChild<QObject*>(s("demoModeResetDialog"));
  ASSERT_NE(question, nullptr);
  ASSERT_TRUE(waitUntil([question] { return question->property("opened").toBool(); }));
  const qsizetype before = ErrorReportingService::instance().recentReports().size();

  Navigator::instance().clear();
  app_testing::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  for (qsizetype i = before; i < reports.size(); ++i) ADD_FAILURE() << reports.at(i).message.toStdString();
}

// The demo drawer's entries and the mode list's names show whole in every language and in both
// orientations ("Réinitialiser les données de démonstration", "Automatischer Ein-/Ausgangsmodus"):
// a label too long for one line goes on to a second, inside a row that grows to hold it.
TEST_F(MenusProgramTest, TheDrawersLabelsShowWholeInEveryLanguage) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  // Every text under `menu`: not cut, and drawn inside its row, once the window has laid its items
  // out as it does to draw them.
  const auto expectWhole = [this](const char* menu) {
    keltrin::testing::settledWindowPicture(*view_);
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(item(menu), items);
    int labels = 0;
    for (QQuickItem* found : items) {
      if (!found->isVisible() || !found->inherits("QQuickText") || found->property("text").toString().isEmpty()) continue;
      const QString shown = found->property("text").toString();
      QQuickItem* row = found->parentItem();
      while (row && !row->inherits("QQuickItemDelegate")) row = row->parentItem();
      if (!row) continue;
      ++labels;
      EXPECT_FALSE(found->property("truncated").toBool()) << "cut: " << shown.toStdString();
      const QRectF drawn = found->mapRectToScene(
          QRectF(0, 0, found->width(), std::max(found->height(), found->property("contentHeight").toReal())));
      const QRectF inside = row->mapRectToScene(QRectF(0, 0, row->width(), row->height())).adjusted(-1, -1, 1, 1);
      EXPECT_TRUE(inside.contains(drawn)) << "outside its row: " << shown.toStdString();
    }
    EXPECT_GE(labels, 4) << menu;
  };
  QObject* drawer = view_->contentItem()->findChild<QObject*>(s("sideDrawer"));
  ASSERT_NE(drawer, nullptr);
  for (const QSize size : {QSize(1280, 720), QSize(720, 1280)}) {
    resizeRunning(size);
    for (const QString& language : AppLocalizations::supportedLanguageCodes()) {
      SCOPED_TRACE(language.toStdString() + (size.width() > size.height() ? " landscape" : " portrait"));
      ASSERT_TRUE(AppLocalizations::instance().load(language));
      ASSERT_TRUE(openDrawer());
      ASSERT_TRUE(waitUntil([this] { return showing("demoModeDrawerMenu"); }));
      expectWhole("demoModeDrawerMenu");
      ASSERT_TRUE(tap("drawerEntry_switch_mode"));
      ASSERT_TRUE(waitUntil([this] { return showing("switchModeDrawerMenu") && visibleNamed("modeRow_").size() >= 4; }));
      expectWhole("switchModeDrawerMenu");
      // The drawer button brings the demo menu back; then the drawer closes on it.
      ASSERT_TRUE(tap("drawerButton"));
      ASSERT_TRUE(waitUntil([this] { return showing("demoModeDrawerMenu"); }));
      QMetaObject::invokeMethod(drawer, "close");
      ASSERT_TRUE(waitUntil([drawer] { return !drawer->property("visible").toBool(); }));
      // The mode list goes now, as the program's event loop would have it go: going, it puts the
      // drawer back on its main menu, which must not undo the next opening's mode list.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

TEST_F(MenusProgramTest, OutOfDemoModeWithLoginDisabledTheMainDrawerShowsItsFullSet) {
  setUpReader(s("ENTRY"));
  app_testing::run(prefs().setBool(s("activity_view"), true));
  app_testing::run(prefs().setBool(s("enable_quitting"), true));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  // The connection indicator is the registered one.
  ASSERT_TRUE(waitUntil([this] { return showing("connectionStatusWidget"); }));

  ASSERT_TRUE(openDrawer());
  ASSERT_TRUE(waitUntil([this] { return showing("mainDrawerMenu"); }));
  const QStringList entries = visibleNamed("drawerEntry_");
  EXPECT_EQ(entries, QStringList({s("switch_mode"), s("settings"), s("activity_log"), s("update_from_server"),
                                  s("exit")}));
  // The page's own tiles sit between the first entries and the rest.
  EXPECT_FALSE(visibleNamed("drawerTile_").isEmpty());
  EXPECT_FALSE(showing("drawerUnavailable"));

  // The debug activity generator's entry is there, never shown, and starts and stops it.
  const auto hidden = [this](const char* name) -> QQuickItem* {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->contentItem(), items);
    for (QQuickItem* found : items) {
      if (found->objectName() == QLatin1String(name)) return found;
    }
    return nullptr;
  };
  QQuickItem* debugEntry = hidden("drawerEntry_debug_activities");
  ASSERT_NE(debugEntry, nullptr);
  EXPECT_FALSE(debugEntry->isVisible());
  const auto debugTitle = [&] { return hidden("drawerEntryTitle_debug_activities")->property("text").toString(); };
  EXPECT_EQ(debugTitle(), s("Start sending test activities"));
  ASSERT_TRUE(QMetaObject::invokeMethod(debugEntry, "clicked"));
  ASSERT_TRUE(waitUntil([this] { return showing("textDialogOk"); }));
  ASSERT_TRUE(tap("textDialogOk"));
  ASSERT_TRUE(waitUntil([] { return SendDebugActivitiesHelper::instance().isRunning(); }));
  EXPECT_EQ(SendDebugActivitiesHelper::instance().periodSeconds(), 5);
  EXPECT_EQ(debugTitle(), s("Stop sending test activities"));
  ASSERT_TRUE(QMetaObject::invokeMethod(debugEntry, "clicked"));
  EXPECT_FALSE(SendDebugActivitiesHelper::instance().isRunning());
  EXPECT_EQ(debugTitle(), s("Start sending test activities"));

  // The mode list, then closing the drawer: the next opening shows the main menu again.
  ASSERT_TRUE(tap("drawerEntry_switch_mode"));
  ASSERT_TRUE(waitUntil([this] { return showing("switchModeDrawerMenu"); }));
  QMetaObject::invokeMethod(view_->contentItem()->findChild<QObject*>(s("sideDrawer")), "close");
  ASSERT_TRUE(waitUntil([this] { return !showing("switchModeDrawerMenu"); }));
  ASSERT_TRUE(openDrawer());
  ASSERT_TRUE(waitUntil([this] { return showing("mainDrawerMenu"); }));
}

TEST_F(MenusProgramTest, AfterASyncFromTheServerAGrantedScanPaintsTheBadge) {
  startSynchronised();
  // The three layouts the profile names are cached; the granted one with its query.
  EXPECT_EQ(prefs().getInt(s("granted_badge_layout_id")), 1);
  EXPECT_EQ(prefs().getInt(s("denied_badge_layout_id")), 2);
  EXPECT_EQ(prefs().getInt(s("unknown_badge_layout_id")), 3);
  EXPECT_TRUE(prefs().getString(s("granted_badge_layout_query")).contains(s("@user_id")));
  EXPECT_GE(BadgeParser::fromJson(prefs().getString(s("granted_bp"))).getDrawingCount(), 6);

  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  type(s(Site::kHolders[0].badge));
  ASSERT_TRUE(waitUntil([this] { return showing("badgeView"); }, 20000)) << "no painted badge";
  EXPECT_FALSE(showing("resultView"));
  // Drawn: the badge's band at its top left, scaled to the view's width.
  auto* badge = qobject_cast<BadgeView*>(item("badgeView"));
  ASSERT_NE(badge, nullptr);
  const QImage frame = paintedBadge(*badge);
  const double scale = badge->width() / 204.0;
  EXPECT_EQ(frame.pixelColor(QPoint(int(3 * scale), int(54 * scale))), QColor(46, 125, 50));
  EXPECT_EQ(frame.pixelColor(QPoint(int(3 * scale), int(100 * scale))), QColor(Qt::white));
  ASSERT_TRUE(waitUntil([badge] { return badge->paintCount() > 0; }, 5000));
  UserValidationPageState* page = validationPage();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->badgeLayout(), nullptr);
  const PaintedBadge& painted = *page->badgeLayout()->badge();
  // The query's columns and the result's own values fill the placeholders; the photo and the
  // emblem are decoded before painting.
  EXPECT_EQ(painted.placeholders.value(s("[@badge_no]")), s(Site::kHolders[0].badge));
  EXPECT_FALSE(painted.placeholders.value(s("[@employee_no]")).isEmpty());
  for (const ImageDrawingObject& image : painted.layout.images) EXPECT_TRUE(image.image.has_value());

  // A tap on the badge leaves at once.
  ASSERT_TRUE(QMetaObject::invokeMethod(page, "tapResult"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 10000));

  // An unknown badge shows the unknown layout.
  type(s("999999"));
  ASSERT_TRUE(waitUntil([this] { return showing("badgeView"); }, 20000));
  EXPECT_EQ(validationPage()->badgeLayout()->badge()->layout.badge->title, s("Unknown"));
}

// The server rewrites its layouts and leaves the profile that names them as it was: after the next
// synchronisation the unknown result shows the new layout, and the granted one, whose new text no
// longer reads, keeps the layout from before without holding the other back.
TEST_F(MenusProgramTest, LayoutsTheServerRewritesAreShownAfterTheNextSynchronisation) {
  startSynchronised();
  ASSERT_EQ(BadgeParser::fromJson(prefs().getString(s("unknown_bp"))).badge->title, s("Unknown"));

  keltrin::sim::ListsEndpoint::Config rewritten = lists_->config();
  rewritten.badgeLayoutTexts = {
      {1, s("<BadgeVM/>")},
      {3, s(R"(<BadgeVM xmlns:i="i"><Title>Rewritten</Title><DrawingVM><Size><Height>323.52</Height>)"
            R"(<Width>204</Width></Size></DrawingVM><DrawingObject i:type="Label"><ZOrder>1</ZOrder>)"
            R"(<Text>Please see the desk</Text></DrawingObject></BadgeVM>)")}};
  lists_ = std::make_unique<keltrin::sim::ListsEndpoint>(sim_, rewritten);
  lists_->touch(s("badge_layouts"));
  // As a reader set up through its setup screen asks: for the tables that changed, so only the
  // layouts' table comes, and the profile with it does not.
  app_testing::run(ServerDetails::instance().setSyncType(s("versioned_tables")));
  app_testing::run(SyncManager::instance().callAllListsUpdate(true));
  ASSERT_TRUE(waitUntil(
      [] {
        const BadgeParser unknown = BadgeParser::fromJson(prefs().getString(s("unknown_bp")));
        return !SyncCoordinator::instance().syncInProgress() && unknown.badge && unknown.badge->title == s("Rewritten");
      },
      20000))
      << "the rewritten layout was not taken";
  EXPECT_EQ(BadgeParser::fromJson(prefs().getString(s("granted_bp"))).badge->title, s("Granted"));

  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  type(s("999999"));
  ASSERT_TRUE(waitUntil([this] { return showing("badgeView"); }, 20000));
  EXPECT_EQ(validationPage()->badgeLayout()->badge()->layout.badge->title, s("Rewritten"));
}

// From the server's sync: the deep granted layout is painted like any other; an unknown-badge
// layout that is not a badge at all, never cached, leaves that result its normal view.
TEST_F(MenusProgramTest, ADeepLayoutIsPaintedAndOneThatIsNotABadgeLeavesTheNormalView) {
  startSynchronised({{1, deepLayout()}, {3, s("<html><body>maintenance</body></html>")}});
  EXPECT_EQ(prefs().getInt(s("unknown_badge_layout_id")), 3);
  EXPECT_TRUE(prefs().getString(s("unknown_bp")).isEmpty());
  EXPECT_EQ(BadgeParser::fromJson(prefs().getString(s("granted_bp"))).getDrawingCount(), 2);

  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  type(s(Site::kHolders[0].badge));
  ASSERT_TRUE(waitUntil([this] { return showing("badgeView"); }, 20000)) << "no painted badge";
  auto* badge = qobject_cast<BadgeView*>(item("badgeView"));
  ASSERT_NE(badge, nullptr);
  const double scale = badge->width() / 204.0;
  EXPECT_EQ(paintedBadge(*badge).pixelColor(QPoint(int(3 * scale), int(30 * scale))), QColor(46, 125, 50));
  ASSERT_TRUE(QMetaObject::invokeMethod(validationPage(), "tapResult"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 10000));

  type(s("999999"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "no normal view";
  EXPECT_FALSE(showing("badgeView"));
}

// One-bit picture of `side` pixels a side, as a layout carries it: millions of pixels in a few
// kilobytes.
QString pictureOfSide(int side, bool set) {
  QImage image(side, side, QImage::Format_Mono);
  image.fill(set ? 1 : 0);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QString::fromLatin1(bytes.toBase64());
}

// Only a layout id above 0 with something to draw takes the result's place. A layout past what a
// layout may show shows why in its place: labels of more text than it may show, kept from before
// that was counted or brought there by the values of its placeholders; pictures of more pixels;
// objects that would paint the area more times over than it may (found as it is painted).
TEST_F(MenusProgramTest, ALayoutOfIdZeroOrWithoutDrawingsLeavesTheNormalView) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  BadgeParser drawn;
  drawn.badge = BadgeObject{std::nullopt, 100, 100};
  drawn.rectangles << RectangleDrawingObject{};
  BadgeParser named = drawn;
  LabelDrawingObject label;
  label.width = 100;
  label.height = 20;
  label.drawingText = s("[@first_name]");
  named.labels << label;
  BadgeParser wordy = drawn;
  label.drawingText = QString(100001, QLatin1Char('w'));
  wordy.labels << label;
  BadgeParser pictured = drawn;
  for (const bool set : {false, true}) {
    ImageDrawingObject picture;
    picture.source = pictureOfSide(4097, set);
    pictured.images << picture;
  }
  BadgeParser stacked = drawn;
  RectangleDrawingObject covering;
  covering.width = 100;
  covering.height = 100;
  for (int i = 0; i < 65; ++i) stacked.rectangles << covering;
  app_testing::run(prefs().setString(s("custom_badge_layouts"), s("&u=-1&g=0&d=-1")));
  app_testing::run(prefs().setString(s("granted_bp"), drawn.toJson()));
  const auto error = [](const char* reason) -> QString {
    return AppLocalizations::translate("error_") + s(" ") + s(reason);
  };
  const QString tooMuchText =
      error("The labels of the badge layout hold more than 100000 characters, the most a layout may show");
  const QString tooManyPixels =
      error("The pictures of the badge layout hold more than 33554432 pixels, the most a layout may show");
  const QString tooMuchPainting =
      error("The badge layout paints its area more than 64 times over, the most a layout may paint");
  struct Case {
    qint64 id;
    QString json;
    QString query = QString();
    const char* shown = "badgeView";  // or "resultView"; or the error shown in place of the badge
    QString error = QString();
  };
  const QList<Case> cases = {
      {0, drawn.toJson(), {}, "resultView"},
      {4, BadgeParser().toJson(), {}, "resultView"},
      {4, drawn.toJson()},
      {4, named.toJson(), s("SELECT printf('%.*c', 99999, 'x') AS first_name")},
      {4, wordy.toJson(), {}, nullptr, tooMuchText},
      {4, named.toJson(), s("SELECT printf('%.*c', 100001, 'x') AS first_name"), nullptr, tooMuchText},
      {4, pictured.toJson(), {}, nullptr, tooManyPixels},
      {4, stacked.toJson(), {}, nullptr, tooMuchPainting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString(QString::number(c.id) + s(" ") + c.query + s(" ") + c.error).toStdString());
    app_testing::run(prefs().setInt(s("granted_badge_layout_id"), c.id));
    app_testing::run(prefs().setString(s("granted_bp"), c.json));
    app_testing::run(prefs().setString(s("granted_badge_layout_query"), c.query));
    type(s("1001"));
    ASSERT_TRUE(
        waitUntil([this] { return validationPage() && validationPage()->resultState() == s("result"); }, 20000));
    if (!c.error.isEmpty()) {
      // Painted as the window would paint it, until the reason shows.
      ASSERT_TRUE(waitUntil(
          [this] {
            if (auto* badge = qobject_cast<BadgeView*>(item("badgeView"))) paintedBadge(*badge);
            return showing("badgeErrorLabel");
          },
          10000));
      EXPECT_EQ(text("badgeErrorLabel"), c.error);
      EXPECT_FALSE(showing("badgeView"));
    } else if (c.shown == std::string("badgeView")) {
      ASSERT_TRUE(waitUntil([this] { return showing("badgeView"); }, 10000));
      // Painted whole: no reason comes back from the painting.
      const QPointer<BadgeView> badge = qobject_cast<BadgeView*>(item("badgeView"));
      ASSERT_NE(badge, nullptr);
      paintedBadge(*badge);
      ASSERT_TRUE(waitUntil([&badge] { return !badge || badge->paintCount() > 0; }));
      EXPECT_TRUE(showing("badgeView"));
      EXPECT_FALSE(showing("badgeErrorLabel"));
      EXPECT_FALSE(showing("resultView"));
    } else {
      ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 10000));
      EXPECT_FALSE(showing("badgeView"));
    }
    ASSERT_TRUE(QMetaObject::invokeMethod(validationPage(), "tapResult"));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 10000));
  }
}

}  // namespace
}  // namespace ktr
