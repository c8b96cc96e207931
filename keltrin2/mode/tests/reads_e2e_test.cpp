// Badge reads where a screen takes them through a subscription of its own, and where a form field
// has the keyboard, as the program runs them (its own start-up and QML on the built demo
// database, offscreen; a badge typed at a keyboard-wedge reader's pace, a person's keys at a
// person's): the guard tour's checkpoint codes are taken and never refused aloud, while a read
// that nothing takes still is; what a person types into a field never joins a badge, and a
// wedge's badge is read though a field has the keyboard, and kept out of it.

#include <QQuickItem>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/login/login_qml.h"
#include "keltrin2/mode/guard_tour/guard_tour_points_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_session.h"
#include "keltrin2/mode/multi_user/multi_user_entry_exit_page_state.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/startup/keltrin_app_state.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "keltrin2/services/qr_camera_source.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;
using ktr::s;

class ReadsTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    registerLoginScreens();
    LoginUserModel::current().reset();
    // The points cache lives as long as the process: no tour of an earlier test is restored.
    GuardTourPointsViewState::invalidatePointsCache();
    useTheBuildsDemoDatabaseKey();
  }
  void TearDown() override {
    QrCameraSources::setFactory({});
    LoginUserModel::current().reset();
    GuardTourPointsViewState::invalidatePointsCache();
    ProgramWindowTest::TearDown();
  }

  void startDemo() {
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "no entry/exit screen";
  }
  // The demo reader in `route`, with the guard 1020 logged in at the wedge.
  void openLoggedIn(const char* route, const char* page) {
    startDemo();
    ASSERT_NE(Navigator::instance().resetTo(s(route)), nullptr);
    ASSERT_TRUE(waitUntil([this] { return showing("loginBanner"); }, 20000)) << "no login page";
    type(s("1020"));
    ASSERT_TRUE(waitUntil([this, page] { return showing(page) && LoginUserModel::isLoggedIn(); }, 20000))
        << "no mode page after the login: " << Navigator::instance().screenStack().join(u',').toStdString();
  }
  void startNightPatrol() {
    ASSERT_TRUE(waitUntil([this] { return showing("tourRow_0"); }, 20000)) << "no tours";
    ASSERT_TRUE(tap("tourRow_0"));
    ASSERT_TRUE(waitUntil([this] { return showing("startTourButton"); }, 20000));
    ASSERT_TRUE(tap("startTourButton"));
    // The question has gone once it has faded out: until then it takes no checkpoint's code.
    ASSERT_TRUE(waitUntil(
        [this] { return showing("guardTourPointsPage") && showing("unscannedRow_3") && !showing("startTourButton"); },
        20000))
        << "the tour's points did not show";
  }
  // Gives the keyboard to the field of that name (or to the text field inside it).
  void focusField(const char* name) {
    QQuickItem* box = item(name);
    ASSERT_NE(box, nullptr) << name;
    QQuickItem* field = box->flags() & QQuickItem::ItemAcceptsInputMethod ? box : box->findChild<QQuickItem*>(s("searchField"));
    ASSERT_NE(field, nullptr) << name;
    field->forceActiveFocus();
    ASSERT_TRUE(waitUntil([this, field] { return view_->activeFocusItem() == field; }, 5000)) << name;
  }
  // The text of the field of that name, shown or not.
  QString fieldText(const char* name) const {
    QQuickItem* box = keltrin::testing::findItem(view_->contentItem(), s(name));
    if (box == nullptr) return s("<gone>");
    if (!(box->flags() & QQuickItem::ItemAcceptsInputMethod)) box = box->findChild<QQuickItem*>(s("searchField"));
    return box ? box->property("text").toString() : s("<gone>");
  }
  void typeByHand(const QString& text) { keltrin::testing::typeByHand(*view_, text); }
  // A badge at a wedge's pace and a person's keys at a person's, on the keys' own time stamps:
  // the machine's load changes neither.
  void typeBadgeStamped(const QString& badge) {
    stamp_ += 1000;
    keltrin::testing::typeStamped(*view_, badge + u'\n', stamp_, 15);
  }
  void typeByHandStamped(const QString& text) {
    stamp_ += 3000;
    keltrin::testing::typeStamped(*view_, text, stamp_, 150);
    stamp_ += 3000;
  }
  quint64 stamp_ = 1'000'000'000;
  bool optionsFor(const char* checkpoint) const {
    return showing("confirmScanButton") && text("optionsCheckpointName") == s(checkpoint);
  }
  qsizetype optionsPages() const { return Navigator::instance().screenStack().count(s("GuardTourPointOptionsView")); }
  // A read refused from now on leaves its line in the log.
  qsizetype refusals(const keltrin::testing::LogCapture& log) const {
    return log.lines.filter(s("refused")).size();
  }
};

// A checkpoint's code read during a tour opens its options and nothing refuses it; a second read
// while the options are open is the tour's too (it drops a repeated code itself). In checkpoint
// mode the list takes the codes under the camera page and under the options it opened. On the
// tour list, where nothing takes a code, the read is still refused aloud, naming the way on there:
// a tour to start.
TEST_F(ReadsTest, CheckpointCodesTheTourScreensTakeAreNeverRefused) {
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  ASSERT_TRUE(waitUntil([this] { return showing("tourRow_0"); }, 20000)) << "no tours";

  type(s("CP01"));
  ASSERT_TRUE(waitUntil([&] { return refusals(log) == 1; }, 10000)) << "a code on the tour list was lost without a word";
  ASSERT_TRUE(
      waitUntil([this] { return text("toastText") == AppLocalizations::translate("read_refused_pick_tour"); }, 5000))
      << text("toastText").toStdString();

  startNightPatrol();
  type(s("CP01"));
  ASSERT_TRUE(waitUntil([this] { return optionsFor("Lobby desk"); }, 20000)) << "no options for CP01";
  type(s("CP01"));
  keltrin::testing::spinFor(500);
  EXPECT_EQ(optionsPages(), 1);
  EXPECT_EQ(refusals(log), 1) << log.lines.join(u'\n').toStdString();
  ASSERT_TRUE(tap("confirmScanButton"));
  ASSERT_TRUE(waitUntil([this] { return optionsPages() == 0 && showing("guardTourPointsPage"); }, 20000));

  // Checkpoint mode, the camera page open (this machine's camera, or none: the page stays).
  ASSERT_NE(Navigator::instance().resetTo(s("/mode/checkpoint")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("checkpointRow_5"); }, 20000)) << "no checkpoints";
  app_testing::run(prefs().setBool(s("use_barcode"), true));
  ReaderProfileChangeStream::instance().setStatus();
  ASSERT_TRUE(waitUntil([this] { return showing("checkpointQrButton"); }, 20000)) << "no QR button";
  QrCameraSources::setFactory([] { return std::make_unique<FakeQrCameraSource>(); });
  ASSERT_TRUE(tap("checkpointQrButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("qrScanPage"); }, 20000)) << "no camera page";
  type(s("CP02"));
  ASSERT_TRUE(waitUntil([this] { return optionsFor("Loading dock"); }, 20000)) << "no options over the camera page";
  type(s("CP03"));
  ASSERT_TRUE(waitUntil([this] { return optionsFor("Server room door"); }, 20000)) << "the re-scan was not taken";
  keltrin::testing::spinFor(300);
  EXPECT_EQ(refusals(log), 1) << log.lines.join(u'\n').toStdString();
  EXPECT_NE(text("toastText").toStdString(), AppLocalizations::translate("read_refused_screen_takes_none").toStdString());
}

// A badge presented to the locked reader is refused with a word on what to do there: the lock
// screen has no Back and no menu, only its slider.
TEST_F(ReadsTest, ABadgeAtTheLockScreenIsRefusedWithTheWayToUnlock) {
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  startDemo();
  ASSERT_NE(Navigator::instance().resetTo(QString(routes::kLockScreen)), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("swipeToUnlock"); }, 20000)) << "no lock screen";
  type(s("1001"));
  ASSERT_TRUE(waitUntil([&] { return refusals(log) == 1; }, 10000)) << "the badge was lost without a word";
  ASSERT_TRUE(waitUntil(
      [this] { return text("toastText") == AppLocalizations::translate("read_refused_reader_locked"); }, 5000))
      << text("toastText").toStdString();
  EXPECT_TRUE(text("toastText").contains(AppLocalizations::translate("swipe_to_unlock"), Qt::CaseInsensitive))
      << text("toastText").toStdString();
}

// A screen that takes no badge says where the operator goes on from it, and that way is there:
// the event list's an event to begin, and the setup's a server to connect to (neither has Back);
// a list opened over the activity log, Back and then the side menu (Back leads to the log, which
// reads no badges either).
TEST_F(ReadsTest, ARefusalNamesTheWayOnThatItsScreenOffers) {
  struct Case {
    const char* what;
    std::function<void()> reach;
    const char* textKey;
  };
  const auto openDrawerEntry = [this](const char* entry) {
    const QByteArray name = QByteArray("drawerEntry_") + entry;
    ASSERT_TRUE(tap("drawerButton"));
    ASSERT_TRUE(waitUntil([&] { return showing(name.constData()); }, 10000)) << name.constData();
    ASSERT_TRUE(tap(name.constData()));
  };
  const Case cases[] = {
      {"the event list",
       [this] {
         ASSERT_NE(Navigator::instance().resetTo(QString(routes::kEventsSelection)), nullptr);
         ASSERT_TRUE(waitUntil([this] { return showing("eventsSelectionPage"); }, 20000)) << "no event list";
       },
       "read_refused_pick_event"},
      {"occupancy opened from the queued activities",
       [this, &openDrawerEntry] {
         openDrawerEntry("activity_log");
         ASSERT_TRUE(waitUntil([this] { return showing("activityHistoryFullPage"); }, 20000)) << "no activity log";
         ASSERT_TRUE(tap("drawerButton"));
         ASSERT_TRUE(waitUntil([this] { return showing("drawerTile_history_queue"); }, 10000));
         ASSERT_TRUE(tap("drawerTile_history_queue"));
         openDrawerEntry("current_occupants");
         ASSERT_TRUE(waitUntil([this] { return showing("occupancyFullPage") && showing("backButton"); }, 20000))
             << Navigator::instance().screenStack().join(u',').toStdString();
       },
       "read_refused_screen_takes_none_back_menu"},
      {"the reader's setup",
       [this] {
         ASSERT_NE(Navigator::instance().resetTo(QString(routes::kSetup)), nullptr);
         ASSERT_TRUE(waitUntil([this] { return showing("setupTitle"); }, 20000)) << "no setup screen";
       },
       "read_refused_reader_not_set_up"},
  };
  startDemo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keltrin::testing::LogCapture log(s("keltrin.app.reads"));
    ASSERT_NE(Navigator::instance().resetTo(QString(routes::kEntryExit)), nullptr);
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
    c.reach();
    if (HasFatalFailure()) return;
    typeBadgeStamped(s("1001"));
    ASSERT_TRUE(waitUntil([&] { return refusals(log) == 1; }, 10000)) << "the badge was lost without a word";
    EXPECT_TRUE(waitUntil([&] { return text("toastText") == AppLocalizations::translate(c.textKey); }, 5000))
        << text("toastText").toStdString();
  }
}

// A question or dialog of the window takes no badge, over any screen: the read is refused aloud,
// and kept out of the dialog's field. Over a reading screen the way on is to answer it; over the
// setup, which reads no badges at all, it is the setup's own.
TEST_F(ReadsTest, ABadgeWhileAQuestionShowsIsRefusedAloudNeverLost) {
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  startDemo();
  QCoro::Task<bool> trust = KeltrinAppState::instance().confirmCertificate(
      {s("Trust server certificate"), s("Thumbprint: AA:BB"), s("Cancel"), s("Trust & Save")});
  QObject* trustDialog = view_->rootObject()->findChild<QObject*>(s("trustCertificateDialog"));
  ASSERT_NE(trustDialog, nullptr);
  ASSERT_TRUE(waitUntil([trustDialog] { return trustDialog->property("opened").toBool(); }, 10000));
  typeBadgeStamped(s("5001"));
  ASSERT_TRUE(waitUntil([&] { return refusals(log) == 1; }, 10000)) << "the read was lost without a word";
  EXPECT_TRUE(
      waitUntil([this] { return text("toastText") == AppLocalizations::translate("read_refused_dialog_open"); }, 5000))
      << text("toastText").toStdString();
  KeltrinAppState::instance().answerCertificate(false);
  EXPECT_FALSE(app_testing::run(std::move(trust)));

  ASSERT_NE(Navigator::instance().resetTo(QString(routes::kSetup)), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("setupTitle"); }, 20000)) << "no setup screen";
  QCoro::Task<std::optional<QString>> asked = UiServices::current().askText({s("Port"), s("HTTPS port"), {}, 5, true, {}, {}});
  ASSERT_TRUE(waitUntil([this] { return showing("textDialogField"); }, 10000)) << "no dialog";
  focusField("textDialogField");
  keltrin::testing::spinFor(300);
  typeBadgeStamped(s("5001"));
  ASSERT_TRUE(waitUntil([&] { return refusals(log) == 2; }, 10000)) << "the read was lost without a word";
  EXPECT_TRUE(waitUntil(
      [this] { return text("toastText") == AppLocalizations::translate("read_refused_reader_not_set_up"); }, 5000))
      << text("toastText").toStdString();
  keltrin::testing::spinFor(300);
  EXPECT_EQ(fieldText("textDialogField"), QString()) << "the badge went into the dialog's field";
  EXPECT_TRUE(showing("textDialogField")) << "the badge's Enter answered the dialog";
  ASSERT_TRUE(tap("textDialogCancel"));
  EXPECT_EQ(app_testing::run(std::move(asked)), std::nullopt);
}

// Keys typed where no field takes them (a stray key, a word begun before the search box was
// tapped) never join the badge presented after them: the badge is read as itself, on the entry
// screen and on the group screen.
TEST_F(ReadsTest, KeysTypedWhereNoFieldTakesThemNeverJoinTheNextBadge) {
  startDemo();
  typeByHandStamped(s("ab"));
  typeBadgeStamped(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView"); }, 20000)) << "no result";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  EXPECT_EQ(item("resultView")->property("view").toMap().value(s("badgeText")).toString(), s("ID #: 1001"));

  ASSERT_NE(Navigator::instance().resetTo(QString(routes::kMultiUserEntryExit)), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("multiUserEntryExitPage"); }, 20000)) << "no group screen";
  typeByHandStamped(s("son"));
  typeBadgeStamped(s("1001"));
  auto* group = qobject_cast<MultiUserEntryExitPageState*>(
      item("multiUserEntryExitPage")->property("pageState").value<QObject*>());
  ASSERT_NE(group, nullptr);
  ASSERT_TRUE(waitUntil([group] { return group->count() == 1; }, 20000)) << "nobody joined";
  const QVariantList rows = group->rowList();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].toMap().value(s("badgeNo")).toString(), s("1001"));
}

class FieldReadsTest;

// What a person types into a form's field, and a badge presented then. The read is the badge
// alone, and the field keeps what the person typed (nothing of the badge, nor its Enter).
struct FieldCase {
  const char* name;
  // Brings the screen and gives the field the keyboard.
  std::function<void(FieldReadsTest&)> reach;
  const char* field;
  const char* typedByHand;
  // After the typing, before the badge (the tour's Checkpoints tab), or none.
  const char* tapBefore;
  const char* badge;
  // The read was taken as the badge alone.
  std::function<bool(const FieldReadsTest&)> read;
  // The field's text once the badge was read; none where the read leaves the screen.
  const char* fieldAfter;
};

void PrintTo(const FieldCase& tested, std::ostream* out) { *out << tested.name; }

class FieldReadsTest : public ReadsTest, public ::testing::WithParamInterface<FieldCase> {
 public:
  void reachTourField(const char* tab, const char* field) {
    openLoggedIn("/mode/guard_tour", "guardTourPage");
    startNightPatrol();
    ASSERT_TRUE(tap(tab));
    ASSERT_TRUE(waitUntil([this, field] { return showing(field); }, 20000)) << field;
    focusField(field);
  }
  void reachZoneSearch() {
    view_->resize(1280, 720);
    startDemo();
    ASSERT_TRUE(tap("occupancyToggle"));
    ASSERT_TRUE(waitUntil([this] { return showing("zone_2"); }, 20000)) << "no zone tree";
    ASSERT_TRUE(tap("zone_2"));
    ASSERT_TRUE(waitUntil([this] { return showing("occupancySearch"); }, 20000)) << "no occupants' search";
    focusField("occupancySearch");
  }
  bool optionsShownFor(const char* checkpoint) const { return optionsFor(checkpoint); }
  bool granted(const char* badge) const {
    return showing("resultView") && text("statusTitle") == s("Entry Granted!") &&
           item("resultView")->property("view").toMap().value(s("badgeText")).toString().contains(s(badge));
  }
};

TEST_P(FieldReadsTest, APersonsTypingNeverJoinsTheBadge) {
  const FieldCase& c = GetParam();
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  c.reach(*this);
  if (HasFatalFailure()) return;
  typeByHand(s(c.typedByHand));
  ASSERT_TRUE(waitUntil([&] { return fieldText(c.field) == s(c.typedByHand); }, 5000))
      << "the person's keys did not reach the field: " << fieldText(c.field).toStdString();
  if (c.tapBefore) {
    ASSERT_TRUE(tap(c.tapBefore));
  }
  keltrin::testing::spinFor(300);
  type(s(c.badge));
  ASSERT_TRUE(waitUntil([&] { return c.read(*this); }, 20000))
      << "the badge was not read as itself: " << log.lines.join(u'\n').toStdString() << " "
      << text("statusTitle").toStdString();
  EXPECT_EQ(refusals(log), 0) << log.lines.join(u'\n').toStdString();
  if (c.fieldAfter) {
    EXPECT_EQ(fieldText(c.field), s(c.fieldAfter));
  }
}

const FieldCase kFieldCases[] = {
    {"tourDescriptionThenACode",
     [](FieldReadsTest& t) { t.reachTourField("incidentItem", "incidentDescription"); }, "incidentDescription",
     "Door ajar", "checkpointsItem", "CP01", [](const FieldReadsTest& t) { return t.optionsShownFor("Lobby desk"); },
     "Door ajar"},
    {"entrySearchThenABadge", [](FieldReadsTest& t) { t.reachZoneSearch(); }, "occupancySearch", "Ava", nullptr,
     "1001", [](const FieldReadsTest& t) { return t.granted("1001"); }, nullptr},
    {"aBadgeWhileATourSearchHasTheKeyboard",
     [](FieldReadsTest& t) { t.reachTourField("unscannedHeaderSearch", "unscannedSearch"); }, "unscannedSearch", "",
     nullptr, "CP01", [](const FieldReadsTest& t) { return t.optionsShownFor("Lobby desk"); }, ""},
};

INSTANTIATE_TEST_SUITE_P(Fields, FieldReadsTest, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace ktr
