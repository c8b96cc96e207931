// The Bluetooth LE badge reader as the program wires it (runStartup, the program's QML): with the
// simulated reader named in KELTRIN_BLE_SIMULATOR the program connects to it by itself, the
// drawer's band shows it with its battery and each decision is told to it; without it, and
// without an adapter, the band shows the reader disconnected and nothing is logged as an error.
// Review pictures of the band when KELTRIN_REVIEW_SHOTS names a folder.

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include "corvitag_ble/companion/crv_ble_platform.h"
#include "corvitag_ble/gateway/ble_gateway.h"
#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/providers/connection_provider.h"
#include "corvitag_ble/providers/reader_notifiers.h"
#include "corvitag_ble/screens/dashboard_state.h"
#include "corvitag_ble/screens/settings_panel_state.h"
#include "corvitag_ble/screens/terminal_state.h"
#include "corvitag_ble/settings/settings_records.h"
#include "corvitag_ble/utils/ble_clock.h"
#include "corvitag_ble/utils/crash_logger.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/menus/tests/menus_e2e_fixture.h"
#include "keltrin2/startup/ble_reader_link.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "tools/sim_ble_reader/sim_ble_reader.h"

namespace ktr {
namespace {

using namespace menus_testing;

// Every message of the process with its kind, while it lives.
class MessageKinds {
 public:
  MessageKinds() : previous_(qInstallMessageHandler(&MessageKinds::handle)) { current_ = this; }
  ~MessageKinds() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  QStringList ofKind(QtMsgType type) const { return kinds_.value(type); }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (current_) current_->kinds_[type] << QString::fromUtf8(context.category ? context.category : "") + u' ' + message;
    if (current_ && current_->previous_) current_->previous_(type, context, message);
  }
  static inline MessageKinds* current_ = nullptr;
  QHash<QtMsgType, QStringList> kinds_;
  QtMessageHandler previous_;
};

class BleReaderProgramTest : public MenusProgramTest {
 protected:
  void TearDown() override {
    corvitag::DataMonitorState::setDocumentsFolderForTests({});
    qunsetenv(BleReaderLink::kSimulatorVariable);
    MenusProgramTest::TearDown();
    reader_.stop();
  }
  // The simulated reader, bonded under its name, reporting `battery` as the program subscribes.
  void startReader(int battery, bool bonded = true) {
    keltrin::sim::SimBleReader::Options options = readerOptions_;
    options.batteryOnConnect = battery;
    options.bonded = bonded;
    ASSERT_TRUE(reader_.start(options));
    qputenv(BleReaderLink::kSimulatorVariable, reader_.address().toUtf8());
  }
  corvitag::ConnectionProvider* provider() const { return BleReaderLink::current(); }
  QString bandText() { return text("bleStatusText"); }
  // An operator text in the language the program runs in, with its outside part.
  static QString tr(const char* key, const QString& argument = {}) {
    return AppLocalizations::translate(s(key)).replace(s("%1"), argument);
  }
  template <class T>
  T* stateOf(const char* itemName, const char* property) {
    QQuickItem* found = item(itemName);
    return found ? qobject_cast<T*>(found->property(property).value<QObject*>()) : nullptr;
  }
  // The review pictures' language and orientation, when asked for.
  void reviewSettings() {
    const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
    if (!language.isEmpty()) app_testing::run(prefs().setString(s("selected_language"), language));
    if (qEnvironmentVariableIsSet("KELTRIN_REVIEW_PORTRAIT")) view_->resize(720, 1280);
  }
  void openTheToolFromTheSettings() {
    ASSERT_TRUE(openDrawer());
    ASSERT_TRUE(waitUntil([this] { return showing("drawerEntry_settings"); }));
    ASSERT_TRUE(tap("drawerEntry_settings"));
    ASSERT_TRUE(waitUntil([this] { return showing("settingsPage"); }, 10000));
    ASSERT_TRUE(tap("section_general"));
    ASSERT_TRUE(waitUntil([this] { return showing("row_ble_reader_tool"); }));
    ASSERT_TRUE(tap("row_ble_reader_tool"));
    ASSERT_TRUE(waitUntil([this] { return showing("bleDashboard"); }, 10000)) << "no dashboard";
  }
  void shot(const char* name) {
    if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
      saveReviewShot(folder, s(name), 600);
    }
  }

  // The picker's list once its scan has ended.
  bool pickerListed(int readers) {
    const bool listed = waitUntil([this, readers] {
      QQuickItem* list = item("blePickerList");
      return showing("blePicker") && !showing("blePickerSearching") && list && list->property("count").toInt() == readers;
    }, 20000);
    if (!listed) {
      QQuickItem* list = item("blePickerList");
      ADD_FAILURE() << "picker " << showing("blePicker") << " searching " << showing("blePickerSearching") << " list "
                    << (list ? list->property("count").toInt() : -1) << " scans " << reader_.scans();
    }
    return listed;
  }

  void startWithThePickedReader();

  // What startReader starts from.
  keltrin::sim::SimBleReader::Options readerOptions_;
  keltrin::sim::SimBleReader reader_;
};

TEST_F(BleReaderProgramTest, TheProgramConnectsToTheBondedReaderAndTheDrawersBandShowsItsBattery) {
  startReader(64);
  setUpReader(s("ENTRY"));
  // Set up with a reader: the band shows it disconnected as well.
  app_testing::run(prefs().setString(s("CorvitagBLE"), s("Yes")));
  app_testing::run(runStartup(environment_));
  ASSERT_NE(provider(), nullptr);
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  // The start-up's reconnect comes two seconds after the start.
  ASSERT_TRUE(waitUntil([this] { return provider()->isConnected() && provider()->batteryLevel() == 64; }, 20000));
  EXPECT_EQ(reader_.connectAttempts(), 1);

  ASSERT_TRUE(openDrawer());
  ASSERT_TRUE(waitUntil([this] { return showing("mainDrawerMenu") && showing("bleStatusBar"); }));
  EXPECT_EQ(bandText(), s("CorvitagBLE Connected"));
  EXPECT_EQ(text("bleBatteryLevel"), s("64%"));
  if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
    saveReviewShot(folder, s("drawer_ble_connected"), 700);
  }
  // The band follows the reader: charging, then gone.
  reader_.sendBatteryStatus(true, true);
  ASSERT_TRUE(waitUntil([this] { return item("bleBattery") && item("bleBattery")->property("name") == s("battery_charging"); }));
  reader_.dropLink();
  ASSERT_TRUE(waitUntil([this] { return bandText() == s("Corvitag BLE Disconnected"); }));
  EXPECT_FALSE(showing("bleBatteryLevel"));
}

TEST_F(BleReaderProgramTest, TheSettingsOpenTheReaderToolWhichPicksConnectsAndDrivesTheReader) {
  startReader(64, false);
  QTemporaryDir documents;
  corvitag::DataMonitorState::setDocumentsFolderForTests(documents.path());
  reviewSettings();
  setUpReader(s("ENTRY"));
  app_testing::run(prefs().setString(s("CorvitagBLE"), s("Yes")));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  openTheToolFromTheSettings();

  // Opened without a reader, it offers the picker, whose pick connects the simulated reader.
  ASSERT_TRUE(pickerListed(1));
  ASSERT_TRUE(tap("blePickerReader_0"));
  ASSERT_TRUE(waitUntil([this] { return provider()->isConnected(); }, 20000));
  EXPECT_EQ(reader_.scans(), 1);
  EXPECT_FALSE(provider()->bleProviderScope()->connectionNotifier().isAutoReconnectSuppressed());
  ASSERT_TRUE(waitUntil([this] { return text("bleConnectionTitle") == reader_.options().name; }));
  ASSERT_TRUE(waitUntil([this] { return text("bleBatteryText") == tr("ble_battery_level", s("64")); }));
  shot("ble_dashboard_scan_connected");

  // Settings page: the reader's values, then a new sleep time sent to it.
  ASSERT_TRUE(tap("bleNav_2"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleSleepCard") && showing("bleSerialBaud"); }, 20000));
  auto* sleep = stateOf<corvitag::SleepCardState>("bleSleepCard", "sleepState");
  ASSERT_NE(sleep, nullptr);
  EXPECT_EQ(sleep->property("idleTimeout").toInt(), corvitag::SleepConfig::fromBytes(reader_.settings().sleep).idleTimeoutSeconds);
  shot("ble_dashboard_settings");
  sleep->setProperty("idleTimeout", 120);
  ASSERT_TRUE(tap("bleSleepApply"));
  ASSERT_TRUE(waitUntil([this] { return corvitag::SleepConfig::fromBytes(reader_.settings().sleep).idleTimeoutSeconds == 120; }));
  ASSERT_TRUE(waitUntil([this] { return text("bleSnackBarText") == tr("ble_sleep_applied"); }));

  // A swipe to the Tools page selects it on the bottom bar.
  item("blePages")->setProperty("currentIndex", 1);
  ASSERT_TRUE(waitUntil([this] { return item("bleNavigation")->property("currentIndex").toInt() == 1; }));

  // Tools: "?" sent to the reader's serial port comes back in the monitor, which exports it.
  ASSERT_TRUE(waitUntil([this] { return showing("bleCommandField"); }));
  EXPECT_EQ(text("bleCommandField"), s("?"));
  ASSERT_TRUE(tap("bleSendButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleMonitorRow_0") && text("bleMonitorText") == s("?"); }, 20000));
  shot("ble_dashboard_tools");
  ASSERT_TRUE(tap("bleExport"));
  QStringList exported;
  ASSERT_TRUE(waitUntil([&] {
    exported.clear();
    QDirIterator files(documents.path() + s("/CRVBLE/reader"), QDir::Files);
    while (files.hasNext()) exported << files.next();
    return exported.size() == 1;
  }));
  QFile file(exported.front());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(s("SERIAL  ?\n")));

  // Back in the settings; the drawer's band shows the same reader connected.
  ASSERT_TRUE(tap("bleBackButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("settingsPage"); }, 10000));
  ASSERT_TRUE(tap("backButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 10000));
  ASSERT_TRUE(openDrawer());
  ASSERT_TRUE(waitUntil([this] { return showing("bleStatusBar"); }));
  EXPECT_EQ(bandText(), s("CorvitagBLE Connected"));
}

TEST_F(BleReaderProgramTest, FindReaderListsTheReadersNearbyAndAPickedReaderComesBackAfterDisconnect) {
  startReader(64, false);
  reviewSettings();
  setUpReader(s("ENTRY"));
  app_testing::run(prefs().setString(s("CorvitagBLE"), s("Yes")));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  openTheToolFromTheSettings();

  // The scan hears the reader and a heart-rate band; only the reader is listed.
  ASSERT_TRUE(pickerListed(1));
  EXPECT_FALSE(provider()->isConnected());
  auto* dashboard = stateOf<corvitag::DashboardState>("bleDashboard", "dashboardState");
  ASSERT_NE(dashboard, nullptr);
  ASSERT_EQ(dashboard->picker()->readers().size(), 1);
  EXPECT_EQ(dashboard->picker()->readers().front().name, reader_.options().name);
  EXPECT_EQ(dashboard->picker()->readers().front().id, reader_.options().mac);
  shot("ble_find_reader_list");

  // Picked: connected, and kept among the recent devices for the next start.
  ASSERT_TRUE(tap("blePickerReader_0"));
  ASSERT_TRUE(waitUntil([this] { return provider()->isConnected(); }, 20000));
  ASSERT_TRUE(waitUntil([this] { return text("bleConnectionTitle") == reader_.options().name && showing("bleBatteryBar"); }));
  ASSERT_TRUE(waitUntil([this] { return !showing("blePicker"); }));
  const QStringList kept = prefs().getStringList(s("previously_connected_devices"));
  ASSERT_EQ(kept.size(), 1);
  EXPECT_TRUE(kept.front().contains(reader_.options().mac)) << kept.front().toStdString();
  shot("ble_connected_dashboard");

  // Disconnected: the reader is among the recent devices.
  ASSERT_TRUE(tap("bleDisconnect"));
  ASSERT_TRUE(waitUntil([this] { return !provider()->isConnected() && showing("bleFindReader") && showing("bleRecentDevices"); }));
  ASSERT_TRUE(tap("bleRecentDevices"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleRecentDevice_0"); }));
  ASSERT_TRUE(tap("bleRecentDevicesClose"));
  ASSERT_TRUE(waitUntil([this] { return !showing("bleRecentDevice_0"); }));

  // Found and picked again.
  ASSERT_TRUE(tap("bleFindReader"));
  ASSERT_TRUE(pickerListed(1));
  ASSERT_TRUE(tap("blePickerReader_0"));
  ASSERT_TRUE(waitUntil([this] { return provider()->isConnected(); }, 20000))
      << provider()->bleProviderScope()->connectionNotifier().connectionStatus().toStdString() << " attempts "
      << reader_.connectAttempts() << " closes " << dashboard->picker()->closes();
  EXPECT_EQ(reader_.scans(), 2);
  EXPECT_EQ(reader_.connectAttempts(), 2);
  EXPECT_EQ(dashboard->picker()->closes(), 2);
  EXPECT_FALSE(provider()->bleProviderScope()->connectionNotifier().isAutoReconnectSuppressed());
  ASSERT_TRUE(waitUntil([this] { return text("bleConnectionTitle") == reader_.options().name; }));
}

TEST_F(BleReaderProgramTest, FindReaderShowsWhyItsSearchFailedAndSearchesAgain) {
  const QString reason = s("org.bluez.Error.InProgress: Operation already in progress");
  startReader(64, false);
  reader_.setScanFailure(reason);
  reviewSettings();
  setUpReader(s("ENTRY"));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  openTheToolFromTheSettings();
  // The list says why, in place of the search it is no longer making.
  ASSERT_TRUE(waitUntil([this] { return showing("blePickerFailure"); }, 20000));
  EXPECT_FALSE(showing("blePickerSearching"));
  EXPECT_FALSE(showing("blePickerSearchingText"));
  EXPECT_EQ(text("blePickerFailure"), tr("ble_search_failed", reason));
  EXPECT_TRUE(item("blePickerSearchAgain")->isEnabled());
  shot("ble_find_reader_search_failed");

  // Searched again, now that the adapter scans: the reader is listed and the failure is gone.
  reader_.setScanFailure({});
  ASSERT_TRUE(tap("blePickerSearchAgain"));
  ASSERT_TRUE(pickerListed(1));
  EXPECT_FALSE(showing("blePickerFailure"));
  EXPECT_EQ(reader_.scans(), 2);
  ASSERT_TRUE(tap("blePickerReader_0"));
  ASSERT_TRUE(waitUntil([this] { return provider()->isConnected(); }, 20000));
}

// The program started with the simulated reader, its tool open and the reader picked there.
void BleReaderProgramTest::startWithThePickedReader() {
  startReader(64, false);
  setUpReader(s("ENTRY"));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  openTheToolFromTheSettings();
  ASSERT_TRUE(pickerListed(1));
  ASSERT_TRUE(tap("blePickerReader_0"));
  ASSERT_TRUE(waitUntil([this] { return provider()->isConnected() && !showing("blePicker"); }, 20000));
}

TEST_F(BleReaderProgramTest, TheSettingsSlidersShowTheirValueWhileHeldAndTheColourResetSaysReset) {
  startWithThePickedReader();
  ASSERT_TRUE(tap("bleNav_2"));
  ASSERT_TRUE(waitUntil([this] { return !showing("bleSettingsLoading") && showing("bleIdleSlider"); }, 20000));
  for (const char* name : {"bleBrightnessSlider", "bleIdleSlider"}) {
    SCOPED_TRACE(name);
    // The slider on screen (the list scrolled to it, the page swiped into place), its handle held.
    QQuickItem* slider = nullptr;
    const auto handleCentre = [&] {
      slider = item(name);
      auto* handle = slider ? slider->property("handle").value<QQuickItem*>() : nullptr;
      return handle ? handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)) : QPointF(-1, -1);
    };
    ASSERT_TRUE(waitUntil([&] {
      const QPointF centre = handleCentre();
      if (QRectF(0, 0, view_->width(), view_->height() - 100).contains(centre)) return true;
      if (QQuickItem* list = item("bleSettingsList"); list && centre.y() > view_->height() - 100) {
        list->setProperty("contentY", list->property("contentY").toReal() + centre.y() - view_->height() / 2.0);
      }
      return false;
    })) << handleCentre().x() << "," << handleCentre().y();
    const QPointF at = handleCentre();
    QObject* bubble = view_->contentItem()->findChild<QObject*>(QString::fromLatin1(name) + s("Value"));
    ASSERT_NE(bubble, nullptr);
    EXPECT_FALSE(bubble->property("visible").toBool());
    QMouseEvent press(QEvent::MouseButtonPress, at, view_->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &press);
    ASSERT_TRUE(waitUntil([bubble] { return bubble->property("visible").toBool(); }))
        << "at " << at.x() << "," << at.y() << " pressed " << slider->property("pressed").toBool() << " enabled "
        << slider->isEnabled();
    const QString rowText = text(name == QLatin1String("bleIdleSlider") ? "bleIdleText" : "bleBrightnessText");
    EXPECT_EQ(bubble->property("text").toString(), rowText);
    EXPECT_TRUE(rowText.endsWith(u'%') || rowText.endsWith(u's')) << rowText.toStdString();
    // Moved while held: the bubble follows the value.
    const QPointF further = at + QPointF(slider->width() / 4, 0);
    QMouseEvent move(QEvent::MouseMove, further, view_->mapToGlobal(further), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &move);
    ASSERT_TRUE(waitUntil([&] { return bubble->property("text").toString() != rowText; }));
    EXPECT_EQ(bubble->property("text").toString(),
              text(name == QLatin1String("bleIdleSlider") ? "bleIdleText" : "bleBrightnessText"));
    if (name == QLatin1String("bleIdleSlider")) shot("ble_idle_slider_held");
    QMouseEvent release(QEvent::MouseButtonRelease, further, view_->mapToGlobal(further), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &release);
    ASSERT_TRUE(waitUntil([bubble] { return !bubble->property("visible").toBool(); }));
  }

  // The colour reset asks with "Reset".
  ASSERT_TRUE(tap("bleResetColors"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleConfirmOk"); }));
  EXPECT_EQ(text("bleConfirmOk"), tr("ble_reset"));
  shot("ble_reset_colors");
  ASSERT_TRUE(tap("bleConfirmCancel"));
  ASSERT_TRUE(waitUntil([this] { return !showing("bleConfirmOk"); }));
}

TEST_F(BleReaderProgramTest, ProgrammingShowsItsSpinnerAndTheMonitorGlidesToEachNewLine) {
  startWithThePickedReader();
  ASSERT_TRUE(tap("bleNav_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleMonitorEmpty"); }));
  for (int tag = 1; tag <= 30; ++tag) reader_.sendTag(s("0A%1").arg(tag, 4, 10, QLatin1Char('0')));
  ASSERT_TRUE(waitUntil([this] { return text("bleMonitorCount") == s("30"); }, 20000)) << text("bleMonitorCount").toStdString();
  QQuickItem* list = item("bleMonitorList");
  ASSERT_NE(list, nullptr);
  // Every line glides in: the list is settled once no glide has run for longer than one takes
  // (on a loaded machine the last lines' glides start well after the count shows 30).
  QObject* glide = view_->contentItem()->findChild<QObject*>(s("bleMonitorScroll"));
  ASSERT_NE(glide, nullptr);
  ASSERT_TRUE(waitUntil([&] {
    if (glide->property("running").toBool()) return false;
    keltrin::testing::spinFor(250);
    return !glide->property("running").toBool();
  }, 20000));
  // Scrolled down to older lines, a new line comes: the list glides back to it in about 200 ms,
  // through the positions between, rather than jumping.
  const qreal top = list->property("originY").toReal();
  list->setProperty("contentY", top + 400);
  keltrin::testing::spinFor(50);
  ASSERT_GT(list->property("contentY").toReal(), top + 300);
  reader_.sendTag(s("0AFFFF"));
  QList<qreal> positions;
  QElapsedTimer watch;
  watch.start();
  while (watch.elapsed() < 600) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qreal y = list->property("contentY").toReal();
    if (positions.isEmpty() || positions.back() != y) positions << y;
    QThread::msleep(4);
  }
  const qreal newTop = list->property("originY").toReal();
  ASSERT_FALSE(positions.isEmpty());
  EXPECT_EQ(positions.back(), newTop);
  int between = 0;
  for (const qreal y : positions) between += (y > newTop + 1 && y < top + 399) ? 1 : 0;
  EXPECT_GE(between, 3) << "contentY went " << QStringList([&] {
    QStringList texts;
    for (const qreal y : positions) texts << QString::number(y);
    return texts;
  }()).join(u' ').toStdString();
  EXPECT_EQ(text("bleMonitorCount"), s("31"));
  // The newest line heads the list.
  QQuickItem* newest = item("bleMonitorRow_0");
  ASSERT_NE(newest, nullptr);
  QObject* newestText = newest->findChild<QObject*>(s("bleMonitorText"));
  ASSERT_NE(newestText, nullptr);
  EXPECT_EQ(newestText->property("text").toString(), s("0AFFFF"));

  // The firmware: while it programs, its button says so beside a spinner.
  ASSERT_TRUE(tap("bleTerminalTab_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleUploadFirmware"); }));
  EXPECT_FALSE(showing("bleProgrammingSpinner"));
  // Its words as written: "Select & Upload Firmware" showed as "Select && Upload Firmware".
  EXPECT_EQ(text("bleUploadFirmwareCaption"), tr("ble_select_upload_firmware"));
  QObject* firmware = item("bleFirmwareTab")->property("firmwareState").value<QObject*>();
  ASSERT_NE(firmware, nullptr);
  QTemporaryDir folder;
  QFile image(folder.filePath(s("reader.bin")));
  ASSERT_TRUE(image.open(QIODevice::WriteOnly));
  image.write(QByteArray(4096, '\x5A'));
  image.close();
  reader_.holdRequests(s("write"), true);
  QMetaObject::invokeMethod(firmware, "program", Q_ARG(QString, QUrl::fromLocalFile(image.fileName()).toString()));
  ASSERT_TRUE(waitUntil([this] { return showing("bleProgrammingSpinner"); }));
  EXPECT_EQ(text("bleUploadFirmwareCaption"), tr("ble_programming"));
  EXPECT_FALSE(item("bleUploadFirmware")->isEnabled());
  shot("ble_programming");
  reader_.holdRequests(s("write"), false);
  reader_.releaseHeld();
  ASSERT_TRUE(waitUntil([this] { return !showing("bleProgrammingSpinner"); }, 30000));
  EXPECT_EQ(reader_.firmware().size(), 4096);
}

TEST_F(BleReaderProgramTest, WithoutABluetoothServiceFindReaderSaysSo) {
  const MessageKinds messages;
  setUpReader(s("ENTRY"));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  openTheToolFromTheSettings();
  // Opened without a reader it looks for one, and says why it cannot; so does Find Reader.
  ASSERT_TRUE(waitUntil([this] { return text("bleSnackBarText") == tr("ble_no_bluetooth_service"); }, 20000));
  EXPECT_FALSE(showing("blePicker"));
  shot("ble_find_reader_no_bluetooth");
  const auto said = [&messages] {
    QStringList lines;
    for (const QString& line : messages.ofKind(QtInfoMsg)) {
      if (line.startsWith(QLatin1String("corvitag.ble.picker")) && line.contains(s("No Bluetooth service"))) lines << line;
    }
    return lines;
  };
  EXPECT_EQ(said().size(), 1);
  ASSERT_TRUE(tap("bleFindReader"));
  ASSERT_TRUE(waitUntil([&] { return said().size() == 2; }));
  EXPECT_EQ(text("bleSnackBarText"), tr("ble_no_bluetooth_service"));
  EXPECT_FALSE(showing("blePicker"));
  EXPECT_FALSE(provider()->bleProviderScope()->connectionNotifier().isAutoReconnectSuppressed());
}

TEST_F(BleReaderProgramTest, WithoutAPickedReaderTheToolOffersItsRecentReadersAndShowsTheLastTag) {
  startReader(64, false);
  reviewSettings();
  const corvitag::BleDeviceInfo used{s("Front desk"), reader_.options().mac, {}, -60};
  app_testing::run(prefs().setStringList(s("previously_connected_devices"),
                                         {corvitag::DeviceHistoryNotifier::entryFor(used)}));
  setUpReader(s("ENTRY"));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  reader_.holdRequests(s("scan"), true);
  openTheToolFromTheSettings();

  // The picker searches while the scan runs; the operator cancels it: no reader, each page says
  // so.
  ASSERT_TRUE(waitUntil([this] { return reader_.heldCount() > 0 && showing("blePickerSearching"); }, 20000));
  EXPECT_EQ(text("blePickerSearchingText"), tr("ble_picker_searching"));
  EXPECT_TRUE(provider()->bleProviderScope()->connectionNotifier().isAutoReconnectSuppressed());
  shot("ble_picker");
  ASSERT_TRUE(tap("blePickerCancel"));
  auto* dashboard = stateOf<corvitag::DashboardState>("bleDashboard", "dashboardState");
  ASSERT_NE(dashboard, nullptr);
  ASSERT_TRUE(waitUntil([dashboard] { return !dashboard->picker()->shown(); }, 20000));
  EXPECT_EQ(reader_.scans(), 0);
  EXPECT_EQ(dashboard->picker()->closes(), 1);
  reader_.holdRequests(s("scan"), false);
  reader_.releaseHeld();
  EXPECT_FALSE(provider()->bleProviderScope()->connectionNotifier().isAutoReconnectSuppressed());
  EXPECT_EQ(text("bleConnectionTitle"), tr("ble_no_reader_connected"));
  EXPECT_TRUE(showing("bleFindReader"));
  EXPECT_FALSE(showing("bleBatteryBar"));
  EXPECT_EQ(text("bleTagEmpty"), tr("ble_no_reader_connected_short"));
  shot("ble_dashboard_scan_disconnected");
  ASSERT_TRUE(tap("bleNav_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleMonitorEmpty"); }));
  EXPECT_FALSE(item("bleSendButton")->isEnabled());
  EXPECT_FALSE(item("bleExport")->isEnabled());
  shot("ble_dashboard_tools_disconnected");
  ASSERT_TRUE(tap("bleNav_2"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleSettingsDisconnected"); }));
  shot("ble_dashboard_settings_disconnected");
  ASSERT_TRUE(tap("bleNav_0"));

  // A reader used before: choosing it closes the sheet before the attempt starts.
  ASSERT_TRUE(tap("bleRecentDevices"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleRecentDevice_0"); }));
  shot("ble_recent_devices");
  reader_.holdRequests(s("connect"), true);
  QObject* recent = view_->contentItem()->findChild<QObject*>(s("bleRecentDevicesSheet"));
  ASSERT_NE(recent, nullptr);
  ASSERT_TRUE(tap("bleRecentDevice_0"));
  EXPECT_FALSE(recent->property("opened").toBool());
  ASSERT_TRUE(waitUntil([this] { return reader_.heldCount() > 0; }));
  ASSERT_TRUE(waitUntil([this] { return text("bleConnectionTitle") == tr("ble_connecting"); }));
  EXPECT_TRUE(showing("bleCancelConnection"));
  EXPECT_FALSE(showing("bleRecentDevices"));
  reader_.holdRequests(s("connect"), false);
  reader_.releaseHeld();
  ASSERT_TRUE(waitUntil([this] { return provider()->isConnected(); }, 20000));
  ASSERT_TRUE(waitUntil([this] { return text("bleConnectionTitle") == s("Front desk"); }));

  // A tag, reversed on demand; the reader's details.
  reader_.sendTag(s("0a1b2c"));
  ASSERT_TRUE(waitUntil([this] { return text("bleTagText") == s("0A1B2C"); }));
  ASSERT_TRUE(tap("bleTagFormatButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleReverse_bytes"); }));
  item("bleReverse_bytes")->setProperty("checked", true);
  QMetaObject::invokeMethod(item("bleReverse_bytes"), "toggled");
  ASSERT_TRUE(waitUntil([this] { return text("bleTagText") == s("2C1B0A"); }));
  shot("ble_tag_format_sheet");
  // A tap beside the sheet dismisses it.
  tapAt(QPointF(view_->width() / 2.0, 30));
  ASSERT_TRUE(waitUntil([this] { return !showing("bleReverse_bytes"); }));
  EXPECT_TRUE(showing("bleTagChip_ble_rev_bytes"));
  shot("ble_dashboard_scan_tag");
  ASSERT_TRUE(tap("bleReaderInfoButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleReaderInfo_ble_device"); }));
  EXPECT_EQ(text("bleReaderInfo_ble_device"), s("Front desk"));
  EXPECT_EQ(text("bleReaderInfo_ble_status"), tr("ble_connected"));
  EXPECT_EQ(item("bleReaderInfo_ble_status")->property("color").value<QColor>(), QColor(s("#1F5FA9")));
  shot("ble_reader_info");
  ASSERT_TRUE(tap("bleReaderInfoClose"));

  // The firmware tab and the settings cards further down.
  ASSERT_TRUE(tap("bleNav_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleTerminalTab_1"); }));
  ASSERT_TRUE(tap("bleTerminalTab_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleUploadFirmware"); }));
  shot("ble_firmware");
  ASSERT_TRUE(tap("bleNav_2"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleSerialBaud"); }, 20000));
  // The cards further down, a screen at a time (the list is made anew after each read of the
  // reader's settings).
  for (int page = 1; page <= 5; ++page) {
    ASSERT_TRUE(waitUntil([this] { return !showing("bleSettingsLoading") && showing("bleSettingsList"); }));
    QQuickItem* list = item("bleSettingsList");
    const qreal bottom = std::max<qreal>(0, list->property("contentHeight").toReal() - list->height());
    list->setProperty("contentY", std::min<qreal>(bottom, page * list->height() * 0.75));
    shot(QStringLiteral("ble_settings_cards_%1").arg(page).toUtf8().constData());
  }
  ASSERT_TRUE(tap("bleEditSerial"));
  ASSERT_TRUE(waitUntil([this] { return showing("bleSerial_baudRate"); }));
  shot("ble_serial_editor");
  // Left open: the page leaves the stack with its dialog showing.
}

TEST_F(BleReaderProgramTest, EveryDecisionIsToldToTheConnectedReader) {
  startReader(90);
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  ASSERT_TRUE(waitUntil([this] { return provider() && provider()->isConnected(); }, 20000));
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return reader_.accessFeedback() == QList<int>{1}; }, 20000));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000));
  type(s("1008"));
  ASSERT_TRUE(waitUntil([this] { return reader_.accessFeedback() == (QList<int>{1, 0}); }, 20000));
}

// The connects of the running program when the reader misbehaves on the way: each step of a
// connect ends in its own time, a lost link ends it at once, a manual connect does not wait for a
// stuck one, and an answer that comes too late is not taken for a link. Each runs with the
// adapter's state told at once, without waiting, as Qt tells it over BlueZ, and with the adapter
// asked and its answer waited for. The package's time is a manual clock here, so the time-outs
// pass at once.
struct ConnectRow {
  const char* name;
  // The simulator holds the start-up reconnect's first request of this kind; none: nothing is
  // held and the start-up's reconnect never comes (its pause does not pass), so the manual
  // connect is a pick with no other connect under way.
  const char* held;
  enum Then { manualConnect, timeOut, loseTheLink } then;
  // The held request is answered once the program has moved on.
  bool answerLate;
  // How the held attempt ended, as CrashLogger was told ("context: text"); none for a pick.
  const char* endedBy;
  // The connections the reader saw in the end.
  int connectAttempts;
};
struct ConnectCase {
  ConnectRow row;
  bool adapterAtOnce;
};
void PrintTo(const ConnectCase& entry, std::ostream* out) {
  *out << entry.row.name << (entry.adapterAtOnce ? "_AdapterAtOnce" : "_AdapterAsked");
}

std::vector<ConnectCase> connectCases() {
  const ConnectRow rows[] = {
      {"PlainPick", nullptr, ConnectRow::manualConnect, false, nullptr, 1},
      {"HeldConnectThenAManualConnect", "connect", ConnectRow::manualConnect, true,
       "BleGateway.connectDirectByMac: The connection was given up", 2},
      {"HeldConnectTimesOut", "connect", ConnectRow::timeOut, true,
       "BleGateway.connectDirectByMac: The reader did not take the connection", 2},
      {"HeldDiscoveryTimesOut", "services", ConnectRow::timeOut, false,
       "BleGateway.connectDirectByMac: The reader did not list its services", 2},
      {"LinkLostInDiscovery", "services", ConnectRow::loseTheLink, false, "BleGateway.connectDirectByMac: BLE device disconnected", 2},
      {"HeldAdapterThenAManualConnect", "adapter", ConnectRow::manualConnect, true,
       "BleGateway.connectDirectByMac: The connection was given up", 1},
      {"HeldAdapterTimesOut", "adapter", ConnectRow::timeOut, true,
       "ConnectionNotifier.tryAutoReconnect.attempt1: The Bluetooth adapter did not tell its state", 1},
  };
  std::vector<ConnectCase> cases;
  for (const ConnectRow& row : rows) {
    // An adapter that tells its state at once is never asked for it.
    if (row.held == nullptr || std::string(row.held) != "adapter") cases.push_back({row, true});
    cases.push_back({row, false});
  }
  return cases;
}

class BleConnectTableTest : public BleReaderProgramTest, public ::testing::WithParamInterface<ConnectCase> {
 protected:
  void TearDown() override {
    BleReaderProgramTest::TearDown();
    // What still waits on the package's time (the start-up's pause, where a row never let it
    // pass) ends, so that it lets the clock go.
    clock_->finishAll();
  }
  // Moves the package's time on once something waits `ms` on it.
  bool advanceWhenWaiting(qint64 ms) {
    if (!waitUntil([&] {
          const std::vector<qint64> delays = clock_->pendingDelays();
          return std::find(delays.begin(), delays.end(), ms) != delays.end();
        })) {
      return false;
    }
    clock_->advance(ms);
    return true;
  }
  corvitag::ConnectionNotifier& notifier() { return provider()->bleProviderScope()->connectionNotifier(); }

  std::shared_ptr<corvitag::ManualBleClock> clock_ = std::make_shared<corvitag::ManualBleClock>();
};

TEST_P(BleConnectTableTest, AConnectThatStopsOnTheWayNeverHoldsUpTheNext) {
  const ConnectRow row = GetParam().row;
  const QString held = QString::fromLatin1(row.held);
  QStringList reports;
  corvitag::CrashLogger::instance().setObserverForTests([&](const QString& context, const QString& text) {
    if (context.startsWith(s("BleGateway.connect")) || context.startsWith(s("ConnectionNotifier.")))
      reports << context + s(": ") + text;
  });
  readerOptions_.announcesAdapter = GetParam().adapterAtOnce;
  startReader(64);
  BleReaderLink::useClockForTests(clock_);
  setUpReader(s("ENTRY"));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  // The start-up has asked for the adapter; its reconnect waits for its pause.
  ASSERT_TRUE(waitUntil([this] { return notifier().bleAvailable(); }, 20000));
  if (row.held) {
    reader_.holdRequests(held, true);
    // The start-up's reconnect, two seconds in, stops at the held request.
    ASSERT_TRUE(advanceWhenWaiting(corvitag::ConnectionNotifier::kReconnectPauseMs));
    ASSERT_TRUE(waitUntil([this] { return reader_.heldCount() == 1; }, 20000));
    EXPECT_EQ(notifier().connectionStatus(), s("Reconnecting to TesselBLE Sim..."));
    reader_.holdRequests(held, false);
  }

  QStringList statuses;
  QObject::connect(&notifier(), &corvitag::ConnectionNotifier::stateChanged, [&] {
    if (statuses.isEmpty() || statuses.last() != notifier().connectionStatus()) statuses << notifier().connectionStatus();
  });
  switch (row.then) {
    case ConnectRow::manualConnect: {
      // The operator's connect goes at once, without the package's time moving.
      const corvitag::BleDeviceInfo picked{reader_.options().name, reader_.options().mac, {}, -60};
      corvitag::detachTask(notifier().connectToDevice(picked), s("test"));
      break;
    }
    case ConnectRow::timeOut:
      ASSERT_TRUE(advanceWhenWaiting(held == s("connect")    ? corvitag::BleGateway::kConnectTimeoutMs
                                     : held == s("adapter") ? corvitag::BleGateway::kAdapterTimeoutMs
                                                            : corvitag::BleGateway::kDiscoveryTimeoutMs));
      ASSERT_TRUE(advanceWhenWaiting(corvitag::ConnectionNotifier::kReconnectPauseMs));
      break;
    case ConnectRow::loseTheLink:
      reader_.dropLink();
      ASSERT_TRUE(advanceWhenWaiting(corvitag::ConnectionNotifier::kReconnectPauseMs));
      break;
  }
  ASSERT_TRUE(waitUntil([this] { return provider()->isConnected(); }, 20000))
      << notifier().connectionStatus().toStdString() << " after " << statuses.join(s(" | ")).toStdString();
  EXPECT_EQ(notifier().connectionStatus(), s("Connected to TesselBLE Sim"));
  EXPECT_FALSE(notifier().isConnecting());
  if (row.then == ConnectRow::manualConnect) {
    EXPECT_EQ(statuses, (QStringList{s("Connecting to TesselBLE Sim..."), s("Connected to TesselBLE Sim")}));
  }
  // The held attempt, and nothing else, failed.
  EXPECT_EQ(reports, row.endedBy ? QStringList{QString::fromLatin1(row.endedBy)} : QStringList{});
  // A held connect is not counted until it is answered.
  EXPECT_EQ(reader_.connectAttempts(), row.connectAttempts - (held == s("connect") ? 1 : 0));
  if (row.answerLate) {
    reader_.releaseHeld();
    ASSERT_TRUE(waitUntil([this, &row] { return reader_.heldCount() == 0 && reader_.connectAttempts() == row.connectAttempts; }));
    keltrin::testing::spinFor(100);
  }
  // One link, the one made: the reader still answers it.
  EXPECT_TRUE(provider()->isConnected());
  EXPECT_TRUE(reader_.linked());
  ASSERT_TRUE(waitUntil([this] { return provider()->batteryLevel() == 64; }));
  reader_.sendBattery(41);
  ASSERT_TRUE(waitUntil([this] { return provider()->batteryLevel() == 41; }));
  corvitag::CrashLogger::instance().setObserverForTests({});
}

INSTANTIATE_TEST_SUITE_P(Rows, BleConnectTableTest, ::testing::ValuesIn(connectCases()),
                         [](const ::testing::TestParamInfo<ConnectCase>& entry) {
                           return std::string(entry.param.row.name) + (entry.param.adapterAtOnce ? "_AdapterAtOnce" : "_AdapterAsked");
                         });

TEST_F(BleReaderProgramTest, WithoutAnAdapterOrASimulatorTheBandShowsTheReaderDisconnectedAndNoErrorIsLogged) {
  QStringList reports;
  corvitag::CrashLogger::instance().setObserverForTests([&](const QString& context, const QString&) { reports << context; });
  const MessageKinds messages;
  setUpReader(s("ENTRY"));
  app_testing::run(prefs().setString(s("CorvitagBLE"), s("Yes")));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  // The start-up's reconnect has looked for a paired and a bonded reader and found neither.
  ASSERT_TRUE(waitUntil([&] { return reports.contains(s("ConnectionNotifier.tryAutoReconnect.bonded")); }, 20000));
  corvitag::CrashLogger::instance().setObserverForTests({});
  keltrin::testing::spinFor(100);
  EXPECT_FALSE(provider()->isConnected());
  EXPECT_FALSE(provider()->bleProviderScope()->connectionNotifier().bleAvailable());
  EXPECT_EQ(provider()->bleProviderScope()->connectionNotifier().connectionStatus(), s("Disconnected"));
  EXPECT_FALSE(provider()->bleProviderScope()->connectionNotifier().retryScheduled());

  ASSERT_TRUE(openDrawer());
  ASSERT_TRUE(waitUntil([this] { return showing("mainDrawerMenu") && showing("bleStatusBar"); }));
  EXPECT_EQ(bandText(), s("Corvitag BLE Disconnected"));
  if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
    saveReviewShot(folder, s("drawer_ble_disconnected"), 700);
  }

  // Said once, as the platform's answer; nothing as a warning or worse, nothing reported.
  QStringList said;
  for (const QString& line : messages.ofKind(QtInfoMsg)) {
    if (line.startsWith(QLatin1String("corvitag"))) said << line;
  }
  EXPECT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
  EXPECT_TRUE(said.value(0).contains(s("not supported"))) << said.value(0).toStdString();
  const auto aboutTheReader = [](const QString& line) {
    return line.contains(s("luetooth")) || line.startsWith(QLatin1String("corvitag")) || line.contains(s("BLE")) ||
           line.contains(s("Bluez")) || line.contains(s("bluez"));
  };
  for (const QtMsgType kind : {QtWarningMsg, QtCriticalMsg, QtFatalMsg}) {
    for (const QString& line : messages.ofKind(kind)) EXPECT_FALSE(aboutTheReader(line)) << line.toStdString();
  }
  for (const ErrorReport& report : ErrorReportingService::instance().recentReports()) {
    EXPECT_FALSE(aboutTheReader(report.toString())) << report.toString().toStdString();
  }
}

}  // namespace
}  // namespace ktr
