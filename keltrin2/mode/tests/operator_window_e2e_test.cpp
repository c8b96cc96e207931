// The running window as a new operator meets it, from the program's own start-up (runStartup, its
// QML) on the built demo database: the end drawer's history and the next read, the activity grid
// beside the banner (a refused group, the demo reset, an event's scans), the user search's rows,
// the certificate dialog's buttons, the demo site against the README's table in every direction
// the reader offers, and the screens in Arabic.

#include <QFile>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/startup/keltrin_app_state.h"
#include "keltrin2/validation/entry_exit_validation.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/cert_pinning.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

// The certificate question, as the server link asks it.
QCoro::Task<void> askToTrust(CertConfirmationTexts texts) {
  QCoro::Task<bool> asked = KeltrinAppState::instance().confirmCertificate(texts);
  co_await std::move(asked);
}

class OperatorWindowTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    useTheBuildsDemoDatabaseKey();
  }

  // The demo reader on its entry/exit screen.
  void startDemo() {
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  }
  // A badge read and its result shown; then, with `leave`, a tap on the result back to the screen
  // the result came from.
  void read(const char* badge, bool leave = true) {
    type(s(badge));
    ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
        << "no result for " << badge;
    if (!leave) return;
    tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
    ASSERT_TRUE(waitUntil([this] { return !showing("resultView"); }, 20000)) << "the result stayed";
  }
  QObject* popup(const char* name) const { return view_->contentItem()->findChild<QObject*>(s(name)); }
  // Every text shown under `parent`, in item order.
  static QStringList textsUnder(QQuickItem* parent) {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(parent, items);
    QStringList texts;
    for (QQuickItem* found : items) {
      if (found->isVisible() && found->inherits("QQuickText")) texts << found->property("text").toString();
    }
    return texts;
  }
  static QRectF sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  }
  static DbRows demoLog(const char* sql) { return DemoMode::instance().demoDatabase()->rawQuery(s(sql)); }
  void review(const char* name) {
    if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
      saveReviewShot(folder, s(name), 600);
    }
  }
};

// A row of the end drawer's history opens its details with the drawer closed and a way back, and
// the reader keeps reading: the next badge is decided and shown.
TEST_F(OperatorWindowTest, ARowOfTheEndDrawerOpensItsDetailsAndTheNextBadgeIsStillRead) {
  view_->resize(720, 1280);
  startDemo();
  read("1001");
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));

  ASSERT_TRUE(tap("lastScannedPicture"));
  QObject* drawer = popup("endDrawer");
  ASSERT_NE(drawer, nullptr);
  ASSERT_TRUE(waitUntil([this, drawer] { return drawer->property("position").toDouble() >= 1.0 && showing("historyRow_0"); }))
      << "no history in the end drawer";
  // Looking at the history leaves the reader in its mode: a badge is still a badge.
  EXPECT_EQ(int(Model::instance().currentMode), int(Mode::entry));
  review("end_drawer_open");

  ASSERT_TRUE(tap("historyRow_0"));
  ASSERT_TRUE(waitUntil([this, drawer] { return showing("userValidationPage") && !drawer->property("visible").toBool(); }))
      << "the drawer stayed over the details";
  EXPECT_EQ(Navigator::instance().screenStack(), (QStringList{s("EntryExitPage"), s("UserValidationPage")}));
  EXPECT_TRUE(showing("backButton")) << "the details have no way back";
  review("end_drawer_details");

  type(s("1002"));
  ASSERT_TRUE(waitUntil([this] { return text("nameLine").contains(s("Liam")); }, 20000)) << "the badge was swallowed";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  const DbRows last = demoLog("SELECT badge_no FROM activity_log WHERE request = 'ACCESS' ORDER BY id DESC LIMIT 1");
  ASSERT_EQ(last.size(), 1);
  EXPECT_EQ(last.first().value(s("badge_no")).toString(), s("1002"));
  // An ordinary result again: it leaves for the entry/exit screen.
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "the result stayed";
}

// The grid beside the banner judges a group passage as the group was judged, and shows a refusal
// with a cross.
TEST_F(OperatorWindowTest, TheGridShowsARefusedGroupAsRefused) {
  startDemo();
  ASSERT_NE(Navigator::instance().resetTo(s("/mode/multi-user_entry_exit")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("multiUserBanner"); }, 20000));
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("groupTile_0") || showing("groupRow_0"); }, 20000));
  type(s("1008"));
  ASSERT_TRUE(waitUntil([this] { return showing("groupTile_1") || showing("groupRow_1"); }, 20000));
  ASSERT_TRUE(tap("submitButton"));
  ASSERT_TRUE(waitUntil([] { return !demoLog("SELECT id FROM activity_log WHERE enter_exit = 22").isEmpty(); }, 20000));

  ASSERT_NE(Navigator::instance().resetTo(s("/mode/entry_exit")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("cardBadge_0"); }, 20000)) << "no card";
  EXPECT_EQ(item("cardBadge_0")->property("badge").toString(), s("denied"));
  review("grid_denied_group");
}

// The grid forgets the activities the demo reset deleted.
TEST_F(OperatorWindowTest, TheGridEmptiesWhenTheDemoDataIsReset) {
  startDemo();
  read("1001");
  ASSERT_TRUE(waitUntil([this] { return showing("card_0"); }, 20000));

  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_reset_demo_data"); }));
  ASSERT_TRUE(tap("drawerEntry_reset_demo_data"));
  ASSERT_TRUE(waitUntil([this] { return showing("positiveButton"); }));
  ASSERT_TRUE(tap("positiveButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("gridEmpty"); }, 5000)) << "the deleted activity is still shown";
  EXPECT_FALSE(showing("card_0"));
}

// The event screen's grid lists the event's own scans.
TEST_F(OperatorWindowTest, TheEventScreensGridShowsTheEventsScans) {
  startDemo();
  ASSERT_NE(Navigator::instance().resetTo(s("/mode/events_selection")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("event_1"); }, 20000));
  ASSERT_TRUE(tap("event_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("beginEventButton"); }));
  ASSERT_TRUE(tap("beginEventButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("eventBanner"); }, 20000)) << "no event screen";
  read("1001");
  ASSERT_TRUE(waitUntil([this] { return showing("eventBanner") && showing("card_0"); }, 20000))
      << "the event's scan is not in its grid";
  EXPECT_TRUE(textsUnder(item("card_0")).contains(s("AVA THOMPSON"))) << textsUnder(item("card_0")).join(u'|').toStdString();
}

// A holder listed without a badge (Oliver's only badge is reported lost, and the search leaves
// invalid badges out) reads as having none: the badge line's label followed by "None".
TEST_F(OperatorWindowTest, TheSearchListsAHolderWithoutABadgeAsHavingNone) {
  startDemo();
  navigation::navigateToSearchPage(Mode::entry);
  QStringList texts;
  ASSERT_TRUE(waitUntil(
      [this, &texts] {
        texts = item("userSearchPage") ? textsUnder(item("userSearchPage")) : QStringList();
        return texts.contains(s("OLIVER BROWN"));
      },
      10000));
  const qsizetype oliver = texts.indexOf(s("OLIVER BROWN"));
  EXPECT_EQ(texts.value(oliver + 1), s("Badge #: None"));
  review("search_no_badge");
}

// The certificate dialog's buttons read as the texts say: "&" is not a shortcut's mark.
TEST_F(OperatorWindowTest, TheCertificateDialogsButtonsShowTheirAmpersand) {
  startDemo();
  for (const bool pinned : {false, true}) {
    const CertConfirmationTexts texts = CertPinningHelper::confirmationTexts(
        {s("reader.example:30001"), s("aa:bb"), s("CN=Example CA"), s("CN=reader.example")}, pinned);
    detach(askToTrust(texts));
    ASSERT_TRUE(waitUntil([this] { return showing("acceptButton"); }));
    // What the button draws, not what it was given: the width of the whole text, "&" included
    // (read as a shortcut's mark, the "&" is left out and the next character underlined).
    QList<QQuickItem*> parts;
    keltrin::testing::collectItems(item("acceptButton"), parts);
    const auto label = std::find_if(parts.begin(), parts.end(), [](QQuickItem* part) { return part->inherits("QQuickText"); });
    ASSERT_NE(label, parts.end());
    const QFontMetricsF metrics((*label)->property("font").value<QFont>());
    EXPECT_NEAR((*label)->property("contentWidth").toReal(), metrics.horizontalAdvance(texts.acceptLabel), 1.0);
    EXPECT_EQ(texts.acceptLabel, pinned ? s("Trust & Update") : s("Trust & Save"));
    review(pinned ? "trust_update" : "trust_save");
    ASSERT_TRUE(tap("cancelButton"));
    ASSERT_TRUE(waitUntil([this] { return !showing("acceptButton"); }));
  }
}

// The demo site agrees with the README's table in every direction the demo reader offers: each
// holder gets the table's verdict, for the same reason, in entry, exit and automatic entry/exit
// mode (which records an exit for someone last seen in the Lobby), at the Main entrance.
TEST_F(OperatorWindowTest, TheDemoSiteGivesTheReadmesVerdictsInEveryDirection) {
  startDemo();
  QFile readme(s(KELTRIN_SOURCE_DIR "/README.md"));
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  const QRegularExpression row(s("^\\| (10\\d\\d) \\| [^|]+ \\| (granted|denied|asks for a PIN)"));
  const auto decide = [](const QString& badge, Mode mode) {
    EntryExitValidation validation(mode, false);
    return app_testing::run(validation.validateBadge(badge, -1, {.bProcessUserResult = false}));
  };
  int holders = 0;
  for (const QString& line : QString::fromUtf8(readme.readAll()).split(u'\n')) {
    const QRegularExpressionMatch match = row.match(line);
    if (!match.hasMatch()) continue;
    ++holders;
    const QString badge = match.captured(1);
    const QString verdict = match.captured(2);
    const std::optional<UserActivityObject> entry = decide(badge, Mode::entry);
    ASSERT_TRUE(entry.has_value()) << badge.toStdString();
    for (const Mode mode : {Mode::entry, Mode::exit, Mode::autoEntryExit}) {
      SCOPED_TRACE(badge.toStdString() + " in mode " + std::to_string(int(mode)));
      const std::optional<UserActivityObject> decided = decide(badge, mode);
      ASSERT_TRUE(decided.has_value());
      // The README names the one exception: Lucas may go out to the street.
      if (badge == s("1008") && mode == Mode::exit) {
        EXPECT_TRUE(decided->bAccessAllowed);
        continue;
      }
      if (verdict == s("granted")) {
        EXPECT_TRUE(decided->bAccessAllowed) << int(decided->accessStatus);
      } else if (verdict == s("denied")) {
        EXPECT_FALSE(decided->bAccessAllowed);
        EXPECT_EQ(int(decided->accessStatus), int(entry->accessStatus)) << "another reason than in entry mode";
      } else {
        EXPECT_EQ(int(decided->validationStatus), int(ValidationStatus::VERIFY_USER_PIN));
      }
    }
  }
  EXPECT_EQ(holders, 20);
  // Automatic mode records an exit for Ava, who is in the Lobby when the demo starts.
  ASSERT_NE(Navigator::instance().resetTo(s("/mode/auto_entry_exit")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  read("1001", false);
  EXPECT_EQ(text("statusTitle"), s("Exit Granted!"));
}

// In Arabic the grid's cards keep the direction mark and the status badge in opposite corners,
// and give their dates in Arabic; the settings' values and the list rows' texts stand at the
// start of their lines, beside what they belong to.
TEST_F(OperatorWindowTest, InArabicTheScreensReadRightToLeft) {
  app_testing::run(prefs().setString(s("selected_language"), s("ar")));
  startDemo();
  read("1001");
  ASSERT_TRUE(waitUntil([this] { return showing("cardDirection_0") && showing("cardBadge_0"); }, 20000));
  const QRectF mark = sceneRect(item("cardDirection_0"));
  const QRectF badge = sceneRect(item("cardBadge_0"));
  EXPECT_FALSE(mark.intersects(badge)) << "the badge covers the direction mark";
  EXPECT_GT(mark.left(), badge.left()) << "the mark is not at the card's start";
  static const QRegularExpression arabic(s("[\\x{0600}-\\x{06FF}]"));
  EXPECT_TRUE(text("cardDate_0").contains(arabic)) << text("cardDate_0").toStdString();
  review("grid_arabic");

  // The reader information: each value beside its label.
  ASSERT_NE(Navigator::instance().resetTo(s("/settings")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("section_reader"); }, 10000));
  ASSERT_TRUE(tap("section_reader"));
  QList<QQuickItem*> values;
  ASSERT_TRUE(waitUntil([this, &values] {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->contentItem(), items);
    values.clear();
    for (QQuickItem* found : items) {
      if (found->isVisible() && found->objectName().startsWith(s("infoValue_"))) values << found;
    }
    return !values.isEmpty();
  }));
  for (const QQuickItem* value : values) {
    EXPECT_EQ(value->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight))
        << value->objectName().toStdString();
  }
  review("settings_reader_arabic");

  // The search's results: the tiles of a wide window and the rows of a narrow one.
  navigation::navigateToSearchPage(Mode::entry);
  const auto startAligned = [this](const char* name) {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(item(name), items);
    int lines = 0;
    for (const QQuickItem* found : items) {
      if (!found->isVisible() || !found->inherits("QQuickText") || found->property("text").toString().isEmpty()) continue;
      ++lines;
      EXPECT_EQ(found->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight))
          << name << ": " << found->property("text").toString().toStdString();
    }
    EXPECT_GE(lines, 2) << name;
  };
  ASSERT_TRUE(waitUntil([this] { return showing("searchTile_0"); }, 10000));
  startAligned("searchTile_0");
  review("search_tiles_arabic");
}

// In Arabic a narrow window's user rows stand at the start of their lines, as the tiles do.
TEST_F(OperatorWindowTest, InArabicTheUserRowsStartAtTheRight) {
  app_testing::run(prefs().setString(s("selected_language"), s("ar")));
  view_->resize(560, 1000);
  startDemo();
  navigation::navigateToSearchPage(Mode::entry);
  ASSERT_TRUE(waitUntil([this] { return showing("searchRow_0") && item("searchRow_0")->height() > 0; }, 10000));
  QList<QQuickItem*> items;
  keltrin::testing::collectItems(item("searchRow_0"), items);
  int lines = 0;
  for (const QQuickItem* found : items) {
    if (!found->isVisible() || !found->inherits("QQuickText") || found->property("text").toString().isEmpty()) continue;
    ++lines;
    EXPECT_EQ(found->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight))
        << found->property("text").toString().toStdString();
  }
  EXPECT_GE(lines, 2);
}

}  // namespace
}  // namespace ktr
