// Pictures of the settings sections, the board's settings, the value dialogs, the error log and its
// detail for review, in portrait and landscape and in any language: only when KELTRIN_REVIEW_SHOTS
// names a folder (KELTRIN_REVIEW_PORTRAIT for portrait, KELTRIN_REVIEW_LANGUAGE for a language).

#include "keltrin2/menus/tests/menus_e2e_fixture.h"
#include "keltrin2/settings/settings_page_state.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace {

using namespace menus_testing;

// Walks the running program through the settings screens and saves a picture at each stop. Without
// a folder in the environment, SetUp skips before the program is started, and TearDown then leaves
// the base fixture alone because it was never set up. Each step taps an item by its name and waits
// until the next one shows before the picture is taken, so no screen is caught half open. Language
// and portrait size are applied after the base set-up, which provides the preferences and the
// view.
class SettingsShots : public MenusProgramTest {
 protected:
  void SetUp() override {
    folder_ = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
    if (folder_.isEmpty()) GTEST_SKIP() << "KELTRIN_REVIEW_SHOTS is not set";
    MenusProgramTest::SetUp();
    const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
    if (!language.isEmpty()) app_testing::run(prefs().setString(s("selected_language"), language));
    if (qEnvironmentVariableIsSet("KELTRIN_REVIEW_PORTRAIT")) view_->resize(720, 1280);
  }
  void TearDown() override {
    if (!folder_.isEmpty()) MenusProgramTest::TearDown();
  }
  void shot(const QString& name) {
    saveReviewShot(folder_, s("settings_") + name, 700);
  }
  // The state is reached through the page's pageState property. The result is null when the page
  // is not there or the property holds another type, so callers have to test it.
  SettingsPageState* settings() const {
    QQuickItem* page = item("settingsPage");
    return page ? qobject_cast<SettingsPageState*>(page->property("pageState").value<QObject*>()) : nullptr;
  }
  // Cancelling ends the question on the state's side and close takes the dialog off the screen.
  // The wait covers both kinds of dialog, the one with a text field and the one with the volume
  // slider.
  void closeDialog() {
    if (SettingsPageState* state = settings()) state->cancelRequest();
    QMetaObject::invokeMethod(view_->contentItem()->findChild<QObject*>(s("inSettingsDialog")), "close");
    waitUntil([this] { return !showing("valueField") && !showing("volumeSlider"); });
  }
  QString folder_;
};

TEST_F(SettingsShots, SectionsDialogsAndErrorLog) {
  // Set before the page opens, so that the picture of the general section includes the verbose log
  // rows.
  app_testing::run(prefs().setBool(s("enable_verbose_log_output"), true));
  startSynchronised();
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  Navigator::instance().pushNamed(s("/settings"));
  ASSERT_TRUE(waitUntil([this] { return showing("settingsPage") && showing("row_ip_address"); }, 10000));
  shot(s("connection"));
  ASSERT_TRUE(tap("row_ip_address"));
  ASSERT_TRUE(waitUntil([this] { return showing("valueField"); }));
  shot(s("dialog_ip"));
  closeDialog();

  ASSERT_TRUE(tap("section_reader"));
  ASSERT_TRUE(waitUntil([this] { return showing("row_reader_name_"); }));
  shot(s("reader"));
  ASSERT_TRUE(tap("row_adjust_volume"));
  ASSERT_TRUE(waitUntil([this] { return showing("volumeSlider"); }));
  shot(s("dialog_volume"));
  closeDialog();

  ASSERT_TRUE(tap("section_general"));
  ASSERT_TRUE(waitUntil([this] { return showing("row_view_error_log"); }));
  shot(s("general"));

  // Two unlike reports fill the list: this one has a stack trace and a door as context, the next
  // is a warning without a trace.
  ErrorReportingService::instance().report(ReportedError(s("Connection refused"), s("SocketException")),
                                           s("#0 ServerChecker.check\n#1 ServerStatusService.tick\n#2 Timer.fire"),
                                           s("network"), s("Server check failed"), ErrorSeverity::error,
                                           {{s("door"), s("Main entrance")}});
  ErrorReportingService::instance().report(ReportedError(s("x")), std::nullopt, s("ui"), s("Failed to get IPv6 address"),
                                           ErrorSeverity::warning);
  ASSERT_TRUE(tap("row_view_error_log"));
  ASSERT_TRUE(waitUntil([this] { return showing("errorLogPage") && showing("errorTile_0"); }, 10000));
  shot(s("error_log"));
  ASSERT_TRUE(tap("errorTile_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("errorDetailTitle"); }));
  shot(s("error_detail"));
  ASSERT_TRUE(tap("closeDetail"));
  // The detail has to be gone before the route is replaced below.
  ASSERT_TRUE(waitUntil([this] { return !showing("errorDetailTitle"); }));

  // The standalone board's settings, opened as the board mode opens them.
  app_testing::run(prefs().setBool(s("ondrel_standalone_enabled"), true));
  // The stack is replaced instead of pushed onto, so the settings page is built anew with the
  // board mode's argument and not reused from the pictures above.
  Navigator::instance().resetTo(s("/settings"), QVariantMap{{s("fromOndrelMode"), true}});
  ASSERT_TRUE(waitUntil([this] { return showing("row_ondrel_ip"); }, 10000));
  shot(s("board"));
  // This row is chosen for its password dialog, which is edited through the same valueField as the
  // address.
  ASSERT_TRUE(tap("row_ondrel_key"));
  ASSERT_TRUE(waitUntil([this] { return showing("valueField"); }));
  shot(s("dialog_password"));
  closeDialog();
}

}  // namespace
}  // namespace ktr
