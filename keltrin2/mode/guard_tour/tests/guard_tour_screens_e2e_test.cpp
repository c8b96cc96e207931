// Guard tours as a guard walks them, from the program's own start-up (runStartup, its QML) on the
// built demo database: log in, pick the ordered route, type each checkpoint's code, confirm each
// and finish; an out-of-order code is refused with a toast; an idle tour quits by itself; in
// checkpoint mode the longest due come first and a confirmed scan moves the due time on, and the
// camera page reads codes over a camera that stands in for one, or says it has none.

#include <QCameraDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaDevices>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/helpers/toast_helper.h"
#include "guard_tour_feature/presentation/guard_tour_map_pins.h"
#include "guard_tour_feature/presentation/incident_details_page_state.h"
#include "guard_tour_feature/services/incident_media_service.h"
#include "host/linux/desktop_services.h"
#include "host/tests/sound_server.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/login/login_qml.h"
#include "keltrin2/mode/guard_tour/guard_tour_mode_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_points_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_session.h"
#include "keltrin2/mode/guard_tour/point_options_state.h"
#include "keltrin2/mode/guard_tour/qr_scan_page_state.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/services/capture_camera.h"
#include "keltrin2/services/position_source.h"
#include "keltrin2/services/qr_camera_source.h"
#include "keltrin2/services/testing/qr_pictures.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/child_process.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

using keltrin::testing::runInChildProcess;
using keltrin::testing::waitUntil;

using ktr::s;

class GuardTourScreensTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    // The login page again: the state tests of this binary stand stubs in for pages.
    registerLoginScreens();
    LoginUserModel::current().reset();
    // The points cache lives as long as the process: no tour of an earlier test is restored.
    GuardTourPointsViewState::invalidatePointsCache();
    useTheBuildsDemoDatabaseKey();
    // Review pictures in another language or upright.
    if (!qEnvironmentVariableIsEmpty("KELTRIN_REVIEW_SHOTS")) {
      const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
      if (!language.isEmpty()) app_testing::run(prefs().setString(s("selected_language"), language));
      if (qEnvironmentVariableIsSet("KELTRIN_REVIEW_PORTRAIT")) view_->resize(720, 1280);
    }
  }
  void TearDown() override {
    GuardTourTimers::setFactoryForTests({});
    QrCameraSources::setFactory({});
    LoginUserModel::current().reset();
    // The points cache lives as long as the process: no tour of an earlier test is restored.
    GuardTourPointsViewState::invalidatePointsCache();
    ProgramWindowTest::TearDown();
  }

  // The demo reader, in `route`, with the guard 1020 logged in.
  void openLoggedIn(const char* route, const char* page) {
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
    ASSERT_NE(Navigator::instance().resetTo(s(route)), nullptr);
    ASSERT_TRUE(waitUntil([] { return Navigator::instance().currentRoute() == s("/login"); }, 20000))
        << "no login over the mode";
    ASSERT_TRUE(waitUntil([this] { return showing("loginBanner"); }, 20000)) << "no login page";
    type(s("1020"));
    ASSERT_TRUE(waitUntil([this, page] { return showing(page) && item(page)->property("visible").toBool() &&
                                                 LoginUserModel::isLoggedIn(); }, 20000))
        << "no mode page after the login: " << Navigator::instance().screenStack().join(u',').toStdString()
        << " logged in " << LoginUserModel::isLoggedIn() << " banner "
        << (item("loginPage") ? item("loginPage")->property("pageState").value<QObject*>()->property("promptKey").toString().toStdString() : "-")
        << " mode " << int(Model::instance().currentMode);
  }
  void startNightPatrol() {
    ASSERT_TRUE(waitUntil([this] { return text("tourName").size() > 0 && showing("tourRow_0"); }, 20000)) << "no tours";
    ASSERT_TRUE(tap("tourRow_0"));
    ASSERT_TRUE(waitUntil([this] { return showing("startTourButton"); }));
    EXPECT_EQ(text("startTourName"), s("\"Night patrol\""));
    ASSERT_TRUE(tap("startTourButton"));
    // The question has gone once it has faded out: until then it takes no checkpoint's code.
    ASSERT_TRUE(waitUntil(
        [this] { return showing("guardTourPointsPage") && showing("unscannedRow_3") && !showing("startTourButton"); },
        20000))
        << "the tour's points did not show";
  }
  GuardTourPointsViewState* tour() const {
    QQuickItem* page = item("guardTourPointsPage");
    return page ? page->property("pageState").value<GuardTourPointsViewState*>() : nullptr;
  }
  void scanAndConfirm(const char* code, int scannedAfter) {
    type(s(code));
    ASSERT_TRUE(waitUntil([this] { return showing("confirmScanButton"); }, 20000)) << "no options for " << code;
    ASSERT_TRUE(tap("confirmScanButton"));
    ASSERT_TRUE(waitUntil([this, scannedAfter] { return showing("guardTourPointsPage") && tour() &&
                                                        tour()->scannedCount() == scannedAfter; }, 20000))
        << code << " was not confirmed";
  }
  static QStringList tourRequests() {
    QStringList lines;
    for (const DbRow& row : DemoMode::instance().demoDatabase()->rawQuery(
             s("SELECT request, user_id, message_content FROM activity_log WHERE request LIKE 'GUARDTOUR%' OR "
               "request = 'CHECKPOINT_SUBMIT' ORDER BY id"))) {
      lines << row.value(s("request")).toString() + u' ' + row.value(s("user_id")).toString() + u' ' +
                   row.value(s("message_content")).toString();
    }
    return lines;
  }
  static QString instanceId() { return PreferenceHelper::instance().getString(s("instance_id")); }
  // The profile's barcode switch on, as the page follows it: the tour's bar offers Scan QR.
  void offerQrScanning() {
    app_testing::run(prefs().setBool(s("use_barcode"), true));
    ReaderProfileChangeStream::instance().setStatus();
  }
  // `settleMs` 0: the window as it is now, before anything queued runs.
  void review(const char* name, int settleMs = 600) {
    if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
      saveReviewShot(folder, s(name), settleMs);
    }
  }
  // The guard-tour package's toasts from now on, as the guard sees them one after another.
  const QStringList& watchToasts() {
    QObject::connect(&gt::ToastHelper::instance(), &gt::ToastHelper::toastRequested, &toastWatch_,
                     [this](const QString& message) { toasts_ << message; });
    return toasts_;
  }
  // The pages' short timers (the camera's waits between starts) wait for the test to run them.
  void holdShortTimers() {
    GuardTourTimers::setFactoryForTests([this](int intervalMs, bool, std::function<void()> fire) -> std::shared_ptr<void> {
      if (intervalMs < 1000) {
        waits_ << intervalMs;
        due_ << fire;
      }
      return std::make_shared<int>(0);
    });
  }
  // Three failed camera starts: 250 and 500 ms apart, then the camera error with Retry Camera.
  void failCameraThrice() {
    for (const int expected : {250, 500}) {
      ASSERT_TRUE(waitUntil([this] { return !due_.isEmpty(); }, 20000)) << "no wait of " << expected << " ms";
      EXPECT_EQ(waits_.last(), expected);
      EXPECT_FALSE(showing("retryCameraButton"));
      due_.takeFirst()();
    }
    ASSERT_TRUE(waitUntil([this] { return showing("retryCameraButton"); }, 20000)) << "no camera error";
  }
  // A wall with a sign whose code is half covered: a picture to show, from which nothing is read.
  static QImage coveredCodeOnAWall() {
    QImage wall(960, 720, QImage::Format_RGB32);
    wall.fill(QColor(0x8D, 0x99, 0xA6));
    QPainter painter(&wall);
    painter.drawImage(280, 160, testing::qrCodes({s("CP01")}, 360));
    painter.fillRect(300, 300, 360, 110, QColor(0xF5, 0xC5, 0x42));
    return wall;
  }
  // The checkpoint list's state, also while a page over it hides it.
  CheckpointViewOverrideState* checkpointList() {
    if (QQuickItem* page = item("checkpointPage")) list_ = page->property("pageState").value<CheckpointViewOverrideState*>();
    return list_;
  }
  GuardTourQRScanPageState* qrPage() const {
    QQuickItem* page = item("qrScanPage");
    return page ? page->property("pageState").value<GuardTourQRScanPageState*>() : nullptr;
  }
  // The checkpoint list's row of that name, as it shows it.
  QVariantMap rowOf(const QString& name) const {
    for (int i = 0; QQuickItem* row = item(QStringLiteral("checkpointRow_%1").arg(i).toUtf8().constData()); ++i) {
      const QVariantMap shown = row->property("row").toMap();
      if (shown.value(s("title")).toString() == name) return shown;
    }
    return {};
  }
  // The "overdue_at" of the list's own entry of that checkpoint.
  QString dueOf(qint64 id) {
    for (const QVariantMap& entry : checkpointList()->entries()) {
      if (entry.value(s("id")).toLongLong() == id) return entry.value(s("overdue_at")).toString();
    }
    return QString();
  }
  QString lastScanOf(qint64 id) {
    for (const QVariantMap& entry : checkpointList()->entries()) {
      if (entry.value(s("id")).toLongLong() == id) return entry.value(s("last_scanned_at")).toString();
    }
    return QString();
  }
  QString shownTitles() const {
    QStringList titles;
    for (int i = 0; QQuickItem* row = item(QStringLiteral("checkpointRow_%1").arg(i).toUtf8().constData()); ++i) {
      titles << row->property("row").toMap().value(s("title")).toString();
    }
    return titles.join(u',');
  }
  // The states of the checkpoint page's state machine from now on, by kind.
  void recordStates() {
    ASSERT_NE(checkpointList(), nullptr);
    states_.clear();
    stateSubscription_ = checkpointList()->bloc()->stream().listen([this](const gt::GuardTourState& state) {
      std::visit([this](const auto& current) { states_ << QString::fromLatin1(typeid(current).name()); }, state);
      if (const auto* sent = std::get_if<gt::ScanDataSent>(&state)) sentCodes_ << sent->scanCode;
    });
  }
  qsizetype count(const auto& kind) const { return states_.count(QString::fromLatin1(typeid(kind).name())); }
  // Checkpoint mode with the profile's barcode switch on and the list loaded.
  void openCheckpointModeOfferingQr() {
    openLoggedIn("/mode/checkpoint", "checkpointPage");
    ASSERT_TRUE(waitUntil([this] { return showing("checkpointRow_5"); }, 20000)) << "no checkpoints";
    offerQrScanning();
    ASSERT_TRUE(waitUntil([this] { return showing("checkpointQrButton"); }, 20000)) << "no QR button";
  }
  // The QR button's page, with the states recorded from the tap on.
  void openQrPage() {
    recordStates();
    ASSERT_TRUE(tap("checkpointQrButton"));
    ASSERT_TRUE(waitUntil([this] { return qrPage() != nullptr; }, 20000)) << "the QR page did not open";
    EXPECT_EQ(Navigator::instance().screenStack(), (QStringList{s("CheckpointViewOverride"), s("GuardTourQRScanPage")}));
    EXPECT_TRUE(checkpointList()->qrPageOpen());
  }

  QPointer<CheckpointViewOverrideState> list_;
  QList<int> waits_;
  QList<std::function<void()>> due_;
  QStringList states_;
  QStringList sentCodes_;
  vane::EventStream<gt::GuardTourState>::Subscription stateSubscription_;
  QStringList toasts_;
  QObject toastWatch_;
};

TEST_F(GuardTourScreensTest, AnOrderedTourIsWalkedAndFinished) {
  const QStringList& toasts = watchToasts();
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  review("gt_tour_list");
  startNightPatrol();
  const QString sfid = instanceId();
  ASSERT_EQ(sfid.size(), 16);
  EXPECT_EQ(text("tourTitle"), s("Night patrol (In Order)"));
  review("gt_active_tour_unscanned");

  type(s("CP03"));
  ASSERT_TRUE(waitUntil([&toasts] { return !toasts.isEmpty(); }, 20000)) << "an out-of-order scan was not refused";
  EXPECT_EQ(toasts.last(), s("Please scan points in order. The next checkpoint is Lobby desk."));
  ASSERT_TRUE(waitUntil([this] { return tour() && !tour()->processing(); }, 20000));

  scanAndConfirm("CP01", 1);
  review("gt_active_tour_next");
  scanAndConfirm("CP02", 2);
  scanAndConfirm("CP03", 3);
  EXPECT_TRUE(showing("quitItem"));
  scanAndConfirm("CP04", 4);
  ASSERT_TRUE(waitUntil([this] { return showing("finishItem"); })) << "Finish did not replace Quit";
  review("gt_active_tour_scanned");

  ASSERT_TRUE(tap("finishItem"));
  ASSERT_TRUE(waitUntil([this] { return tour()->dialog() == s("finish") && showing("finishDialogAction"); }));
  EXPECT_EQ(text("finishDialogCount"), s("4 / 4 checkpoints"));
  review("gt_finish_dialog");
  ASSERT_TRUE(tap("finishDialogAction"));
  // A second tap on Finish Tour finds the dialog gone and sends nothing more.
  EXPECT_FALSE(tap("finishDialogAction") && tour() && tour()->dialog() == s("finish"));
  ASSERT_TRUE(waitUntil([this] { return !showing("guardTourPointsPage") && showing("tourRow_0"); }, 20000))
      << "the finished tour stayed open";
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("GuardTourViewOverride")});
  EXPECT_TRUE(instanceId().isEmpty());

  const QString uid = QString::number(LoginUserModel::current()->userId);
  EXPECT_EQ(tourRequests(), (QStringList{
                                s("GUARDTOUR_START ") + uid + s(" &guard_tour_route_id=1&guard_tour_sfid=") + sfid,
                                s("CHECKPOINT_SUBMIT ") + uid + s(" &checkpoint_id=1&guard_tour_sfid=") + sfid,
                                s("CHECKPOINT_SUBMIT ") + uid + s(" &checkpoint_id=2&guard_tour_sfid=") + sfid,
                                s("CHECKPOINT_SUBMIT ") + uid + s(" &checkpoint_id=3&guard_tour_sfid=") + sfid,
                                s("CHECKPOINT_SUBMIT ") + uid + s(" &checkpoint_id=4&guard_tour_sfid=") + sfid,
                                s("GUARDTOUR_FINISH -1 &guard_tour_route_id=1&guard_tour_sfid=") + sfid + s("&notes="),
                            }));
  // Nothing reached the real queue: demo mode keeps everything in its own database.
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue WHERE request LIKE 'GUARDTOUR%'")).isEmpty());
}

// No scan for 6000 s quits the tour with the inactivity reason; a blank reason to quit is refused.
TEST_F(GuardTourScreensTest, AnIdleTourQuitsByItself) {
  std::function<void()> idle;
  GuardTourTimers::setFactoryForTests([&idle](int intervalMs, bool, std::function<void()> fire) -> std::shared_ptr<void> {
    if (intervalMs == GuardTourPointsViewState::kIdleMs) idle = fire;
    return std::make_shared<int>(0);
  });
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  startNightPatrol();
  ASSERT_TRUE(waitUntil([this, &idle] { return idle && tour() && tour()->idleTimerArmed(); }, 20000));

  ASSERT_TRUE(tap("quitItem"));
  ASSERT_TRUE(waitUntil([this] { return tour()->dialog() == s("quit") && showing("quitDialogAction"); }));
  tour()->quitTour(s("   "));
  app_testing::processEvents();
  EXPECT_EQ(text("quitDialogError"), s("Note is required."));
  review("gt_quit_dialog");
  tour()->closeDialog();
  // Gone once it has faded out: until then it takes no checkpoint's code.
  ASSERT_TRUE(waitUntil([this] { return !showing("quitDialogAction"); }));

  // The options of a scan are open when the time runs out: the quit closes them with the tour.
  type(s("CP01"));
  ASSERT_TRUE(waitUntil([this] { return showing("confirmScanButton"); }, 20000));
  const QString sfid = instanceId();
  idle();
  ASSERT_TRUE(waitUntil([this] { return !showing("guardTourPointsPage") && !showing("pointOptionsPage"); }, 20000))
      << "the idle tour stayed open";
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("GuardTourViewOverride")});
  EXPECT_EQ(tourRequests().last(), s("GUARDTOUR_QUIT -1 &guard_tour_route_id=1&notes=Exited%20due%20to%20inactivity"
                                     "&guard_tour_sfid=") + sfid);
}

// The inline scanner as the program wires it, on this machine without a camera: three starts,
// 250 and 500 ms apart on the pages' timers, then the camera error with Retry Camera, which tries
// three times again; back closes the scanner before anything else.
TEST_F(GuardTourScreensTest, WithoutACameraTheScannerShowsTheCameraErrorAndRetry) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  holdShortTimers();
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  offerQrScanning();
  startNightPatrol();
  ASSERT_TRUE(waitUntil([this] { return showing("scanQrItem"); }, 20000)) << "no Scan QR";
  ASSERT_TRUE(tap("scanQrItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("qrScanner"); }, 20000)) << "the scanner did not open";
  EXPECT_FALSE(showing("pointsList"));
  failCameraThrice();
  // The camera's error is the scanner's fixed English in every language.
  EXPECT_EQ(text("qrCameraErrorText"), s("Unable to access camera. Please close and reopen scanner."));
  EXPECT_FALSE(showing("torchButton"));
  review("gt_qr_camera_error");

  ASSERT_TRUE(tap("retryCameraButton"));
  EXPECT_FALSE(showing("retryCameraButton"));
  failCameraThrice();
  EXPECT_EQ(waits_, (QList<int>{250, 500, 250, 500}));

  tour()->back();
  ASSERT_TRUE(waitUntil([this] { return !showing("qrScanner") && showing("pointsList"); }, 20000));
  EXPECT_TRUE(tour()->dialog().isEmpty()) << "back went past the scanner";
  EXPECT_TRUE(due_.isEmpty());
}

// A QR code that the camera sees goes the way of a typed code: a code out of order is refused
// with the same toast and the scanner stays open; the next checkpoint's code closes the scanner
// and opens its options, and its confirmation is queued.
TEST_F(GuardTourScreensTest, ACodeSeenByTheCameraIsValidatedLikeATypedOne) {
  const QStringList& toasts = watchToasts();
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  // The camera, and nothing else, is a stand-in: a fake showing a frame every 100 ms.
  QPointer<FakeQrCameraSource> camera;
  QrCameraSources::setFactory([&camera] {
    auto made = std::make_unique<FakeQrCameraSource>(QList<bool>{}, QImage(), 100);
    camera = made.get();
    return made;
  });
  offerQrScanning();
  startNightPatrol();
  ASSERT_TRUE(waitUntil([this] { return showing("scanQrItem"); }, 20000)) << "no Scan QR";
  ASSERT_TRUE(tap("scanQrItem"));
  ASSERT_TRUE(waitUntil([&camera] { return camera && camera->isRunning(); }, 20000)) << "the camera did not start";
  EXPECT_TRUE(showing("torchButton"));
  EXPECT_FALSE(showing("retryCameraButton"));

  // A wall with a sign whose code is half covered: the preview shows it, and nothing is read.
  camera->setPicture(coveredCodeOnAWall());
  review("gt_qr_scanner_preview");

  camera->setPicture(testing::qrCodes({s("CP03")}));
  ASSERT_TRUE(waitUntil([&toasts] { return !toasts.isEmpty(); }, 20000)) << "the out-of-order code was not refused";
  EXPECT_EQ(toasts.first(), s("Please scan points in order. The next checkpoint is Lobby desk."));
  EXPECT_TRUE(tour()->qrScannerOpen());

  camera->setPicture(testing::qrCodes({s("CP01")}));
  // The options page hides the tour.
  const QPointer<GuardTourPointsViewState> active = tour();
  ASSERT_TRUE(waitUntil([this] { return showing("confirmScanButton"); }, 20000)) << "no options for the code";
  ASSERT_FALSE(active.isNull());
  EXPECT_FALSE(active->qrScannerOpen()) << "the accepted code left the scanner open";
  EXPECT_TRUE(camera.isNull()) << "the camera outlived the scanner";
  ASSERT_TRUE(tap("confirmScanButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("guardTourPointsPage") && tour() && tour()->scannedCount() == 1; },
                        20000));
  EXPECT_TRUE(showing("pointsList"));
  EXPECT_EQ(tourRequests().last(), s("CHECKPOINT_SUBMIT ") + QString::number(LoginUserModel::current()->userId) +
                                       s(" &checkpoint_id=1&guard_tour_sfid=") + instanceId());
}

// One RMC sentence of a position at `time`, as a GPS receiver writes it.
QByteArray nmeaSentence(const QTime& time, double latitude, double longitude) {
  const auto angle = [](double value, int degreeDigits) {
    const double whole = std::floor(std::abs(value));
    return QStringLiteral("%1%2")
        .arg(int(whole), degreeDigits, 10, QLatin1Char('0'))
        .arg((std::abs(value) - whole) * 60, 9, 'f', 6, QLatin1Char('0'));
  };
  const QByteArray body = QStringLiteral("GPRMC,%1,A,%2,%3,%4,%5,0.0,0.0,161226,,,A")
                              .arg(time.toString(s("hhmmss.zzz")), angle(latitude, 2), latitude < 0 ? s("S") : s("N"),
                                   angle(longitude, 3), longitude < 0 ? s("W") : s("E"))
                              .toLatin1();
  char sum = 0;
  for (const char c : body) sum ^= c;
  return "$" + body + "*" + QByteArray::number(quint8(sum), 16).toUpper().rightJustified(2, '0') + "\r\n";
}

// The ordered demo route has the head office's site plan: the map shows it with a pin at each
// placed checkpoint (the next one amber), names the one without a place, follows the guard's
// position from an NMEA log replayed through the program's own position source, and a tap on a
// pin selects its checkpoint.
TEST_F(GuardTourScreensTest, TheMappedRouteShowsItsPinsAndFollowsTheGuard) {
  // The guard walks from the lobby towards the car park: image pixels and their places.
  struct Step {
    QPointF pixel;
    double latitude;
    double longitude;
  };
  const Step walk[] = {{{330, 430}, 46.518875408, 6.630677105},
                       {{420, 470}, 46.518736325, 6.630927043},
                       {{510, 500}, 46.518618935, 6.631185429},
                       {{600, 520}, 46.518523237, 6.631452261}};
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile log(folder.filePath(s("walk.nmea")));
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  QTime time(21, 30, 0);
  for (const Step& step : walk) {
    log.write(nmeaSentence(time, step.latitude, step.longitude));
    time = time.addMSecs(400);
  }
  log.close();
  qputenv("KELTRIN_NMEA_REPLAY", log.fileName().toLocal8Bit());
  const auto restore = qScopeGuard([] {
    qunsetenv("KELTRIN_NMEA_REPLAY");
    PositionSources::setFactory({});
  });

  openLoggedIn("/mode/guard_tour", "guardTourPage");
  startNightPatrol();
  GuardTourMapState* map = tour()->map();
  QList<QPointF> dots;
  QObject::connect(map, &GuardTourMapState::changed, map, [map, &dots] {
    const QVariantMap dot = map->userDot();
    if (dot.isEmpty()) return;
    const QPointF place(dot.value(s("x")).toDouble(), dot.value(s("y")).toDouble());
    if (dots.isEmpty() || dots.last() != place) dots << place;
  });
  ASSERT_TRUE(showing("mapToggle"));
  review("gt_map_switch");
  ASSERT_TRUE(tap("mapToggle"));
  ASSERT_TRUE(waitUntil([this] { return showing("mapImage") && showing("mapPin_1"); }, 20000)) << "no map";
  EXPECT_FALSE(showing("pointsList"));
  EXPECT_FALSE(showing("mapLocationOff"));
  EXPECT_EQ(map->data().image().size(), QSize(1000, 700));

  // Pins where the plan puts them: stored places for the lobby desk and the loading dock (near
  // the right edge), the GPS place of the server room door (near the top: its pin hangs).
  QQuickItem* layer = item("mapLayer");
  ASSERT_NE(layer, nullptr);
  const double w = layer->width();
  const double h = layer->height();
  EXPECT_NEAR(w / h, 1000.0 / 700.0, 0.01);
  QMap<qint64, QVariantMap> pins;
  for (const QVariant& pin : map->pins(w, h)) pins.insert(pin.toMap().value(s("id")).toLongLong(), pin.toMap());
  ASSERT_EQ(pins.keys(), (QList<qint64>{1, 2, 3}));
  const struct {
    qint64 id;
    QPointF pixel;
    QRgb colour;
    bool hangs;
  } expected[] = {{1, {300, 380}, 0xFFF59E0B, false}, {2, {985, 300}, 0xFFDC2626, false}, {3, {540, 24}, 0xFFDC2626, true}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const QVariantMap& pin = pins[e.id];
    EXPECT_NEAR(pin.value(s("x")).toDouble(), e.pixel.x() / 1000 * w, 0.01);
    EXPECT_NEAR(pin.value(s("y")).toDouble(), e.pixel.y() / 700 * h, 0.01);
    EXPECT_EQ(pin.value(s("colour")).value<QColor>().rgba(), e.colour);
    EXPECT_EQ(pin.value(s("tipAtTop")).toBool(), e.hangs);
    // The drawn pin: its tip at the checkpoint, the pin ending inside the image at the edge.
    QQuickItem* drawn = item(QStringLiteral("mapPin_%1").arg(e.id).toLatin1().constData());
    ASSERT_NE(drawn, nullptr);
    EXPECT_NEAR(drawn->x() + pin.value(s("tipOffset")).toDouble() * pin.value(s("scale")).toDouble(),
                e.pixel.x() / 1000 * w, 0.01);
    EXPECT_LE(drawn->x() + drawn->width() * drawn->scale(), w + 0.01);
    EXPECT_NEAR(drawn->width() * drawn->scale(), pin.value(s("width")).toDouble(), 0.01);
  }
  EXPECT_EQ(text("mapUnmappedText"), s("1 ") + tour()->gtText(s("gt_checkpoints_not_mapped")) + s(": Roof access"));
  if (tour()->languageCode() == s("en")) {
    EXPECT_EQ(text("mapUnmappedText"), s("1 checkpoint(s) not mapped on this view: Roof access"));
  }

  // The guard's dot follows the replayed walk, step by step.
  ASSERT_TRUE(waitUntil([&dots] { return dots.size() >= 4; }, 20000)) << "the dot did not follow: " << dots.size();
  ASSERT_EQ(dots.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(dots[i].x(), walk[i].pixel.x(), 0.05) << i;
    EXPECT_NEAR(dots[i].y(), walk[i].pixel.y(), 0.05) << i;
  }
  ASSERT_TRUE(showing("mapUserDot"));
  EXPECT_NEAR(item("mapUserDot")->x(), 600.0 / 1000 * w, 0.01);

  // A tap on a pin selects its checkpoint; its card shows only where there is room under the
  // image (an upright window).
  QQuickItem* lobby = item("mapPin_1");
  tapAt(lobby->mapToScene(QPointF(lobby->width() / 2, lobby->height() / 3)));
  ASSERT_TRUE(waitUntil([map] { return map->selected().value(s("name")).toString() == s("Lobby desk"); }));
  EXPECT_EQ(map->selected().value(s("positionText")).toString(), tour()->gtText(s("gt_checkpoint_label")) + s(" 1 / 4"));
  EXPECT_EQ(map->pins(w, h).first().toMap().value(s("selected")).toBool(), true);
  EXPECT_EQ(showing("mapSelectedCard"), view_->height() > view_->width());
  review("gt_map");
  lobby = item("mapPin_1");
  tapAt(lobby->mapToScene(QPointF(lobby->width() / 2, lobby->height() / 3)));
  ASSERT_TRUE(waitUntil([map] { return map->selected().isEmpty(); })) << "a second tap keeps the selection";

  // The wheel zooms in about the pointer: the pins shrink with the zoom, and a step under 0.01
  // changes nothing.
  QQuickItem* viewer = item("mapViewer");
  ASSERT_NE(viewer, nullptr);
  const QPointF middle = viewer->mapToScene(QPointF(viewer->width() / 2, viewer->height() / 2));
  QWheelEvent wheel(middle, view_->mapToGlobal(middle), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view_.get(), &wheel);
  ASSERT_TRUE(waitUntil([map] { return map->mapScale() > 1.4; })) << "the wheel did not zoom: " << map->mapScale();
  EXPECT_NEAR(map->mapScale(), std::pow(1.0015, 240), 1e-6);
  EXPECT_NEAR(map->pins(w, h).first().toMap().value(s("scale")).toDouble(), std::pow(map->mapScale(), -1.35), 1e-9);
  // The drawn pins follow: moved and scaled, and the one at the right edge slid so that its tip
  // still points at its checkpoint.
  for (const QVariant& value : map->pins(w, h)) {
    const QVariantMap pin = value.toMap();
    SCOPED_TRACE(pin.value(s("id")).toLongLong());
    QQuickItem* drawn = item(QStringLiteral("mapPin_%1").arg(pin.value(s("id")).toLongLong()).toLatin1().constData());
    ASSERT_NE(drawn, nullptr);
    EXPECT_NEAR(drawn->x(), pin.value(s("left")).toDouble(), 1e-9);
    EXPECT_NEAR(drawn->y(), pin.value(s("top")).toDouble(), 1e-9);
    EXPECT_NEAR(drawn->scale(), pin.value(s("scale")).toDouble(), 1e-9);
    const auto children = drawn->childItems();
    const auto painted = std::find_if(children.begin(), children.end(),
                                      [](QQuickItem* child) { return qobject_cast<gt::MessagePinItem*>(child); });
    ASSERT_NE(painted, children.end());
    EXPECT_NEAR(drawn->x() + qobject_cast<gt::MessagePinItem*>(*painted)->tipOffset() * drawn->scale(),
                pin.value(s("x")).toDouble(), 1e-9);
  }
  const int revision = map->revision();
  map->setMapScale(map->mapScale() + 0.005);
  EXPECT_EQ(map->revision(), revision);

  // Back to the list: the dot goes and nothing follows the position any more.
  ASSERT_TRUE(tap("mapToggle"));
  ASSERT_TRUE(waitUntil([this] { return showing("pointsList") && !showing("imageMap"); }));
  EXPECT_TRUE(map->userDot().isEmpty());
}

// A device without a position source (this desktop's platform source offers no positioning
// method): the map shows its pins, no dot, and says that location is off.
TEST_F(GuardTourScreensTest, WithoutAPositionSourceTheMapSaysLocationIsOff) {
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  PositionSources::setFactory({});
  const auto restore = qScopeGuard([] { PositionSources::setFactory({}); });
  startNightPatrol();
  ASSERT_TRUE(tap("mapToggle"));
  ASSERT_TRUE(waitUntil([this] { return showing("mapPin_1") && showing("mapLocationOff"); }, 20000));
  EXPECT_FALSE(showing("mapUserDot"));
  EXPECT_TRUE(tour()->map()->userDot().isEmpty());
  review("gt_map_location_off");
}

// The map opened at once after the start, before the tour's points have loaded: once they
// load, each checkpoint with a stored pin stands on the map, as when it is opened later.
TEST_F(GuardTourScreensTest, TheMapOpenedBeforeThePointsLoadShowsTheirStoredPins) {
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  ASSERT_TRUE(waitUntil([this] { return showing("tourRow_0"); }, 20000)) << "no tours";
  auto* tours = item("guardTourPage")->property("pageState").value<GuardTourModeState*>();
  ASSERT_NE(tours, nullptr);
  // The map switch as the guard's first tap on the tour, while the tour is being joined.
  bool openedEarly = false;
  const auto subscription = tours->bloc()->stream().listen([this, &openedEarly](const gt::GuardTourState& state) {
    if (openedEarly || !std::holds_alternative<gt::GuardTourJoinSuccess>(state) || !tour()) return;
    EXPECT_TRUE(tour()->points().isEmpty());
    tour()->map()->toggleMapView();
    openedEarly = true;
  });
  ASSERT_TRUE(tap("tourRow_0"));
  ASSERT_TRUE(waitUntil([this] { return showing("startTourButton"); }));
  ASSERT_TRUE(tap("startTourButton"));
  ASSERT_TRUE(waitUntil([this, &openedEarly] { return openedEarly && showing("mapImage") && tour()->points().size() == 4; },
                        20000))
      << "no map over the loaded points";
  GuardTourMapState* map = tour()->map();
  ASSERT_TRUE(waitUntil([this] { return showing("mapPin_1") && showing("mapPin_2") && showing("mapPin_3"); }, 20000))
      << "pins shown: " << map->pins(1000, 700).size();
  EXPECT_EQ(map->data().checkpointMapOffsets().keys().size(), 2) << "the lobby desk's and the loading dock's stored pins";
  EXPECT_EQ(text("mapUnmappedText"), s("1 ") + tour()->gtText(s("gt_checkpoints_not_mapped")) + s(": Roof access"));
}

// The other demo route has no map (only one of its checkpoints lies on a map view): the map says
// its image is unavailable, and the reason goes to the debug log.
TEST_F(GuardTourScreensTest, ARouteWithoutAMapSaysSo) {
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  ASSERT_TRUE(waitUntil([this] { return showing("tourRow_1"); }, 20000)) << "no second tour";
  ASSERT_TRUE(tap("tourRow_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("startTourButton"); }));
  ASSERT_TRUE(tap("startTourButton"));
  ASSERT_TRUE(waitUntil(
      [this] { return showing("guardTourPointsPage") && showing("unscannedRow_2") && !showing("startTourButton"); },
      20000));
  ASSERT_TRUE(tap("mapToggle"));
  ASSERT_TRUE(waitUntil([this] { return showing("mapUnavailable"); }, 20000));
  EXPECT_EQ(text("mapUnavailable"), tour()->gtText(s("gt_map_unavailable")));
  EXPECT_EQ(tour()->map()->data().mapDebugText(),
            s("Map debug: routeMapViewId=null, checkpointMapViewIds=1"));
  EXPECT_FALSE(showing("mapPin_5"));
  EXPECT_FALSE(showing("mapStatusBox"));
  review("gt_map_unavailable");
}

// Leaving the login screen without logging in leaves the mode too.
TEST_F(GuardTourScreensTest, LeavingTheLoginWithoutAnOperatorLeavesTheMode) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  ASSERT_NE(Navigator::instance().pushNamed(s("/mode/guard_tour")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("loginBanner"); }, 20000)) << "no login over the mode";
  EXPECT_EQ(Navigator::instance().screenStack(), (QStringList{s("EntryExitPage"), s("GuardTourViewOverride"), s("LoginPage")}));
  ASSERT_TRUE(Navigator::instance().pop());
  ASSERT_TRUE(waitUntil([] { return Navigator::instance().screenStack() == QStringList{s("EntryExitPage")}; }, 20000))
      << Navigator::instance().screenStack().join(u',').toStdString();
}

// The checkpoint list's QR button follows the profile's barcode switch while the page is open.
TEST_F(GuardTourScreensTest, TheQrButtonFollowsTheProfile) {
  openLoggedIn("/mode/checkpoint", "checkpointPage");
  ASSERT_TRUE(waitUntil([this] { return showing("checkpointRow_0"); }, 20000));
  EXPECT_FALSE(showing("checkpointQrButton"));
  app_testing::run(prefs().setBool(s("use_barcode"), true));
  ReaderProfileChangeStream::instance().setStatus();
  EXPECT_TRUE(waitUntil([this] { return showing("checkpointQrButton"); }, 20000)) << "no QR button";
  app_testing::run(prefs().setBool(s("use_barcode"), false));
  UpdateDBResult profiles(QString(), true, s("reader_profiles"));
  TablesUpdatedStream::instance().setTablesUpdated({profiles});
  EXPECT_TRUE(waitUntil([this] { return !showing("checkpointQrButton"); }, 20000)) << "the QR button stayed";
}

// A synchronisation that reloads the routes keeps the tour's scans; one that deletes the running
// route says so once and leaves the tour, which then no longer counts as running.
TEST_F(GuardTourScreensTest, ASynchronisationKeepsTheScansAndADeletedTourIsLeft) {
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  startNightPatrol();
  scanAndConfirm("CP01", 1);

  // The server adds a checkpoint to the route.
  DemoMode::instance().demoDatabase()->rawInsert(
      s("INSERT INTO guard_tour_route_checkpoints (guard_tour_route_id, checkpoint_id, \"order\") VALUES (1, 5, 5)"), {});
  UpdateDBResult routes(QString(), true, s("guard_tour_route_checkpoints"));
  TablesUpdatedStream::instance().setTablesUpdated({routes});
  ASSERT_TRUE(waitUntil([this] { return tour()->unscannedCount() == 4; }, 20000)) << "no reload";
  EXPECT_EQ(tour()->scannedCount(), 1) << "the reload lost the scan";
  EXPECT_EQ(tour()->nextCheckpointId(), 2);

  UpdateDBResult deleted(QString(), true, s("guard_tour_routes"));
  deleted.deleted = {1};
  TablesUpdatedStream::instance().setTablesUpdated({deleted, deleted});
  ASSERT_TRUE(waitUntil([this] { return showing("deletedExitButton"); }, 20000)) << "no deleted-tour dialog";
  review("gt_deleted_dialog");
  ASSERT_TRUE(tap("deletedExitButton"));
  ASSERT_TRUE(waitUntil([this] { return !showing("guardTourPointsPage") && showing("tourRow_0"); }, 20000));
  EXPECT_TRUE(instanceId().isEmpty()) << "the deleted tour still counts as running";
  EXPECT_FALSE(tourRequests().last().startsWith(s("GUARDTOUR_QUIT"))) << "leaving a deleted tour is no quit";
}

// Checkpoint mode as the program wires it: the longest due first and those without a due time
// last; the overdue count ignores the search; a confirmed typed code closes only the options and
// moves the due time on by a frequency the schedule can count (every two hours, every 30 minutes)
// and keeps it for one it cannot (weekly).
TEST_F(GuardTourScreensTest, CheckpointModeMovesTheDueTimeOnAfterAConfirmedScan) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const auto dueText = [](const QDateTime& time) { return time.toUTC().toString(s("yyyy-MM-dd HH:mm:ss")); };
  const auto setDue = [](int id, const QString& due, const QString& frequency) {
    DemoMode::instance().demoDatabase()->rawUpdate(
        s("UPDATE checkpoints SET overdue_at = ?, alert_frequency = ? WHERE id = ?"), {due, frequency, id});
  };
  openLoggedIn("/mode/checkpoint", "checkpointPage");
  ASSERT_TRUE(waitUntil([this] { return showing("checkpointRow_5"); }, 20000)) << "no checkpoints";
  setDue(1, dueText(now.addSecs(-3600)), s("ByHour;2"));
  setDue(5, dueText(now.addSecs(-7200)), s("ByWeek;1"));
  setDue(6, dueText(now.addSecs(1800)), s("ByHour;4"));
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("checkpoints"))});
  ASSERT_TRUE(waitUntil([this] { return checkpointList()->overdueCount() == 2; }, 20000)) << "no reload";
  ASSERT_TRUE(waitUntil([this] { return shownTitles().startsWith(s("North fence,Lobby desk,Car park gate,")); }, 20000))
      << shownTitles().toStdString();
  EXPECT_EQ(text("overdueCount"), s("Overdue Checkpoints: 2"));
  EXPECT_EQ(rowOf(s("Loading dock")).value(s("firstLine")).toString(), s("Last Scanned: Never"));
  review("gt_checkpoint_mode");

  checkpointList()->setSearchText(s("  LOBBY "));
  ASSERT_TRUE(waitUntil([this] { return shownTitles() == s("Lobby desk"); }, 20000)) << shownTitles().toStdString();
  EXPECT_EQ(text("overdueCount"), s("Overdue Checkpoints: 2")) << "the search changed the count";
  checkpointList()->setSearchText(QString());

  struct Case {
    const char* code;
    int id;
    const char* name;
    // The due time after the confirmation, in seconds from it; none: the old one is kept.
    std::optional<int> dueIn;
    // The row's two lines then (a frequency the card cannot read gives it the tour's lines).
    const char* firstLine;
    QRegularExpression secondLine;
  };
  const Case cases[] = {
      {"CP01", 1, "Lobby desk", 7200, "Last Scanned: just now", QRegularExpression(s("^Due: in (1|2)h$"))},
      {"CP02", 2, "Loading dock", 1800, "Last Scanned: just now", QRegularExpression(s("^Due: in (29|30)m$"))},
      {"CP05", 5, "North fence", std::nullopt, "Overdue: 2h ago", QRegularExpression(s("^$"))},
  };
  int overdue = 2;
  QStringList requests;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const QString before = dueOf(c.id);
    type(s(c.code));
    ASSERT_TRUE(waitUntil([this] { return showing("confirmScanButton"); }, 20000)) << "no options";
    EXPECT_EQ(text("optionsCheckpointName"), s(c.name));
    EXPECT_FALSE(showing("optionsTourName"));
    if (c.id == 1) review("gt_point_options");
    const QDateTime confirmed = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(tap("confirmScanButton"));
    ASSERT_TRUE(waitUntil([this, &c] { return !showing("pointOptionsPage") && !lastScanOf(c.id).isEmpty(); }, 20000))
        << "the confirmation did not show";
    EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("CheckpointViewOverride")});
    const QVariantMap row = rowOf(s(c.name));
    EXPECT_EQ(row.value(s("firstLine")).toString(), s(c.firstLine));
    EXPECT_TRUE(c.secondLine.match(row.value(s("secondLine")).toString()).hasMatch())
        << row.value(s("secondLine")).toString().toStdString();
    const QString after = dueOf(c.id);
    if (c.dueIn) {
      const QDateTime due = QDateTime::fromString(after, s("yyyy-MM-dd HH:mm:ss"));
      ASSERT_TRUE(due.isValid()) << after.toStdString();
      const qint64 seconds = QDateTime(due.date(), due.time(), QTimeZone::utc()).secsTo(confirmed);
      EXPECT_LE(std::abs(seconds + *c.dueIn), 5) << after.toStdString();
    } else {
      EXPECT_EQ(after, before);
    }
    if (c.dueIn == 7200) --overdue;
    EXPECT_EQ(text("overdueCount"), s("Overdue Checkpoints: ") + QString::number(overdue));
    requests << s("CHECKPOINT_SUBMIT ") + QString::number(LoginUserModel::current()->userId) + s(" &checkpoint_id=") +
                    QString::number(c.id);
  }
  EXPECT_EQ(tourRequests(), requests);
  EXPECT_TRUE(checkpointList()->scanManager() && !checkpointList()->scanManager()->paused());
}

// The camera page of checkpoint mode on this machine without a camera: three starts, 250 and
// 500 ms apart, then the camera error with Retry Camera, which tries three times again. A second
// grant while it is open opens nothing more. Its back arrow, followed at once by the system's pop,
// closes it alone and tells the state machine once.
TEST_F(GuardTourScreensTest, WithoutACameraTheQrPageShowsTheCameraErrorAndRetry) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  holdShortTimers();
  openCheckpointModeOfferingQr();
  openQrPage();
  failCameraThrice();
  EXPECT_EQ(text("qrCameraErrorText"), s("Unable to access camera. Please close and reopen scanner."));
  if (qEnvironmentVariableIsEmpty("KELTRIN_REVIEW_LANGUAGE")) {
    EXPECT_EQ(text("qrPageTitle"), s("Scan Checkpoint"));
  }
  EXPECT_TRUE(showing("qrViewfinder"));
  review("gt_qr_page_error");

  ASSERT_TRUE(tap("retryCameraButton"));
  EXPECT_FALSE(showing("retryCameraButton"));
  failCameraThrice();
  EXPECT_EQ(waits_, (QList<int>{250, 500, 250, 500}));

  checkpointList()->bloc()->add(gt::GrantQRPermission{});
  ASSERT_TRUE(waitUntil([this] { return count(gt::QRPermissionGranted{}) == 2; }, 20000));
  app_testing::processEvents();
  EXPECT_EQ(Navigator::instance().screenStack(), (QStringList{s("CheckpointViewOverride"), s("GuardTourQRScanPage")}))
      << "a second grant opened a second page";

  const QPointer<GuardTourQRScanPageState> page = qrPage();
  ASSERT_TRUE(tap("qrPageBack"));
  EXPECT_TRUE(page->exitHandled());
  ASSERT_TRUE(Navigator::instance().pop());
  ASSERT_TRUE(waitUntil([this] { return count(gt::ExitedQRScanView{}) == 1 && showing("checkpointRow_0"); }, 20000));
  app_testing::processEvents();
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("CheckpointViewOverride")});
  EXPECT_FALSE(checkpointList()->qrPageOpen());
  EXPECT_EQ(count(gt::ExitedQRScanView{}), 1);
  EXPECT_TRUE(due_.isEmpty());
}

// The camera page speaks the reader's language, but for its two fixed English messages: the
// camera's error and the cover while a code is validated.
TEST_F(GuardTourScreensTest, TheQrPagesCameraErrorAndCoverStayInEnglish) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  holdShortTimers();
  openCheckpointModeOfferingQr();
  ASSERT_TRUE(AppLocalizations::instance().load(s("fr")));
  openQrPage();
  failCameraThrice();
  EXPECT_EQ(text("qrPageTitle"), gt::GuardTourStrings::get(s("fr"), s("gt_scan_checkpoint")));
  EXPECT_EQ(text("retryCameraButton"), gt::GuardTourStrings::get(s("fr"), s("gt_retry_camera")));
  EXPECT_EQ(text("qrCameraErrorText"), s("Unable to access camera. Please close and reopen scanner."));
  // The cover is hidden while nothing is validated: its words are read where it lies.
  QList<QQuickItem*> items;
  keltrin::testing::collectItems(view_->contentItem(), items);
  const auto cover = std::find_if(items.cbegin(), items.cend(),
                                  [](QQuickItem* found) { return found->objectName() == s("qrPageProcessing"); });
  ASSERT_NE(cover, items.cend());
  EXPECT_EQ((*cover)->property("text").toString(), s("Scanning checkpoint..."));
}

// The camera page's starts over a camera that fails as told: the error only after the third
// failure, none when the third start works, and none after the page was closed during a wait.
TEST_F(GuardTourScreensTest, TheQrPageTriesTheCameraThreeTimes) {
  holdShortTimers();
  struct Case {
    const char* name;
    QList<bool> answers;
    // Waits run before the page is closed; -1: all of them.
    int waitsBeforeClose;
    int starts;
    bool error;
  };
  const Case cases[] = {
      {"fails three times", {false, false, false}, -1, 3, true},
      {"starts on the third attempt", {false, false, true}, -1, 3, false},
      {"closed while it waits to try again", {false, false, false}, 0, 1, false},
  };
  openCheckpointModeOfferingQr();
  // Start-up chose the program's camera: the fake, answering as told, stands in from here on.
  QList<bool> answers;
  QPointer<FakeQrCameraSource> camera;
  QrCameraSources::setFactory([&answers, &camera] {
    auto made = std::make_unique<FakeQrCameraSource>(answers);
    camera = made.get();
    return made;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers = c.answers;
    due_.clear();
    openQrPage();
    const QPointer<GuardTourQRScanPageState> page = qrPage();
    ASSERT_TRUE(waitUntil([this] { return !due_.isEmpty(); }, 20000)) << "no wait after the first failure";
    if (c.waitsBeforeClose == 0) {
      ASSERT_TRUE(tap("qrPageBack"));
      ASSERT_TRUE(waitUntil([this] { return !showing("qrScanPage"); }, 20000));
      due_.takeFirst()();
      app_testing::processEvents();
    } else {
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitUntil([this] { return !due_.isEmpty(); }, 20000)) << "no wait " << i;
        due_.takeFirst()();
      }
      ASSERT_TRUE(waitUntil([&camera, &page, &c] {
        return page && (c.error ? !page->cameraError().isEmpty() : camera && camera->isRunning());
      }, 20000));
      EXPECT_EQ(showing("retryCameraButton"), c.error);
      EXPECT_EQ(camera->starts(), c.starts);
      ASSERT_TRUE(tap("qrPageBack"));
      ASSERT_TRUE(waitUntil([this] { return !showing("qrScanPage"); }, 20000));
    }
    EXPECT_TRUE(due_.isEmpty()) << "a start was tried after the page closed";
    EXPECT_TRUE(camera.isNull()) << "the camera outlived its page";
    EXPECT_EQ(count(gt::ExitedQRScanView{}), 1);
    EXPECT_FALSE(showing("retryCameraButton"));
    EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("CheckpointViewOverride")});
  }
}

// Codes the camera sees on the page go the way of a badge read: only the first non-empty code of
// a frame, once while it is validated; a code that is no checkpoint (written to look like SQL) is
// refused and the page stays; a cancelled scan closes only the options; a confirmed one closes
// the options and the page, and the list shows the new due time.
TEST_F(GuardTourScreensTest, ACodeSeenOnTheQrPageIsValidatedAndItsConfirmationClosesThePage) {
  const QStringList& toasts = watchToasts();
  openCheckpointModeOfferingQr();
  QPointer<FakeQrCameraSource> camera;
  QrCameraSources::setFactory([&camera] {
    auto made = std::make_unique<FakeQrCameraSource>();
    camera = made.get();
    return made;
  });
  openQrPage();
  ASSERT_TRUE(waitUntil([&camera] { return camera && camera->isRunning(); }, 20000)) << "the camera did not start";

  // Only for a review picture: a frame shown while the camera's reader is busy is dropped, and the
  // review's settling lets this one's reading end.
  if (!qEnvironmentVariableIsEmpty("KELTRIN_REVIEW_SHOTS")) {
    camera->show(coveredCodeOnAWall());
    review("gt_qr_page_preview");
  }
  Q_EMIT camera->codesDetected({});
  Q_EMIT camera->codesDetected({QString(), s("CP02")});
  app_testing::processEvents();
  EXPECT_TRUE(sentCodes_.isEmpty());
  EXPECT_FALSE(showing("qrPageProcessing"));

  const QString injected = s("CP01' OR '1'='1");
  // One frame each: the camera is not left pointing at a code.
  camera->show(testing::qrCodes({injected}));
  ASSERT_TRUE(waitUntil([&toasts] { return !toasts.isEmpty(); }, 20000)) << "the code was not refused";
  EXPECT_EQ(toasts.first(), s("Scanned checkpoint is not a registered checkpoint."));
  EXPECT_EQ(sentCodes_.first(), injected);
  ASSERT_TRUE(waitUntil([this] { return qrPage() && !qrPage()->processing(); }, 20000));
  EXPECT_EQ(Navigator::instance().screenStack().last(), s("GuardTourQRScanPage"));

  // Two codes in one frame, seen again while the first is validated.
  sentCodes_.clear();
  for (int i = 0; i < 3; ++i) Q_EMIT camera->codesDetected({s("CP03"), s("CP04")});
  EXPECT_TRUE(qrPage()->processing());
  review("gt_qr_page_processing", 0);
  ASSERT_TRUE(waitUntil([this] { return showing("confirmScanButton"); }, 20000)) << "no options for the code";
  EXPECT_EQ(sentCodes_, QStringList{s("CP03")});
  EXPECT_EQ(text("optionsCheckpointName"), s("Server room door"));
  EXPECT_EQ(Navigator::instance().screenStack(),
            (QStringList{s("CheckpointViewOverride"), s("GuardTourQRScanPage"), s("GuardTourPointOptionsView")}));
  ASSERT_TRUE(tap("cancelScanButton"));
  ASSERT_TRUE(waitUntil([this] { return !showing("pointOptionsPage") && qrPage(); }, 20000));
  EXPECT_EQ(Navigator::instance().screenStack().last(), s("GuardTourQRScanPage"));

  // A picture of a checkpoint's code, read by the camera's own decoder.
  camera->show(testing::qrCodes({s("CP02")}));
  ASSERT_TRUE(waitUntil([this] { return showing("confirmScanButton"); }, 20000)) << "no options for the picture";
  EXPECT_EQ(text("optionsCheckpointName"), s("Loading dock"));
  ASSERT_TRUE(tap("confirmScanButton"));
  ASSERT_TRUE(waitUntil([this] {
    return Navigator::instance().screenStack() == QStringList{s("CheckpointViewOverride")} &&
           QRegularExpression(s("^Due: in (29|30)m$")).match(rowOf(s("Loading dock")).value(s("secondLine")).toString()).hasMatch();
  }, 20000)) << Navigator::instance().screenStack().join(u',').toStdString();
  ASSERT_TRUE(waitUntil([this] { return count(gt::ExitedQRScanView{}) == 1; }, 20000));
  EXPECT_FALSE(checkpointList()->qrPageOpen());
  EXPECT_TRUE(camera.isNull()) << "the camera outlived its page";
  const QString uid = QString::number(LoginUserModel::current()->userId);
  EXPECT_EQ(tourRequests(), QStringList{s("CHECKPOINT_SUBMIT ") + uid + s(" &checkpoint_id=2")});
}

// The tour list's host page, whose state machine the active tour and its options share.
GuardTourViewOverrideState* tourHost(const QQuickItem* page) {
  return page ? page->property("pageState").value<GuardTourViewOverrideState*>() : nullptr;
}

// The tour's Incident tab holds the form and the tour's reported incidents, switched by the app
// bar's leading button with its tooltip; a saved report stays in the form and reloads the list.
// The camera's scanner hides the panel with the title "Scan Checkpoint", Scan QR marked and a back
// arrow; Checkpoints, the back arrow and Quit close it first, and the panel comes back as it was.
TEST_F(GuardTourScreensTest, TheIncidentPanelSwitchesBetweenTheFormAndTheToursReports) {
  const bool english = qEnvironmentVariableIsEmpty("KELTRIN_REVIEW_LANGUAGE");
  const auto selected = [this](const char* name) { return item(name) && item(name)->property("selected").toBool(); };
  QrCameraSources::setFactory([] { return std::make_unique<FakeQrCameraSource>(QList<bool>{}, QImage(), 100); });
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  offerQrScanning();
  startNightPatrol();
  ASSERT_TRUE(waitUntil([this] { return showing("scanQrItem"); }, 20000)) << "no Scan QR";
  EXPECT_TRUE(showing("mapToggle"));
  EXPECT_TRUE(selected("checkpointsItem"));
  EXPECT_FALSE(selected("incidentItem") || selected("scanQrItem"));

  ASSERT_TRUE(tap("incidentItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentPanelForm") && showing("submitIncidentButton"); }, 20000));
  EXPECT_FALSE(showing("incidentPanelList"));
  EXPECT_EQ(text("tourTitle"), tour()->gtText(s("gt_report_incident")));
  EXPECT_TRUE(selected("incidentItem"));
  EXPECT_FALSE(selected("checkpointsItem"));
  ASSERT_TRUE(showing("leadingButton_viewIncidents"));
  EXPECT_EQ(item("leadingButton_viewIncidents")->property("tip").toString(), tour()->gtText(s("gt_view_incidents")));
  if (english) {
    EXPECT_EQ(text("tourTitle"), s("Report Incident"));
    EXPECT_EQ(item("leadingButton_viewIncidents")->property("tip").toString(), s("View reported incidents"));
  }

  // The list: nothing reported in this tour yet.
  ASSERT_TRUE(tap("leadingButton_viewIncidents"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentPanelList") && showing("reportedIncidentsEmpty"); }, 20000));
  EXPECT_FALSE(showing("incidentPanelForm"));
  EXPECT_EQ(text("tourTitle"), tour()->gtText(s("gt_reported_incidents")));
  ASSERT_TRUE(showing("leadingButton_reportIncident"));
  if (english) {
    EXPECT_EQ(text("tourTitle"), s("Reported Incidents"));
    EXPECT_EQ(item("leadingButton_reportIncident")->property("tip").toString(), s("Report Incident"));
  }

  // A report from the form: the panel stays on the form, and the list already holds it.
  ASSERT_TRUE(tap("leadingButton_reportIncident"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentPanelForm") && showing("submitIncidentButton"); }, 20000));
  ASSERT_TRUE(tap("severityTile_2"));
  item("incidentDescription")->setProperty("text", s("Gate left open"));
  review("gt_tour_panel_form");
  ASSERT_TRUE(tap("submitIncidentButton"));
  ASSERT_TRUE(waitUntil([this] { return tour()->reportedIncidentsList() &&
                                        tour()->reportedIncidentsList()->cards().size() == 1; }, 20000))
      << "the saved report did not reach the list";
  EXPECT_TRUE(tour()->incidentPanel()) << "the saved report closed the panel";
  EXPECT_FALSE(tour()->reportedIncidents());
  EXPECT_TRUE(showing("incidentPanelForm"));
  ASSERT_TRUE(tap("leadingButton_viewIncidents"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentCard"); }, 20000)) << "no card in the list";
  EXPECT_EQ(tour()->reportedIncidentsList()->cards().first().toMap().value(s("description")).toString(),
            s("Gate left open"));
  review("gt_tour_panel_list");

  // The scanner over the list: its own title, Scan QR marked, a back arrow.
  const auto openScanner = [this] {
    ASSERT_TRUE(tap("scanQrItem"));
    ASSERT_TRUE(waitUntil([this] { return showing("qrScanner") && showing("leadingButton_back"); }, 20000))
        << "the scanner did not open";
  };
  openScanner();
  EXPECT_EQ(text("tourTitle"), tour()->gtText(s("gt_scan_checkpoint")));
  if (english) {
    EXPECT_EQ(text("tourTitle"), s("Scan Checkpoint"));
  }
  EXPECT_TRUE(selected("scanQrItem"));
  EXPECT_FALSE(selected("checkpointsItem") || selected("incidentItem"));
  EXPECT_FALSE(showing("incidentPanel"));
  review("gt_tour_scanner_title");

  // Checkpoints closes the scanner only: the list comes back.
  ASSERT_TRUE(tap("checkpointsItem"));
  ASSERT_TRUE(waitUntil([this] { return !showing("qrScanner") && showing("incidentPanelList"); }, 20000))
      << "Checkpoints over the scanner lost the panel";
  EXPECT_EQ(text("tourTitle"), tour()->gtText(s("gt_reported_incidents")));
  EXPECT_TRUE(selected("incidentItem"));

  // The back arrow closes it the same way.
  openScanner();
  ASSERT_TRUE(tap("leadingButton_back"));
  ASSERT_TRUE(waitUntil([this] { return !showing("qrScanner") && showing("incidentPanelList"); }, 20000));

  // Quit closes the scanner before its dialog.
  openScanner();
  ASSERT_TRUE(tap("quitItem"));
  ASSERT_TRUE(waitUntil([this] { return tour()->dialog() == s("quit") && showing("quitDialogAction"); }, 20000));
  EXPECT_FALSE(tour()->qrScannerOpen()) << "the scanner stayed open under the dialog";
  tour()->closeDialog();

  // Back hides the panel and sets it to the form for the next opening.
  tour()->back();
  ASSERT_TRUE(waitUntil([this] { return showing("pointsList"); }, 20000));
  EXPECT_TRUE(showing("mapToggle"));
  ASSERT_TRUE(tap("incidentItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentPanelForm"); }, 20000));
}

// A keyboard-wedge reader that sends a checkpoint's code twice (or a guard who reads it again)
// while its options are open opens them once, and their Confirm records the scan once. Options of
// two different checkpoints of a tour without an order stack, and each closes on its own answer.
TEST_F(GuardTourScreensTest, ADoubleReadOpensTheOptionsOnceAndStackedOptionsClose) {
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  const QPointer<GuardTourViewOverrideState> host = tourHost(item("guardTourPage"));
  ASSERT_FALSE(host.isNull());
  int accepted = 0;
  auto subscription = host->bloc()->stream().listen([&accepted](const gt::GuardTourState& state) {
    if (std::holds_alternative<gt::CheckpointScanDataValidationSuccess>(state)) ++accepted;
  });
  startNightPatrol();
  const QStringList tourStack{s("GuardTourViewOverride"), s("GuardTourPointsView")};
  const QStringList optionsStack = tourStack + QStringList{s("GuardTourPointOptionsView")};

  type(s("CP01"));
  ASSERT_TRUE(waitUntil([this] { return showing("confirmScanButton"); }, 20000)) << "no options for CP01";
  type(s("CP01"));
  ASSERT_TRUE(waitUntil([&accepted] { return accepted == 2; }, 20000)) << "the second read was not taken";
  app_testing::processEvents();
  EXPECT_EQ(Navigator::instance().screenStack(), optionsStack);
  review("gt_options_after_double_read");
  ASSERT_TRUE(tap("confirmScanButton"));
  ASSERT_TRUE(waitUntil([this, &tourStack] { return Navigator::instance().screenStack() == tourStack && tour() &&
                                                    tour()->scannedCount() == 1; }, 20000))
      << Navigator::instance().screenStack().join(u',').toStdString();
  const QString uid = QString::number(LoginUserModel::current()->userId);
  EXPECT_EQ(tourRequests().filter(s("CHECKPOINT_SUBMIT")),
            QStringList{s("CHECKPOINT_SUBMIT ") + uid + s(" &checkpoint_id=1&guard_tour_sfid=") + instanceId()});

  // A tour without an order: two checkpoints' options stack.
  tour()->back();
  ASSERT_TRUE(waitUntil([this] { return tour()->dialog() == s("quit"); }, 20000));
  tour()->quitTour(s("Next round"));
  ASSERT_TRUE(waitUntil([this] { return !showing("guardTourPointsPage") && showing("tourRow_1"); }, 20000));
  DemoMode::instance().demoDatabase()->rawUpdate(s("UPDATE guard_tour_routes SET order_type = 0 WHERE id = 2"), {});
  ASSERT_TRUE(tap("tourRow_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("startTourButton"); }));
  ASSERT_TRUE(tap("startTourButton"));
  ASSERT_TRUE(waitUntil(
      [this] { return showing("guardTourPointsPage") && showing("unscannedRow_2") && !showing("startTourButton"); },
      20000));
  accepted = 0;
  type(s("CP05"));
  ASSERT_TRUE(waitUntil([this] { return showing("confirmScanButton"); }, 20000)) << "no options for CP05";
  type(s("CP06"));
  ASSERT_TRUE(waitUntil([&accepted] { return accepted == 2; }, 20000)) << "the second code was not taken";
  ASSERT_TRUE(waitUntil([&optionsStack] {
    return Navigator::instance().screenStack() == optionsStack + QStringList{s("GuardTourPointOptionsView")};
  }, 20000)) << Navigator::instance().screenStack().join(u',').toStdString();
  EXPECT_EQ(text("optionsCheckpointName"), s("Car park gate"));
  ASSERT_TRUE(tap("confirmScanButton"));
  ASSERT_TRUE(waitUntil([&optionsStack] { return Navigator::instance().screenStack() == optionsStack; }, 20000))
      << Navigator::instance().screenStack().join(u',').toStdString();
  ASSERT_TRUE(waitUntil([this] { return text("optionsCheckpointName") == s("North fence") &&
                                        showing("cancelScanButton") && item("cancelScanButton")->isEnabled(); }, 20000));
  ASSERT_TRUE(tap("cancelScanButton"));
  ASSERT_TRUE(waitUntil([&tourStack] { return Navigator::instance().screenStack() == tourStack; }, 20000))
      << "the options under the confirmed ones stayed: "
      << Navigator::instance().screenStack().join(u',').toStdString();
  ASSERT_TRUE(waitUntil([this] { return tour() && tour()->scannedCount() == 1 && tour()->unscannedCount() == 2; }, 20000));
}

// The search fields of the tour list and of the active tour offer their clear button while they
// hold text; the button empties the field and the search.
TEST_F(GuardTourScreensTest, TheSearchFieldsOfferTheirClearButtonWhileTheyHoldText) {
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  ASSERT_TRUE(waitUntil([this] { return showing("tourRow_1"); }, 20000)) << "no tours";
  const QPointer<GuardTourViewOverrideState> host = tourHost(item("guardTourPage"));
  ASSERT_FALSE(host.isNull());
  EXPECT_FALSE(showing("closeButton"));
  const auto typeInto = [this](const char* field, const QString& text) {
    QQuickItem* box = item(field);
    ASSERT_NE(box, nullptr) << field;
    QQuickItem* input = box->findChild<QQuickItem*>(s("searchField"));
    ASSERT_NE(input, nullptr);
    input->forceActiveFocus();
    keltrin::testing::typeKeys(*view_, text);
  };
  typeInto("tourSearch", s("PATROL"));
  ASSERT_TRUE(waitUntil([&host] { return host->tours().size() == 1; }, 20000)) << "the search found nothing";
  ASSERT_TRUE(showing("closeButton")) << "no clear button while the field holds text";
  review("gt_tour_search_clear");
  ASSERT_TRUE(tap("closeButton"));
  ASSERT_TRUE(waitUntil([&host] { return host->tours().size() == 2; }, 20000));
  EXPECT_TRUE(host->searchText().isEmpty());
  EXPECT_TRUE(item("tourSearch")->property("text").toString().isEmpty());
  EXPECT_FALSE(showing("closeButton"));

  startNightPatrol();
  ASSERT_TRUE(tap("unscannedHeaderSearch"));
  ASSERT_TRUE(waitUntil([this] { return showing("unscannedSearch"); }, 20000));
  EXPECT_FALSE(showing("closeButton"));
  typeInto("unscannedSearch", s("dock"));
  ASSERT_TRUE(waitUntil([this] { return tour()->unscannedRows().size() == 1; }, 20000));
  ASSERT_TRUE(showing("closeButton"));
  ASSERT_TRUE(tap("closeButton"));
  ASSERT_TRUE(waitUntil([this] { return tour()->unscannedRows().size() == 4; }, 20000));
  EXPECT_TRUE(tour()->unscannedQuery().isEmpty());
  EXPECT_FALSE(showing("closeButton"));
}

// What the lists say after a walked tour, as the schedule gives it: the reader never writes a
// route's next due time (the server does), so both routes still read Next Run: Never until one
// arrives; in checkpoint mode the walked checkpoints read their last scan and the due time their
// frequency gives, North fence (no frequency, never scanned) Next Scan: Never, and Car park gate
// (every four hours, never scanned) Last Scanned: Never with no due line.
TEST_F(GuardTourScreensTest, AfterATourTheListsSayWhatTheSchedulesGive) {
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  const QPointer<GuardTourViewOverrideState> host = tourHost(item("guardTourPage"));
  ASSERT_FALSE(host.isNull());
  startNightPatrol();
  scanAndConfirm("CP01", 1);
  scanAndConfirm("CP02", 2);
  scanAndConfirm("CP03", 3);
  scanAndConfirm("CP04", 4);
  ASSERT_TRUE(waitUntil([this] { return showing("finishItem"); }, 20000));
  ASSERT_TRUE(tap("finishItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("finishDialogAction"); }, 20000));
  ASSERT_TRUE(tap("finishDialogAction"));
  ASSERT_TRUE(waitUntil([this] { return !showing("guardTourPointsPage") && showing("tourRow_1"); }, 20000));
  const QString never = host->gtText(s("gt_never"));
  for (const QVariant& row : host->tours()) EXPECT_EQ(row.toMap().value(s("nextRun")).toString(), never);
  review("gt_tour_list_after_tour");

  // A due time from the server is shown in local time.
  const QDateTime due(QDate(2026, 3, 14), QTime(9, 30), QTimeZone::utc());
  DemoMode::instance().demoDatabase()->rawUpdate(s("UPDATE guard_tour_routes SET overdue_at = ? WHERE id = 2"),
                                                 {due.toString(s("yyyy-MM-dd HH:mm:ss"))});
  host->loadTours();
  // Sorted after the route without a due time, as "hh:mm AM MM/dd/yy" in local time.
  const QDateTime shown = due.toLocalTime();
  const QString local = QStringLiteral("%1:%2 %3 %4")
                            .arg((shown.time().hour() + 11) % 12 + 1, 2, 10, QLatin1Char('0'))
                            .arg(shown.time().minute(), 2, 10, QLatin1Char('0'))
                            .arg(shown.time().hour() < 12 ? s("AM") : s("PM"), shown.date().toString(s("MM/dd/yy")));
  QStringList nextRuns;
  EXPECT_TRUE(waitUntil([&host, &nextRuns, &never, &local] {
    nextRuns.clear();
    for (const QVariant& row : host->tours()) nextRuns << row.toMap().value(s("nextRun")).toString();
    return nextRuns == QStringList{never, local};
  }, 20000)) << nextRuns.join(u',').toStdString();

  ASSERT_NE(Navigator::instance().resetTo(s("/mode/checkpoint")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return checkpointList() && checkpointList()->checkpoints().size() == 6; }, 20000))
      << "no checkpoints";
  struct Case {
    const char* name;
    const char* firstLine;
    QRegularExpression secondLine;
  };
  const Case cases[] = {
      {"Lobby desk", "Last Scanned: just now", QRegularExpression(s("^Due: in (1|2)h$"))},
      {"Loading dock", "Last Scanned: just now", QRegularExpression(s("^Due: in (29|30)m$"))},
      {"Server room door", "Last Scanned: just now", QRegularExpression(s("^Due: in (59m|1h)$"))},
      {"Roof access", "Last Scanned: just now", QRegularExpression(s("^Due: in (23|24)h$"))},
      {"North fence", "Next Scan: Never", QRegularExpression(s("^$"))},
      {"Car park gate", "Last Scanned: Never", QRegularExpression(s("^$"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVariantMap row;
    for (const QVariant& entry : checkpointList()->checkpoints()) {
      if (entry.toMap().value(s("title")).toString() == s(c.name)) row = entry.toMap();
    }
    ASSERT_FALSE(row.isEmpty());
    if (qEnvironmentVariableIsEmpty("KELTRIN_REVIEW_LANGUAGE")) {
      EXPECT_EQ(row.value(s("firstLine")).toString(), s(c.firstLine));
      EXPECT_TRUE(c.secondLine.match(row.value(s("secondLine")).toString()).hasMatch())
          << row.value(s("secondLine")).toString().toStdString();
    }
  }
  review("gt_checkpoint_mode_after_tour");
}

}  // namespace
}  // namespace ktr

namespace ktr {
namespace {

constexpr char kCredential[] = "guard-credential";
// The simulator's first person is a supervisor, whose role may log in to readers.
constexpr char kSupervisorBadge[] = "100007";

// The same walk on a reader set up against the simulated server, whose guard profile and tour
// tables arrive by the table synchronisation; the requests go to the real activity queue.
class GuardTourSimulatorTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    // The login page again: the state tests of this binary stand stubs in for pages.
    registerLoginScreens();
    LoginUserModel::current().reset();
    // The points cache lives as long as the process: no tour of an earlier test is restored.
    GuardTourPointsViewState::invalidatePointsCache();
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    options.deviceCredential = s(kCredential);
    ASSERT_TRUE(sim_.start(options));
    keltrin::sim::ListsEndpoint::Config lists;
    lists.people = 12;
    lists.pictures = keltrin::sim::ListsEndpoint::Pictures::none;
    lists.profile = keltrin::sim::ListsEndpoint::Profile::guardTour;
    lists.readerStream = false;
    lists_ = std::make_unique<keltrin::sim::ListsEndpoint>(sim_, lists);
    setUpReader(s("GUARD_TOUR"));
    app_testing::run(ServerDetails::instance().setServerData(s("1.0"), s("guid-guard"), s("127.0.0.1"), sim_.port(),
                                                             s("http"), false));
    app_testing::run(ServerDetails::instance().setServerDeviceId(1));
    app_testing::run(ServerDetails::instance().setDeviceCredential(s(kCredential)));
  }
  void TearDown() override {
    waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000);
    LoginUserModel::current().reset();
    // The points cache lives as long as the process: no tour of an earlier test is restored.
    GuardTourPointsViewState::invalidatePointsCache();
    // The uploads the tour's requests started end before their server goes: a pass cut off
    // mid-request by the process's end is never finished.
    app_testing::run(PostDataToServer::instance().postNow());
    lists_.reset();
    sim_.stop();
    ProgramWindowTest::TearDown();
  }
  void scanAndConfirm(const char* code) {
    type(s(code));
    ASSERT_TRUE(waitUntil([this] { return showing("confirmScanButton"); }, 20000)) << "no options for " << code;
    ASSERT_TRUE(tap("confirmScanButton"));
    ASSERT_TRUE(waitUntil([this] { return !showing("pointOptionsPage"); }, 20000)) << code << " was not confirmed";
  }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
};

TEST_F(GuardTourSimulatorTest, TheSynchronisedRouteIsWalkedAndQueued) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("loginBanner"); }, 20000)) << "no login over the tour list";
  app_testing::run(SyncManager::instance().callAllListsUpdate(true));
  ASSERT_TRUE(waitUntil([this] {
    return !SyncCoordinator::instance().syncInProgress() && !select(s("SELECT id FROM guard_tour_routes")).isEmpty();
  }, 20000)) << "no synchronisation";
  ASSERT_TRUE(waitUntil([this] { return showing("loginBanner"); }, 20000)) << "no login after the synchronisation";

  type(s(kSupervisorBadge));
  ASSERT_TRUE(waitUntil([this] { return showing("tourRow_0"); }, 20000)) << "no tour list after the login";
  EXPECT_EQ(text("tourName"), s("Lab round"));
  // The server connection indicator: in the mode's bar, and in the active tour's.
  EXPECT_TRUE(showing("connectionStatusWidget"));
  ASSERT_TRUE(tap("tourRow_0"));
  ASSERT_TRUE(waitUntil([this] { return showing("startTourButton"); }));
  ASSERT_TRUE(tap("startTourButton"));
  // The question has gone once it has faded out: until then it takes no checkpoint's code.
  ASSERT_TRUE(waitUntil([this] { return showing("unscannedRow_2") && !showing("startTourButton"); }, 20000))
      << "no points";
  ASSERT_TRUE(waitUntil([this] { return showing("tourConnectionStatus") && showing("connectionStatusWidget"); }, 20000))
      << "no connection indicator in the active tour's bar";
  const QString sfid = PreferenceHelper::instance().getString(s("instance_id"));

  scanAndConfirm("SIM01");
  scanAndConfirm("SIM02");
  scanAndConfirm("SIM03");
  ASSERT_TRUE(waitUntil([this] { return showing("finishItem"); }, 20000));
  ASSERT_TRUE(tap("finishItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("finishDialogAction"); }));
  ASSERT_TRUE(tap("finishDialogAction"));
  ASSERT_TRUE(waitUntil([this] { return !showing("guardTourPointsPage") && showing("tourRow_0"); }, 20000));

  QStringList requests;
  for (const DbRow& row : select(s("SELECT request, user_id, message_content FROM activity_log WHERE request LIKE "
                                   "'GUARDTOUR%' OR request = 'CHECKPOINT_SUBMIT' ORDER BY id"))) {
    requests << row.value(s("request")).toString() + u' ' + row.value(s("user_id")).toString() + u' ' +
                    row.value(s("message_content")).toString();
  }
  EXPECT_EQ(requests, (QStringList{s("GUARDTOUR_START 1 &guard_tour_route_id=1&guard_tour_sfid=") + sfid,
                                   s("CHECKPOINT_SUBMIT 1 &checkpoint_id=1&guard_tour_sfid=") + sfid,
                                   s("CHECKPOINT_SUBMIT 1 &checkpoint_id=2&guard_tour_sfid=") + sfid,
                                   s("CHECKPOINT_SUBMIT 1 &checkpoint_id=3&guard_tour_sfid=") + sfid,
                                   s("GUARDTOUR_FINISH -1 &guard_tour_route_id=1&guard_tour_sfid=") + sfid +
                                       s("&notes=")}));
  EXPECT_EQ(select(s("SELECT overdue_at FROM checkpoints WHERE id = 2")).first().value(s("overdue_at")).toString().size(),
            19) << "the store room's due time did not move on";

  // Checkpoint mode's own QR button leaves the indicator in its bar.
  ASSERT_NE(Navigator::instance().resetTo(s("/mode/checkpoint")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("checkpointPage") && showing("checkpointHeader"); }, 20000));
  ASSERT_TRUE(waitUntil([this] { return showing("connectionStatusWidget"); }, 20000))
      << "no connection indicator in checkpoint mode's bar";
}

// What ffprobe says of a media file: its container, its first stream's codec and its duration.
struct Probe {
  QString container;
  QString codec;
  double seconds = 0;
};
Probe probe(const QString& path) {
  QProcess ffprobe;
  ffprobe.start(s("ffprobe"), {s("-v"), s("error"), s("-show_entries"), s("format=format_name,duration:stream=codec_name"),
                               s("-of"), s("json"), path});
  if (!ffprobe.waitForFinished(30000)) return {};
  const QJsonObject answer = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
  const QJsonObject format = answer.value(s("format")).toObject();
  return {format.value(s("format_name")).toString(),
          answer.value(s("streams")).toArray().first().toObject().value(s("codec_name")).toString(),
          format.value(s("duration")).toString().toDouble()};
}

// At a checkpoint of a running tour the guard reports an incident: a severity, a description, a
// picture picked in the file dialog and a voice note recorded through the sound server (its tone
// source stands for the microphone) and played back. The incident is stored with the checkpoint
// and tour, the outbox holds the JPEG made of the picture and the recording, and the files the
// report made are gone once the outbox has its copies.
//
// Qt Multimedia takes the process's sound server once, when it first looks for devices: the case
// runs in a process of its own, whose sound server is the test's from the start.
TEST_F(GuardTourScreensTest, AnIncidentIsReportedAtACheckpointWithAPictureAndAVoiceNote) {
  if (!qEnvironmentVariableIsSet("KELTRIN_TEST_OWN_SOUND_SERVER")) {
    auto environment = QProcessEnvironment::systemEnvironment();
    runInChildProcess("KELTRIN_TEST_OWN_SOUND_SERVER", environment);
    return;
  }
  host::test_support::SoundServer sound;
  ASSERT_TRUE(sound.failure().isEmpty()) << sound.failure().toStdString();
  // The next case of this process finds the services as they were, also after a failure.
  struct Restore {
    ~Restore() {
      PlatformPlugins::replace<vane::AudioRecorder>(nullptr);
      gt::media_outbox_folder::setDocumentsFolder(QString());
    }
  } restore;
  PlatformPlugins::replace<vane::AudioRecorder>(std::make_shared<host::DesktopAudioRecorder>());
  gt::media_outbox_folder::setDocumentsFolder(folder_.filePath(s("documents")));
  const QString picture = folder_.filePath(s("door.png"));
  {
    QImage door(800, 600, QImage::Format_RGB32);
    door.fill(QColor(0x8D, 0x6E, 0x63));
    ASSERT_TRUE(door.save(picture, "PNG"));
  }

  openLoggedIn("/mode/guard_tour", "guardTourPage");
  startNightPatrol();
  type(s("CP01"));
  ASSERT_TRUE(waitUntil([this] { return showing("reportIncidentButton"); }, 20000)) << "no options for CP01";
  ASSERT_TRUE(tap("reportIncidentButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("optionsIncidentForm") && showing("submitIncidentButton"); }, 20000));
  auto* options = item("pointOptionsPage")->property("pageState").value<GuardTourPointOptionsState*>();
  ASSERT_NE(options, nullptr);
  gt::IncidentDetailsPageState* form = options->incidentFormState();
  ASSERT_NE(form, nullptr);
  const QString uid = QString::number(LoginUserModel::current()->userId);
  const bool english = qEnvironmentVariableIsEmpty("KELTRIN_REVIEW_LANGUAGE");
  if (english) {
    EXPECT_EQ(text("reporterLine").section(u':', 0, 0), s("Reported by"));
  }
  review("gt_incident_form_empty");

  // Nothing is sent without a severity.
  ASSERT_TRUE(tap("submitIncidentButton"));
  app_testing::processEvents();
  EXPECT_TRUE(showing("severityError"));
  EXPECT_TRUE(showing("descriptionError"));

  ASSERT_TRUE(tap("severityTile_3"));
  item("incidentDescription")->setProperty("text", s("Back door forced open"));
  EXPECT_EQ(form->description(), s("Back door forced open"));
  EXPECT_FALSE(showing("severityError"));

  // The gallery: the kit's file picker, answered as the guard would.
  ASSERT_TRUE(tap("galleryButton"));
  QObject* dialog = nullptr;
  ASSERT_TRUE(waitUntil([this, &dialog] {
    for (QObject* found : view_->rootObject()->findChildren<QObject*>()) {
      if (found->objectName().startsWith(s("pickDialog"))) dialog = found;
    }
    return dialog != nullptr;
  }, 20000)) << "no file picker";
  // The guard opens the picture's folder and ticks it in the picker's own list.
  dialog->setProperty("currentFolder", QUrl::fromLocalFile(QFileInfo(picture).absolutePath()));
  const QString row = s("filePickerEntry_") + QFileInfo(picture).fileName();
  ASSERT_TRUE(waitUntil([this, &row] {
    if (QQuickItem* list = item("filePickerList")) QMetaObject::invokeMethod(list, "forceLayout");
    return showing(row.toLatin1().constData());
  }, 20000)) << "the picker does not list the picture";
  ASSERT_TRUE(tap(row.toLatin1().constData()));
  ASSERT_TRUE(tap("filePickerOpen"));
  ASSERT_TRUE(waitUntil([form] { return form->attachments().size() == 1; }, 20000)) << "the picture was not added";
  ASSERT_TRUE(waitUntil([this] { return showing("attachmentRow_0"); }, 20000));

  // Cut again to 16:9 on the crop page: the cut is what the report will carry.
  ASSERT_TRUE(tap("cropAttachment_0"));
  ASSERT_TRUE(waitUntil([this] { return showing("cropPreset_4") && showing("cropAcceptButton"); }, 20000))
      << "no crop page";
  EXPECT_EQ(text("cropPreset_4"), s("16:9"));
  if (english) {
    EXPECT_EQ(text("cropTitle"), s("Crop Photo"));
  }
  review("gt_incident_crop");
  ASSERT_TRUE(tap("cropPreset_4"));
  app_testing::processEvents();
  ASSERT_TRUE(tap("cropAcceptButton"));
  ASSERT_TRUE(waitUntil([form] { return QImageReader(form->attachments()[0].localPath).size() == QSize(800, 450); }, 20000))
      << "the cut did not replace the photo";
  EXPECT_EQ(QDir(gt::media_capture_folder::path()).entryList({s("crop_input_*")}, QDir::Files), QStringList());

  // A voice note of two seconds of the tone, and its playback.
  QElapsedTimer wall;
  wall.start();
  ASSERT_TRUE(tap("voiceNoteButton"));
  ASSERT_TRUE(waitUntil([form] { return form->recording(); }, 20000)) << "the recording did not start";
  EXPECT_TRUE(showing("recordingBanner"));
  EXPECT_FALSE(showing("noAttachments"));
  if (!qEnvironmentVariableIsEmpty("KELTRIN_REVIEW_SHOTS")) {
    ASSERT_TRUE(waitUntil([form] { return form->elapsedMs() >= 1000; }, 20000));
    review("gt_incident_form_recording");
  }
  ASSERT_TRUE(waitUntil([form] { return form->elapsedMs() >= 2000; }, 20000));
  ASSERT_TRUE(tap("voiceNoteButton"));
  ASSERT_TRUE(waitUntil([form] { return !form->recording() && form->voiceNotes().size() == 1; }, 20000))
      << "no voice note";
  const double recordingSeconds = wall.elapsed() / 1000.0;
  const QString notePath = form->voiceNotes()[0].path;
  const Probe recorded = probe(notePath);
  // scripts/install-deps.sh installs GStreamer's AAC encoder, so the note is AAC as the
  // incident's server expects; an MP3 here means the encoder went missing.
  EXPECT_EQ(recorded.codec, s("aac"));
  EXPECT_TRUE(recorded.container.contains(s("m4a"))) << recorded.container.toStdString();
  // About the two seconds counted: never less, and never more than the recorder ran.
  EXPECT_GT(recorded.seconds, 1.5);
  EXPECT_LE(recorded.seconds, recordingSeconds + 0.2);
  ASSERT_TRUE(tap("playVoiceNote_0"));
  ASSERT_TRUE(waitUntil([form] { return !form->playingNoteId().isEmpty() && form->notePositionMs() > 0; }, 20000))
      << "the note did not play";
  EXPECT_GT(form->noteLengthMs(), 1500);
  ASSERT_TRUE(waitUntil([form] { return form->playingNoteId().isEmpty(); }, 20000)) << "the note did not end";
  EXPECT_EQ(form->notePositionMs(), form->noteLengthMs());
  review("gt_incident_form_filled");

  ASSERT_TRUE(tap("submitIncidentButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentReportedNotice") && !showing("optionsIncidentForm"); }, 20000))
      << "the report did not go";
  EXPECT_TRUE(form->description().isEmpty()) << "the form starts empty for the next report";

  const QList<DbRow> incidents = DemoMode::instance().demoDatabase()->rawQuery(
      s("SELECT sfid, guard_tour_id, checkpoint_id, description, type, severity, status, requested_by FROM incidents"));
  ASSERT_EQ(incidents.size(), 1);
  const DbRow& incident = incidents[0];
  EXPECT_EQ(incident.value(s("guard_tour_id")).toLongLong(), 1);
  EXPECT_EQ(incident.value(s("checkpoint_id")).toLongLong(), 1);
  EXPECT_EQ(incident.value(s("description")).toString(), s("Back door forced open"));
  EXPECT_EQ(incident.value(s("type")).toInt(), 9);
  EXPECT_EQ(incident.value(s("severity")).toInt(), 3);
  EXPECT_EQ(incident.value(s("status")).toInt(), 1);
  EXPECT_EQ(incident.value(s("requested_by")).toString(), uid);

  QList<DbRow> media;
  // The outbox's table comes with its first row.
  ASSERT_TRUE(waitUntil([&media] {
    try {
      media = DemoMode::instance().demoDatabase()->rawQuery(
          s("SELECT incident_sfid, mime_type, media_type, original_file_name, local_path FROM incident_media_outbox "
            "ORDER BY id"));
    } catch (const std::exception&) {
      return false;
    }
    return media.size() == 2;
  }, 20000)) << "the outbox holds " << media.size() << " rows";
  EXPECT_EQ(media[0].value(s("incident_sfid")).toLongLong(), incident.value(s("sfid")).toLongLong());
  EXPECT_EQ(media[0].value(s("mime_type")).toString(), s("image/jpeg"));
  EXPECT_TRUE(media[0].value(s("original_file_name")).toString().startsWith(s("incident_photo_")));
  const QString photoCopy = media[0].value(s("local_path")).toString();
  EXPECT_EQ(QImageReader(photoCopy).format(), QByteArray("jpeg")) << "the picture went as the JPEG made of it";
  EXPECT_EQ(QImageReader(photoCopy).size(), QSize(800, 450)) << "the outbox holds the cut";
  EXPECT_EQ(media[1].value(s("mime_type")).toString(), s("audio/m4a"));
  EXPECT_EQ(media[1].value(s("media_type")).toString(), s("audio"));
  EXPECT_EQ(probe(media[1].value(s("local_path")).toString()).codec, recorded.codec);
  // What the report made is gone once copied; the guard's own picture stays.
  ASSERT_TRUE(waitUntil([&notePath] { return !QFileInfo::exists(notePath); }, 20000)) << "the recording stayed";
  EXPECT_EQ(QDir(gt::media_capture_folder::path()).entryList(QDir::Files), QStringList());
  EXPECT_TRUE(QFileInfo::exists(picture));

  // The confirmation carries the checkpoint.
  ASSERT_TRUE(tap("confirmScanButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("guardTourPointsPage") && tour() && tour()->scannedCount() == 1; },
                        20000));

  // The tour's Incident tab holds a form of its own, with the tour's own reporter.
  ASSERT_TRUE(tap("incidentItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentPanel") && showing("submitIncidentButton"); }, 20000));
  ASSERT_NE(tour()->incidentFormState(), nullptr);
  EXPECT_NE(tour()->incidentFormState(), form);
  EXPECT_TRUE(showing("noAttachments"));
  review("gt_incident_tab");
}

// A reader without a sound output (no sound server, no sound card) with the host's own player:
// the login's sound fails at once, and neither the tour's start nor its first checkpoint opens
// anything of the sound system, which Qt Multimedia would log as the server's refusal and which
// a loaded machine is slow to give up on, so the checkpoint's read comes straight after the
// tour's start and is taken.
//
// Qt Multimedia takes the process's sound server once: the case runs in a process of its own,
// whose sound server is nowhere and whose sound cards' sinks are ranked out of reach.
TEST_F(GuardTourScreensTest, WithoutASoundOutputATourAndItsFirstCheckpointNeverLookForOne) {
  if (!qEnvironmentVariableIsSet("KELTRIN_TEST_NO_SOUND_OUTPUT")) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(s("PULSE_SERVER"), s("unix:/nonexistent/keltrin-sound-server"));
    environment.insert(s("GST_PLUGIN_FEATURE_RANK"), s("alsasink:NONE,openalsink:NONE,jackaudiosink:NONE,oss4sink:NONE,"
                                                       "osssink:NONE,pipewiresink:NONE,sdlaudiosink:NONE"));
    runInChildProcess("KELTRIN_TEST_NO_SOUND_OUTPUT", environment);
    return;
  }
  const keltrin::testing::WarningCapture mediaWarnings("qt.multimedia");
  PlatformPlugins::replace<vane::AudioPlayer>(std::make_shared<host::DesktopAudioPlayer>());
  MediaPlayer::instance().reset();
  const QStringList& toasts = watchToasts();

  openLoggedIn("/mode/guard_tour", "guardTourPage");
  startNightPatrol();
  type(s("CP01"));
  ASSERT_TRUE(waitUntil([this] { return showing("reportIncidentButton"); }, 20000))
      << "the checkpoint's read was not taken: " << toasts.join(u'|').toStdString();
  ASSERT_TRUE(tap("reportIncidentButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("optionsIncidentForm") && showing("submitIncidentButton"); }, 20000));
  auto* options = item("pointOptionsPage")->property("pageState").value<GuardTourPointOptionsState*>();
  ASSERT_NE(options, nullptr);
  gt::IncidentDetailsPageState* form = options->incidentFormState();
  ASSERT_NE(form, nullptr);

  // A sound file picked into the report is a voice note, which the form cannot play here: it says
  // so at once.
  const QString note = folder_.filePath(s("note.m4a"));
  ASSERT_EQ(QProcess::execute(s("ffmpeg"), {s("-hide_banner"), s("-loglevel"), s("error"), s("-y"), s("-f"), s("lavfi"),
                                            s("-i"), s("sine=frequency=440:duration=1"), s("-c:a"), s("aac"), note}),
            0);
  app_testing::run(form->addGalleryFiles({note}));
  ASSERT_EQ(form->voiceNotes().size(), 1);
  const qsizetype toastsBefore = toasts.size();
  app_testing::run(form->togglePlaybackTask(form->voiceNotes()[0].id));
  EXPECT_TRUE(form->playingNoteId().isEmpty());
  EXPECT_EQ(toasts.mid(toastsBefore).join(u'|').toStdString(),
            gt::GuardTourStrings::get(s("en"), s("gt_unable_play_voice")).toStdString());
  form->removeVoiceNote(form->voiceNotes()[0].id);

  ASSERT_TRUE(tap("optionsBack"));
  ASSERT_TRUE(waitUntil([this] { return showing("confirmScanButton"); }, 20000));
  ASSERT_TRUE(tap("confirmScanButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("guardTourPointsPage") && tour() && tour()->scannedCount() == 1; },
                        20000));
  app_testing::processEvents();
  EXPECT_EQ(mediaWarnings.text().toStdString(), "");
}

// A picked file that is no picture (here an empty one) is attached and shows the placeholder; the
// screen never tries to decode it, so nothing reaches the error reports. A real photo beside it
// shows its thumbnail.
TEST_F(GuardTourScreensTest, AnAttachedFileThatIsNoPictureShowsThePlaceholderAndReportsNothing) {
  gt::media_outbox_folder::setDocumentsFolder(folder_.filePath(s("documents")));
  struct Restore {
    ~Restore() { gt::media_outbox_folder::setDocumentsFolder(QString()); }
  } restore;
  const QString empty = folder_.filePath(s("empty.jpg"));
  ASSERT_TRUE(QFile(empty).open(QIODevice::WriteOnly));
  const QString door = folder_.filePath(s("door.png"));
  {
    QImage picture(200, 150, QImage::Format_RGB32);
    picture.fill(QColor(0x8D, 0x6E, 0x63));
    ASSERT_TRUE(picture.save(door, "PNG"));
  }
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  startNightPatrol();
  ASSERT_TRUE(tap("incidentItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentPanel") && showing("submitIncidentButton"); }, 20000));
  gt::IncidentDetailsPageState* form = tour()->incidentFormState();
  ASSERT_NE(form, nullptr);
  const qsizetype reportsBefore = ErrorReportingService::instance().recentReports().size();

  app_testing::run(form->addGalleryFiles({empty, door}));
  ASSERT_EQ(form->attachments().size(), 2);
  ASSERT_TRUE(waitUntil([this] { return showing("attachmentRow_0") && showing("attachmentRow_1"); }, 20000));
  // Ready (1) or Error (3): the photo's thumbnail has been decoded before anything is judged.
  ASSERT_TRUE(waitUntil([this] {
    QQuickItem* thumbnail = item("attachmentThumbnail_1");
    return thumbnail && thumbnail->property("status").toInt() != 2;
  }, 20000));
  keltrin::testing::spinFor(300);
  review("gt_incident_form_broken_picture", 0);

  EXPECT_TRUE(showing("attachmentPlaceholder_0"));
  if (QQuickItem* thumbnail = item("attachmentThumbnail_0")) {
    EXPECT_EQ(thumbnail->property("status").toInt(), 0) << "the empty file was given to the picture to decode";
  }
  ASSERT_TRUE(showing("attachmentThumbnail_1"));
  EXPECT_EQ(item("attachmentThumbnail_1")->property("status").toInt(), 1) << "the photo's thumbnail is shown";
  EXPECT_FALSE(showing("attachmentPlaceholder_1"));
  QStringList reported;
  for (const ErrorReport& report : ErrorReportingService::instance().recentReports().mid(reportsBefore)) {
    reported << report.context + s(": ") + report.message;
  }
  EXPECT_EQ(reported.join(u'\n').toStdString(), "");
}

// A report that the store refuses the same way twice shows its message each time and gives the
// button back: every tap reaches the store and no spinner is left turning.
TEST_F(GuardTourScreensTest, AReportRefusedAgainShowsItsMessageAgain) {
  const QStringList& toasts = watchToasts();
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  startNightPatrol();
  ASSERT_TRUE(tap("incidentItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentPanel") && showing("submitIncidentButton"); }, 20000));
  gt::IncidentDetailsPageState* form = tour()->incidentFormState();
  ASSERT_NE(form, nullptr);
  // The store refuses every incident, the same way each time.
  DemoMode::instance().demoDatabase()->rawQuery(
      s("CREATE TRIGGER refuse_incidents BEFORE INSERT ON incidents BEGIN SELECT RAISE(ABORT, 'the disk is full'); END"));
  ASSERT_TRUE(tap("severityTile_2"));
  item("incidentDescription")->setProperty("text", s("Fence cut near gate 3"));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(tap("submitIncidentButton"));
    if (attempt == 1 && form->submitting()) review("gt_incident_form_submitting", 0);
    ASSERT_TRUE(waitUntil([&toasts, form, attempt] { return toasts.size() == attempt && !form->submitting(); }, 20000))
        << "attempt " << attempt << ": " << toasts.size() << " messages, still submitting " << form->submitting();
    EXPECT_TRUE(toasts.last().startsWith(s("Incident report failed: "))) << toasts.last().toStdString();
    EXPECT_TRUE(toasts.last().contains(s("the disk is full"))) << toasts.last().toStdString();
    if (attempt == 2) review("gt_incident_form_refused_again", 300);
  }
  EXPECT_EQ(form->description(), s("Fence cut near gate 3"));
  EXPECT_TRUE(DemoMode::instance().demoDatabase()->rawQuery(s("SELECT id FROM incidents")).isEmpty());
}

// A photo of the photo capture screen, over the fake camera the program offers when
// KELTRIN_FAKE_CAMERA names a picture, is cut on the crop page before it is added, and the cut, as
// a JPEG, is what the outbox copies; the camera's own picture does not stay behind.
TEST_F(GuardTourScreensTest, APhotoOfTheCaptureScreenIsCutAndTheCutIsQueued) {
  gt::media_outbox_folder::setDocumentsFolder(folder_.filePath(s("documents")));
  const QString scene = folder_.filePath(s("scene.png"));
  {
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(0x45, 0x5A, 0x64));
    ASSERT_TRUE(picture.save(scene, "PNG"));
  }
  qputenv("KELTRIN_FAKE_CAMERA", scene.toLocal8Bit());
  // The next case of this process finds the camera as it was, also after a failure.
  struct Restore {
    std::shared_ptr<CameraFacility> camera = CameraFacilities::current();
    ~Restore() {
      qunsetenv("KELTRIN_FAKE_CAMERA");
      CameraFacilities::set(camera);
      gt::media_outbox_folder::setDocumentsFolder(QString());
    }
  } restore;
  // The capture folder's files, as one line that a failure prints readably.
  const auto captured = [] {
    return QDir(gt::media_capture_folder::path()).entryList(QDir::Files).join(u' ').toStdString();
  };

  openLoggedIn("/mode/guard_tour", "guardTourPage");
  startNightPatrol();
  type(s("CP01"));
  ASSERT_TRUE(waitUntil([this] { return showing("reportIncidentButton"); }, 20000)) << "no options for CP01";
  ASSERT_TRUE(tap("reportIncidentButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("photoButton"); }, 20000));
  auto* options = item("pointOptionsPage")->property("pageState").value<GuardTourPointOptionsState*>();
  gt::IncidentDetailsPageState* form = options->incidentFormState();

  ASSERT_TRUE(tap("photoButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("photoCapturePage") && showing("shutterButton") &&
                                        item("cameraPreview")->property("hasFrame").toBool(); }, 20000))
      << "the capture screen did not show the camera: " << text("cameraErrorText").toStdString();
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/incident/photo_capture"));
  ASSERT_TRUE(tap("shutterButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("cropPreset_1") && showing("cropAcceptButton"); }, 20000))
      << "the photo was not offered for cutting";
  EXPECT_NE(Navigator::instance().currentRoute(), s("/incident/photo_capture")) << "the capture screen stayed";
  EXPECT_TRUE(showing("optionsIncidentForm")) << "the crop page opens over the form";
  const QStringList shots = QDir(gt::media_capture_folder::path()).entryList({s("photo_*.jpg")}, QDir::Files);
  ASSERT_EQ(shots.size(), 1) << "the camera's picture is not in the capture folder";
  const QString taken = QDir(gt::media_capture_folder::path()).filePath(shots[0]);
  EXPECT_EQ(QImageReader(taken).size(), QSize(640, 480)) << "not the fake camera's picture";
  ASSERT_TRUE(tap("cropPreset_1"));
  app_testing::processEvents();
  ASSERT_TRUE(tap("cropAcceptButton"));
  ASSERT_TRUE(waitUntil([form] { return form->attachments().size() == 1; }, 20000)) << "the cut was not added";
  ASSERT_TRUE(waitUntil([this] { return showing("attachmentRow_0"); }, 20000)) << "the form does not show the photo";
  const QString kept = form->attachments()[0].localPath;
  EXPECT_EQ(QImageReader(kept).size(), QSize(480, 480));
  EXPECT_FALSE(QFileInfo::exists(taken)) << "the uncut picture stayed";
  // Only the form's own copy is left of the shot and its cut.
  EXPECT_EQ(captured(), QFileInfo(kept).fileName().toStdString());

  ASSERT_TRUE(tap("severityTile_2"));
  item("incidentDescription")->setProperty("text", s("Camera covered"));
  ASSERT_TRUE(tap("submitIncidentButton"));
  QList<DbRow> media;
  // The outbox's table comes with its first row.
  ASSERT_TRUE(waitUntil([&media] {
    try {
      media = DemoMode::instance().demoDatabase()->rawQuery(
          s("SELECT mime_type, local_path FROM incident_media_outbox ORDER BY id"));
    } catch (const std::exception&) {
      return false;
    }
    return media.size() == 1;
  }, 20000)) << "nothing was queued";
  EXPECT_EQ(media[0].value(s("mime_type")).toString(), s("image/jpeg"));
  const QString copy = media[0].value(s("local_path")).toString();
  EXPECT_EQ(QImageReader(copy).format(), QByteArray("jpeg"));
  EXPECT_EQ(QImageReader(copy).size(), QSize(480, 480)) << "the outbox holds the cut";
  ASSERT_TRUE(waitUntil([&kept] { return !QFileInfo::exists(kept); }, 20000)) << "the form's file stayed";
  EXPECT_EQ(captured(), "") << "the capture folder kept files of the report";
}

// What a camera stand-in sees for the incident screens' photos and videos: a scene picture that the
// program's fake camera shows (KELTRIN_FAKE_CAMERA), for the life of the returned guard, which
// also puts back the camera and the outbox folder of the next case.
struct FakeIncidentCamera {
  explicit FakeIncidentCamera(const QString& folder) {
    gt::media_outbox_folder::setDocumentsFolder(QDir(folder).filePath(s("documents")));
    const QString scene = QDir(folder).filePath(s("scene.png"));
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(0x45, 0x5A, 0x64));
    picture.save(scene, "PNG");
    qputenv("KELTRIN_FAKE_CAMERA", scene.toLocal8Bit());
  }
  ~FakeIncidentCamera() {
    qunsetenv("KELTRIN_FAKE_CAMERA");
    CameraFacilities::set(camera);
    gt::media_outbox_folder::setDocumentsFolder(QString());
  }
  std::shared_ptr<CameraFacility> camera = CameraFacilities::current();
};

// Rows of a table of the demo database, or none while the table does not exist yet.
QList<DbRow> demoRows(const QString& sql) {
  try {
    return DemoMode::instance().demoDatabase()->rawQuery(sql);
  } catch (const std::exception&) {
    return {};
  }
}

// A report that the store refuses once leaves nothing of itself queued and keeps its photo's file,
// so the next attempt sends the incident with its photo: the outbox then holds that photo once,
// under the incident that was sent.
TEST_F(GuardTourScreensTest, AReportRefusedOnceIsSentWholeOnTheNextAttempt) {
  const FakeIncidentCamera fake(folder_.path());
  const QStringList& toasts = watchToasts();
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  startNightPatrol();
  ASSERT_TRUE(tap("incidentItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentPanelForm") && showing("photoButton"); }, 20000));
  gt::IncidentDetailsPageState* form = tour()->incidentFormState();
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(tap("photoButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("shutterButton") && item("cameraPreview")->property("hasFrame").toBool(); },
                        20000))
      << "the capture screen did not show the camera";
  ASSERT_TRUE(tap("shutterButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("cropAcceptButton"); }, 20000)) << "no crop page";
  ASSERT_TRUE(tap("cropAcceptButton"));
  ASSERT_TRUE(waitUntil([form] { return form->attachments().size() == 1; }, 20000)) << "the photo was not added";
  const QString photo = form->attachments()[0].localPath;
  const QString photoName = form->attachments()[0].fileName;
  ASSERT_TRUE(gt::media_capture_folder::contains(photo)) << photo.toStdString();
  ASSERT_TRUE(tap("severityTile_3"));
  item("incidentDescription")->setProperty("text", s("Window smashed at the loading dock"));

  // The store refuses the report's request.
  DemoMode::instance().demoDatabase()->rawQuery(
      s("CREATE TRIGGER refuse_reports BEFORE INSERT ON activity_log WHEN NEW.request = 'CREATE_INCIDENT' "
        "BEGIN SELECT RAISE(ABORT, 'the queue is full'); END"));
  ASSERT_TRUE(tap("submitIncidentButton"));
  ASSERT_TRUE(waitUntil([&toasts, form] { return !toasts.isEmpty() && !form->submitting(); }, 20000))
      << "the refusal was not shown";
  EXPECT_TRUE(toasts.last().contains(s("the queue is full"))) << toasts.last().toStdString();
  ASSERT_EQ(form->attachments().size(), 1) << "the form lost the photo";
  EXPECT_TRUE(QFileInfo::exists(photo)) << "the photo's file went with the refused report";
  EXPECT_TRUE(demoRows(s("SELECT id FROM incidents")).isEmpty()) << "a refused report left its incident";
  EXPECT_TRUE(demoRows(s("SELECT id FROM incident_media_outbox WHERE deleted_at IS NULL")).isEmpty())
      << "a refused report left its photo queued";
  EXPECT_EQ(QDir(gt::media_outbox_folder::path()).entryList(QDir::Files), QStringList())
      << "a refused report left its photo's copy";

  // The store accepts it now.
  DemoMode::instance().demoDatabase()->rawQuery(s("DROP TRIGGER refuse_reports"));
  ASSERT_TRUE(tap("submitIncidentButton"));
  ASSERT_TRUE(waitUntil([form] { return form->attachments().isEmpty() && !form->submitting(); }, 20000))
      << "the second attempt did not go";
  const QList<DbRow> incidents = demoRows(s("SELECT sfid, severity FROM incidents"));
  ASSERT_EQ(incidents.size(), 1);
  const qint64 sfid = incidents[0].value(s("sfid")).toLongLong();
  const QList<DbRow> media =
      demoRows(s("SELECT incident_sfid, original_file_name, local_path FROM incident_media_outbox WHERE deleted_at IS NULL"));
  ASSERT_EQ(media.size(), 1) << "the photo is not queued once";
  EXPECT_EQ(media[0].value(s("incident_sfid")).toLongLong(), sfid) << "the photo is queued under another incident";
  EXPECT_EQ(media[0].value(s("original_file_name")).toString(), photoName);
  EXPECT_TRUE(QFileInfo::exists(media[0].value(s("local_path")).toString())) << "the queued photo has no file";
  const QList<DbRow> reports =
      demoRows(s("SELECT message_content FROM activity_log WHERE request = 'CREATE_INCIDENT'"));
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].value(s("message_content")).toString().toLower().contains(
      s("&incident_sfid=") + QString::number(sfid, 16).rightJustified(16, u'0')))
      << reports[0].value(s("message_content")).toString().toStdString();
  ASSERT_TRUE(waitUntil([&photo] { return !QFileInfo::exists(photo); }, 20000)) << "the sent photo's file stayed";
}

// A tour opened in French keeps French where its screens take the language of its opening (the
// title, the incident form, the trimmer that form opens, the reported incidents) when the reader is
// turned to English meanwhile; the bottom bar follows the reader's language. A report's severity
// chip reads the same words in every language.
TEST_F(GuardTourScreensTest, ATourKeepsTheLanguageItOpenedInWhileItsBarFollowsTheReader) {
  const FakeIncidentCamera fake(folder_.path());
  const auto fr = [](const char* key) { return gt::GuardTourStrings::get(s("fr"), s(key)); };
  const auto en = [](const char* key) { return gt::GuardTourStrings::get(s("en"), s(key)); };
  const auto label = [this](const char* name) { return item(name) ? item(name)->property("label").toString() : QString(); };
  app_testing::run(prefs().setString(s("selected_language"), s("fr")));
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  startNightPatrol();
  ASSERT_NE(fr("gt_tab_checkpoints"), en("gt_tab_checkpoints"));
  EXPECT_EQ(label("checkpointsItem"), fr("gt_tab_checkpoints"));

  // The reader's texts turn to English under the open tour (the program then builds its pages
  // again, which this case leaves out to look at the tour that was open).
  ASSERT_TRUE(AppLocalizations::instance().load(s("en")));
  ASSERT_TRUE(waitUntil([&] { return label("checkpointsItem") == en("gt_tab_checkpoints"); }, 20000))
      << "the bar kept the language the tour opened in: " << label("checkpointsItem").toStdString();
  EXPECT_EQ(label("incidentItem"), en("gt_tab_incident"));
  EXPECT_EQ(label("quitItem"), en("gt_tab_quit"));
  EXPECT_EQ(text("tourTitle"), s("Night patrol (") + fr("gt_in_order") + u')');
  review("gt_tour_bar_follows_language");

  // The incident form in French, and the trimmer after its video.
  ASSERT_TRUE(tap("incidentItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentPanelForm") && showing("videoButton"); }, 20000));
  gt::IncidentDetailsPageState* form = tour()->incidentFormState();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(item("videoButton")->property("label").toString(), fr("gt_video"));
  ASSERT_TRUE(tap("videoButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("recordButton") && item("cameraPreview")->property("hasFrame").toBool(); },
                        20000))
      << "the recording screen did not show the camera";
  ASSERT_TRUE(tap("recordButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("recordingTime"); }, 20000));
  keltrin::testing::spinFor(1200);
  ASSERT_TRUE(tap("recordButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("trimSkipButton"); }, 60000)) << "no trimmer after the recording";
  EXPECT_EQ(text("trimmerTitle"), fr("gt_trim_video")) << "the trimmer is not in the form's language";
  review("gt_trimmer_in_the_forms_language");
  ASSERT_TRUE(tap("trimSkipButton"));
  ASSERT_TRUE(waitUntil([form] { return form->attachments().size() == 1; }, 20000)) << "the video was not added";

  ASSERT_TRUE(tap("severityTile_3"));
  item("incidentDescription")->setProperty("text", s("Broken window"));
  ASSERT_TRUE(tap("submitIncidentButton"));
  ASSERT_TRUE(waitUntil([this] { return tour()->reportedIncidentsList() &&
                                        tour()->reportedIncidentsList()->cards().size() == 1; }, 20000))
      << "the report did not reach the list";
  ASSERT_TRUE(tap("leadingButton_viewIncidents"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentCard"); }, 20000)) << "no card in the list";
  ASSERT_NE(fr("gt_severity_high"), s("High"));
  EXPECT_EQ(tour()->reportedIncidentsList()->cards().first().toMap().value(s("severityText")).toString(), s("High"));
  review("gt_reported_incidents_chip");
}

// Processing that runs while the QR scanner is open (a synchronisation reloads an empty route,
// whose cover stays for its 12 seconds): the scanner shows, not the processing cover, and its
// Retry Camera takes the guard's tap; with the scanner closed the cover shows. The scanner's
// texts follow the reader's language.
TEST_F(GuardTourScreensTest, TheProcessingCoverLeavesTheOpenScannerWithinReach) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  holdShortTimers();
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  offerQrScanning();
  // The server has sent a route without checkpoints.
  DemoMode::instance().demoDatabase()->rawInsert(
      s("INSERT INTO guard_tour_routes (id, name, frequency, order_type, active, created_at, updated_at) "
        "VALUES (3, 'Empty round', 'ByDay;1', 1, 1, '2026-01-01 00:00:00', '2026-01-01 00:00:00')"), {});
  GuardTourViewOverrideState* host = tourHost(item("guardTourPage"));
  ASSERT_NE(host, nullptr);
  host->loadTours();
  ASSERT_TRUE(waitUntil([host] {
    const QVariantList rows = host->tours();
    return std::any_of(rows.cbegin(), rows.cend(),
                       [](const QVariant& row) { return row.toMap().value(s("name")) == s("Empty round"); });
  }, 20000)) << "the empty route is not listed";
  // Started as the confirmation's Start Tour does: a closed dialog's fade never ends in a window
  // that is never shown, and it would keep the guard's taps from the page.
  host->startTour(3);
  ASSERT_TRUE(waitUntil([this] { return showing("guardTourPointsPage") && tour(); }, 20000)) << "the tour did not open";
  keltrin::testing::spinFor(300);
  GuardTourPointsViewState::invalidatePointsCache();
  ASSERT_TRUE(waitUntil([this] { return tour()->processing(); }, 20000)) << "no processing over the empty route";
  EXPECT_TRUE(waitUntil([this] { return showing("processingOverlay"); }, 5000)) << "no cover over the closed scanner";

  ASSERT_TRUE(tap("scanQrItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("qrScanner"); }, 20000)) << "the scanner did not open";
  failCameraThrice();
  // A synchronisation reloads the empty route while the scanner is open: its cover starts and
  // stays (its 12 seconds are held).
  GuardTourPointsViewState::invalidatePointsCache();
  ASSERT_TRUE(waitUntil([this] { return tour()->processing(); }, 20000)) << "no processing over the empty route";
  EXPECT_TRUE(showing("qrScanner"));
  EXPECT_FALSE(showing("processingOverlay")) << "the processing cover lies over the open scanner";
  review("gt_qr_scanner_while_processing");

  // The guard's tap on Retry Camera reaches it: the camera is started again.
  QQuickItem* retry = item("retryCameraButton");
  ASSERT_NE(retry, nullptr);
  tapAt(retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2)));
  ASSERT_TRUE(waitUntil([this] { return !showing("retryCameraButton") && !due_.isEmpty(); }, 20000))
      << "the tap on Retry Camera did not reach it";
  failCameraThrice();

  // The reader's texts turn to French under the open scanner: the scanner speaks French.
  ASSERT_TRUE(AppLocalizations::instance().load(s("fr")));
  ASSERT_TRUE(waitUntil([this] { return text("retryCameraButton") == gt::GuardTourStrings::get(s("fr"), s("gt_retry_camera")); },
                        20000))
      << text("retryCameraButton").toStdString();
  EXPECT_EQ(text("qrCameraErrorText"), s("Unable to access camera. Please close and reopen scanner."))
      << "the camera's error is fixed English";
  EXPECT_EQ(text("tourTitle"), gt::GuardTourStrings::get(s("fr"), s("gt_scan_checkpoint")));
  EXPECT_EQ(item("scanQrItem")->property("label").toString(), gt::GuardTourStrings::get(s("fr"), s("gt_tab_scan_qr")));
}

// In Arabic the tour list's chevron stands at the card's end, on the left, and points on, to the
// left; what the guard types into a search or the incident description starts at the right, and
// the open tour's title reads right to left: the route's Latin name first, on the right, and its
// order after it.
TEST_F(GuardTourScreensTest, InArabicTheToursReadRightToLeft) {
  app_testing::run(prefs().setString(s("selected_language"), s("ar")));
  openLoggedIn("/mode/guard_tour", "guardTourPage");
  ASSERT_TRUE(waitUntil([this] { return showing("tourRow_0") && !text("tourName").isEmpty(); }, 20000)) << "no tours";
  const auto sceneX = [](const QQuickItem* found) { return found->mapToScene(QPointF(0, 0)).x(); };
  const auto startsAtTheRight = [](const QQuickItem* found) {
    return found->property("effectiveHorizontalAlignment").toInt() == int(Qt::AlignRight);
  };
  QQuickItem* chevron = item("tourChevron");
  ASSERT_NE(chevron, nullptr);
  EXPECT_TRUE(chevron->property("mirror").toBool()) << "the chevron points back into the card";
  EXPECT_LT(sceneX(chevron), sceneX(item("tourName"))) << "the chevron is not at the card's end";

  QQuickItem* search = item("tourSearch")->findChild<QQuickItem*>(s("searchField"));
  ASSERT_NE(search, nullptr);
  search->forceActiveFocus();
  keltrin::testing::typeKeys(*view_, s("Night"));
  ASSERT_TRUE(waitUntil([search] { return search->property("text").toString() == s("Night"); }));
  EXPECT_TRUE(startsAtTheRight(search));
  review("gt_tour_list_arabic");

  startNightPatrol();
  const QString title = text("tourTitle");
  EXPECT_TRUE(title.contains(s("Night patrol (")) && title.isRightToLeft()) << title.toStdString();
  EXPECT_TRUE(startsAtTheRight(item("tourTitle")));
  review("gt_tour_title_arabic");

  ASSERT_TRUE(tap("incidentItem"));
  ASSERT_TRUE(waitUntil([this] { return showing("incidentDescription"); }, 20000));
  QQuickItem* description = item("incidentDescription");
  description->forceActiveFocus();
  keltrin::testing::typeKeys(*view_, s("Broken lock"));
  ASSERT_TRUE(waitUntil([description] { return description->property("text").toString() == s("Broken lock"); }));
  EXPECT_TRUE(startsAtTheRight(description));
  review("gt_incident_description_arabic");
}

}  // namespace
}  // namespace ktr
