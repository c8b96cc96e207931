// Pictures of the login screen (waiting, refused), the lock screen and the credential entry for
// review, in the program as it starts: only when KELTRIN_REVIEW_SHOTS names a folder
// (KELTRIN_REVIEW_PORTRAIT for portrait, KELTRIN_REVIEW_LANGUAGE for a language).

#include <QQuickItem>

#include <gtest/gtest.h>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

class LoginShots : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    folder_ = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
    if (folder_.isEmpty()) GTEST_SKIP() << "KELTRIN_REVIEW_SHOTS is not set";
    // The program's black app bar (its style file is read by the program, not by this window).
    qputenv("QT_QUICK_CONTROLS_MATERIAL_PRIMARY", "#000000");
    ProgramWindowTest::SetUp();
    base_utils::resetForTests();
    const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
    if (!language.isEmpty()) app_testing::run(prefs().setString(s("selected_language"), language));
    if (qEnvironmentVariableIsSet("KELTRIN_REVIEW_PORTRAIT")) view_->resize(720, 1280);
    setUpReader(s("ENTRY"), true);
    app_testing::run(prefs().setInt(s("result_display_time"), 60000));
  }
  void TearDown() override {
    if (folder_.isEmpty()) return;
    base_utils::resetForTests();
    ProgramWindowTest::TearDown();
  }
  void shot(const QString& name) {
    saveReviewShot(folder_, name, 700);
  }
  QString folder_;
};

TEST_F(LoginShots, LoginWaitingAndRefused) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("loginBanner"); }, 20000));
  shot(s("login_waiting"));
  type(s("99999"));
  ASSERT_TRUE(waitUntil([this] { return item("loginBanner")->property("backgroundColor") != QColor(0x0E17B6); }, 10000));
  shot(s("login_refused"));
}

TEST_F(LoginShots, LockScreen) {
  app_testing::run(prefs().setBool(s("lock_screen"), true));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("swipeToUnlock"); }, 20000));
  shot(s("lock_screen"));
}

TEST_F(LoginShots, CredentialEntry) {
  app_testing::run(ServerDetails::instance().setCredentialReAuth(true));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("credentialTitle"); }, 20000));
  item("loginField")->setProperty("text", s("security.admin"));
  item("passwordField")->setProperty("text", s("secret"));
  shot(s("credential_validation"));
}

}  // namespace
}  // namespace ktr
