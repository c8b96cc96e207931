// The operator login and the lock screen in the program as it starts (runStartup, the program's
// own QML offscreen) on a reader set up against the simulated server, with the people, badges and
// roles of the simulator's table synchronisation: a holder without the login right is refused, a
// supervisor logs in by badge and works on the start-up screen; a lock order covers the reader
// once however often it comes, and a swipe opens it on its start-up screen again.

#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/login/lock_screen_page_state.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/server_link/sync_manager.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/login_site.h"
#include "tools/sim_server/sim_server.h"
#include "tools/testing/key_input.h"
#include "tools/testing/pointer_input.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

constexpr char kCredential[] = "login-credential";
using keltrin::sim::AlwaysOnline;
using keltrin::sim::kEmployeeBadge;
using keltrin::sim::kSupervisorBadge;

class LoginStartupTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    base_utils::resetForTests();
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    options.deviceCredential = s(kCredential);
    ASSERT_TRUE(sim_.start(options));
    lists_ = keltrin::sim::serveLoginSite(sim_);

    // A reader set up against the simulator whose profile asks for an operator.
    setUpReader(s("ENTRY"), true);
    app_testing::run(ServerDetails::instance().setServerData(s("1.0"), s("guid-login"), s("127.0.0.1"), sim_.port(),
                                                             s("http"), false));
    app_testing::run(ServerDetails::instance().setServerDeviceId(1));
    app_testing::run(ServerDetails::instance().setDeviceCredential(s(kCredential)));
  }
  void TearDown() override {
    app_testing::run(PostDataToServer::instance().postNow());
    waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000);
    lists_.reset();
    sim_.stop();
    base_utils::resetForTests();
    ProgramWindowTest::TearDown();
  }

  QString prompt() const { return text("prompt"); }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
};

TEST_F(LoginStartupTest, ASupervisorLogsInByBadgeThenTheLockScreenOpensBySwipe) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("loginBanner"); }, 20000)) << "no login screen";
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/login")});
  EXPECT_EQ(prompt(), s("Present badge to log in"));

  // The people, their badges and roles from the server.
  app_testing::run(SyncManager::instance().callAllListsUpdate(true));
  ASSERT_TRUE(waitUntil(
      [this] { return !SyncCoordinator::instance().syncInProgress() && !select(s("SELECT id FROM roles")).isEmpty(); },
      20000))
      << "no synchronisation";
  ASSERT_EQ(Navigator::instance().currentRoute(), s("/login")) << "the synchronised profile asks for an operator";

  type(s(kEmployeeBadge));
  ASSERT_TRUE(waitUntil([this] { return prompt() == s("Invalid Badge"); }, 10000)) << prompt().toStdString();
  EXPECT_FALSE(LoginUserModel::isLoggedIn());
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/login"));

  type(s(kSupervisorBadge));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  ASSERT_TRUE(LoginUserModel::isLoggedIn());
  EXPECT_EQ(LoginUserModel::current()->userId, 1);
  EXPECT_EQ(LoginUserModel::current()->badgeNo, s(kSupervisorBadge));
  const DbRows logins = select(s("SELECT badge_no FROM activity_queue WHERE request = 'LOGIN' "
                                 "UNION ALL SELECT badge_no FROM activity_log WHERE request = 'LOGIN'"));
  ASSERT_GE(logins.size(), 1);
  EXPECT_EQ(logins.first().value(s("badge_no")).toString(), s(kSupervisorBadge));

  // The server checks find the server gone too long: a lock order, and another one.
  DeviceCredentialChangeStream::instance().onCredentialChanged(CredentialChangeStatus::LOCK_DEVICE);
  ASSERT_TRUE(waitUntil([this] { return showing("swipeToUnlock"); }, 10000)) << "no lock screen";
  DeviceCredentialChangeStream::instance().onCredentialChanged(CredentialChangeStatus::LOCK_DEVICE);
  keltrin::testing::spinFor(300);
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/lock_screen")});
  EXPECT_EQ(LockScreenPageState::liveCount(), 1);
  EXPECT_TRUE(base_utils::isLockScreenShowing());

  // Swiped half-way the knob goes back; to the end the reader opens on its start-up screen.
  QQuickItem* slider = item("swipeToUnlock");
  ASSERT_NE(slider, nullptr);
  const qreal track = item("track")->width();
  ASSERT_TRUE(QMetaObject::invokeMethod(slider, "dragBy", Q_ARG(QVariant, track / 2)));
  ASSERT_TRUE(QMetaObject::invokeMethod(slider, "release"));
  keltrin::testing::spinFor(300);
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/lock_screen"));
  ASSERT_TRUE(QMetaObject::invokeMethod(slider, "dragBy", Q_ARG(QVariant, track)));
  ASSERT_TRUE(QMetaObject::invokeMethod(slider, "release"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "still locked";
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/mode/entry_exit")});
  ASSERT_TRUE(waitUntil([] { return !base_utils::isLockScreenShowing(); }, 5000));
  EXPECT_TRUE(LoginUserModel::isLoggedIn());
}

// The server withdrew the reader's credential: the program starts on the credential entry, and a
// login of the server enrols the reader again, which goes back to work with its data as they were.
TEST_F(LoginStartupTest, AWithdrawnCredentialIsEnteredAgainAndTheReaderWorksOn) {
  // The program's own stream, not the double the start-up world installs: the enrolment starts it.
  ReaderStream::install(nullptr);
  keltrin::sim::ReaderSetupEndpoint enrolment(sim_);
  enrolment.setIssued(s("renewed-credential"), 1);
  environment_.connectivity = std::make_shared<AlwaysOnline>();
  app_testing::run(prefs().setBool(s("disable_login"), true));
  app_testing::run(ServerDetails::instance().setCredentialReAuth(true));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("credentialTitle"); }, 20000)) << "no credential entry";
  EXPECT_EQ(text("credentialTitle"), s("Validate Credentials"));

  // An empty password is named, and nothing goes to the server.
  item("loginField")->setProperty("text", s("security.admin"));
  ASSERT_TRUE(tap("submitButton"));
  keltrin::testing::spinFor(300);
  EXPECT_TRUE(enrolment.records().isEmpty());

  // Refused: the form stays as typed, the entry stays due.
  enrolment.setReply(keltrin::sim::ReaderSetupEndpoint::text(200, "VALIDATION_ERROR: wrong login or password"));
  item("passwordField")->setProperty("text", s("s3cret&more"));
  ASSERT_TRUE(tap("submitButton"));
  ASSERT_TRUE(waitUntil([&] { return enrolment.records().size() == 1 && text("submitButton") == s("Submit"); }, 20000));
  EXPECT_EQ(text("passwordField"), s("s3cret&more"));
  EXPECT_EQ(text("loginField"), s("security.admin"));
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/credential_validation")});
  EXPECT_TRUE(ServerDetails::instance().isCredentialReAuth());

  enrolment.useDefaultReply();
  ASSERT_TRUE(tap("submitButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{s("/mode/entry_exit")});
  const auto records = enrolment.records();
  ASSERT_EQ(records.size(), 2);
  EXPECT_EQ(keltrin::sim::formValue(records.last().form, s("badge_no")), s("security.admin"));
  EXPECT_EQ(keltrin::sim::formValue(records.last().form, s("pass")), s("s3cret&more"));
  EXPECT_FALSE(ServerDetails::instance().isCredentialReAuth());
  EXPECT_EQ(ServerDetails::instance().getReaderCredential(), s("renewed-credential"));
  // The server link starts again, and polls for data at once: that synchronisation, under the
  // renewed credential, ends within the test.
  sim_.setDeviceCredential(s("renewed-credential"));
  ASSERT_TRUE(waitUntil([this] { return !lists_->requests().isEmpty() && !SyncCoordinator::instance().syncInProgress(); },
                        20000));
  EXPECT_TRUE(lists_->requests().last().headerDigestValid);
}

// A refusal's toast on the credential entry of a landscape reader, typed and pressed by hand: the
// refusal takes the keyboard from the fields, and the toast still leaves the form with its Submit
// in sight and within reach.
TEST_F(LoginStartupTest, ARefusalsToastLeavesTheCredentialFormAndItsSubmitClear) {
  keltrin::sim::ReaderSetupEndpoint enrolment(sim_);
  enrolment.setReply(keltrin::sim::ReaderSetupEndpoint::text(200, "VALIDATION_ERROR: wrong login or password"));
  environment_.connectivity = std::make_shared<AlwaysOnline>();
  app_testing::run(prefs().setBool(s("disable_login"), true));
  app_testing::run(ServerDetails::instance().setCredentialReAuth(true));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("credentialTitle"); }, 20000)) << "no credential entry";
  ASSERT_GT(view_->width(), view_->height());

  // The hidden window is never polished: the form is laid out as a frame would lay it out.
  const auto layOut = [this] {
    for (int pass = 0; pass < 3; ++pass) {
      QList<QQuickItem*> items;
      keltrin::testing::collectItems(view_->contentItem(), items);
      for (QQuickItem* found : items) found->ensurePolished();
    }
  };
  const auto box = [this](const char* name) {
    QQuickItem* found = item(name);
    return found ? found->mapRectToScene(QRectF(0, 0, found->width(), found->height())) : QRectF();
  };
  const auto tapOn = [&](const char* name) {
    layOut();
    keltrin::testing::MouseHand(*view_).tap(box(name).center());
  };
  tapOn("loginField");
  keltrin::testing::typeByHand(*view_, s("security.admin"));
  tapOn("passwordField");
  keltrin::testing::typeByHand(*view_, s("wrong"));
  tapOn("submitButton");
  ASSERT_TRUE(waitUntil([&] { return enrolment.records().size() == 1 && showing("toastText"); }, 20000))
      << "no refusal";
  ASSERT_TRUE(waitUntil([this] {
    QQuickItem* focused = view_->activeFocusItem();
    return focused == nullptr ||
           (focused->objectName() != s("loginField") && focused->objectName() != s("passwordField"));
  })) << "a field kept the keyboard";
  layOut();
  QObject* toast = view_->rootObject()->findChild<QObject*>(s("toastHost"));
  ASSERT_NE(toast, nullptr);
  QQuickItem* shown = toast->property("contentItem").value<QQuickItem*>()->parentItem();
  const QRectF toastBox = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
  for (const char* name : {"submitButton", "loginField", "passwordField"}) {
    EXPECT_FALSE(toastBox.intersects(box(name))) << "the toast (" << toastBox.top() << " to " << toastBox.bottom()
                                                 << ") covers " << name << " (" << box(name).top() << " to "
                                                 << box(name).bottom() << ")";
  }
  EXPECT_GE(toastBox.top(), 0);
  EXPECT_LE(toastBox.bottom(), view_->height());
}

}  // namespace
}  // namespace ktr
