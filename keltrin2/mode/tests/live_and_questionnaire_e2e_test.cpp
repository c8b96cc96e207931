// The questionnaire and the live validation end to end, from the program's own start-up against
// the server simulator: an entry/exit reader whose profile asks the questionnaire shows it after
// the decision, and records the answers, a skip or a refusal with the access; a live-validation
// reader asks the server at each read, and decides itself when the server does not answer.

#include <QQuickItem>

#include <gtest/gtest.h>

#include "ktr_server_sync/server/activity_upload.h"

#include "keltrin2/mode/tests/live_site.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/validation/screen/questionnaire_state.h"
#include "keltrin2/validation/screen/user_validation_page_state.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;
using live_site::s;

class LiveAndQuestionnaireTest : public app_testing::ProgramWindowTest {
 protected:
  LiveAndQuestionnaireTest() { loadDatabaseOnSetUp_ = true; }

  void SetUp() override {
    ProgramWindowTest::SetUp();
    ASSERT_TRUE(sim_.start({}));
    endpoint_ = std::make_unique<keltrin::sim::LiveActivityEndpoint>(sim_);
    endpoint_->setRejectBadDigest(false);
    live_site::seed();
    live_site::configure(prefs(), sim_.port());
    app_testing::run(ServerDetails::instance().setServerDeviceGUID(s("guid-live")));
    app_testing::run(ServerDetails::instance().setDeviceCredential(s("live-credential")));
  }
  void TearDown() override {
    // The upload the queued activities started ends before the server goes.
    app_testing::run(PostDataToServer::instance().postNow());
    endpoint_.reset();
    sim_.stop();
    ProgramWindowTest::TearDown();
  }

  // The questionnaire of the entry/exit reader: a temperature, a check box, a text to read and a
  // refusal button.
  void askQuestionnaire() {
    setUpReader(s("ENTRY"));
    app_testing::run(prefs().setBool(s("enable_form_field_on_entry"), true));
    app_testing::run(prefs().setString(s("form_fields_displayed"), s("1;2;3;4")));
    app_testing::run(prefs().setString(s("form_field_title"), s("Health check")));
    const auto field = [](int id, const char* name, int type, int rule, const char* bound, int required) {
      live_site::add("activity_form_fields", {{s("id"), id},
                                              {s("name"), s(name)},
                                              {s("prompt"), s(name)},
                                              {s("input_field_type"), type},
                                              {s("validation_type"), rule},
                                              {s("validation_success_value"), s(bound)},
                                              {s("is_required"), required}});
    };
    field(1, "Temperature", 4, 6, "35,37.5", 1);
    field(2, "No symptoms", 1, 0, "", 0);
    field(3, "Wash your hands", 7, 0, "", 0);
    field(4, "Refuse", 6, 0, "", 0);
  }

  QuestionnaireState* questionnaire() const {
    QQuickItem* page = item("userValidationPage");
    if (!page) return nullptr;
    auto* state = qobject_cast<UserValidationPageState*>(page->property("pageState").value<QObject*>());
    return state ? state->questionnaire() : nullptr;
  }
  UserValidationPageState* validationPage() const {
    QQuickItem* page = item("userValidationPage");
    return page ? qobject_cast<UserValidationPageState*>(page->property("pageState").value<QObject*>()) : nullptr;
  }
  bool tapPositive() {
    return waitUntil([this] { return showing("positiveButton"); }, 5000) && tap("positiveButton");
  }
  QString lastQueued() const {
    const DbRows rows = select(s("SELECT message_content FROM activity_queue WHERE request = 'ACCESS' ORDER BY id"));
    return rows.isEmpty() ? QString() : rows.last().value(s("message_content")).toString();
  }
  int queuedCount() const {
    return int(select(s("SELECT id FROM activity_queue WHERE request = 'ACCESS'")).size());
  }
  void scanAndAwaitQuestionnaire() {
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
    type(s("5001"));
    ASSERT_TRUE(waitUntil([this] { return showing("questionnairePage") && questionnaire(); }, 20000))
        << "no questionnaire";
  }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::LiveActivityEndpoint> endpoint_;
};

TEST_F(LiveAndQuestionnaireTest, ADueQuestionnaireIsAnsweredSkippedOrRefusedAndRecordedWithTheAccess) {
  askQuestionnaire();
  app_testing::run(runStartup(environment_));

  // Answered: the answers travel with the granted access.
  scanAndAwaitQuestionnaire();
  EXPECT_EQ(validationPage()->title(), s("Health check"));
  EXPECT_EQ(queuedCount(), 0);
  questionnaire()->setText(1, s("36.6"));
  questionnaire()->setAnswer(2, true);
  ASSERT_TRUE(tap("questionnaireSubmit"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  EXPECT_TRUE(lastQueued().contains(s("&activity_form_data=id=1+value=36.6;id=2+value=true;id=3+value=Viewed;id=4+value=;")))
      << lastQueued().toStdString();
  navigation::popBack(Mode::entry);

  // Skipped from the back arrow: granted without answers.
  scanAndAwaitQuestionnaire();
  QMetaObject::invokeMethod(validationPage(), "back");
  ASSERT_TRUE(tapPositive());
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  // A grant with a reason: the skip is named under the title.
  EXPECT_EQ(text("statusTitle"), s("Entry Granted"));
  EXPECT_EQ(text("reasonLine"), s("Without Form Submission"));
  EXPECT_EQ(queuedCount(), 2);
  EXPECT_TRUE(lastQueued().contains(s("&activity_form_data=&"))) << lastQueued().toStdString();
  navigation::popBack(Mode::entry);

  // Refused with the deny button.
  scanAndAwaitQuestionnaire();
  questionnaire()->setText(1, s("36.6"));
  ASSERT_TRUE(tap("question_4"));
  ASSERT_TRUE(tapPositive());
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  EXPECT_EQ(text("statusTitle"), s("Access Denied"));
  EXPECT_TRUE(lastQueued().startsWith(s("Access Denied - On Questionnaire Submit&"))) << lastQueued().toStdString();
  EXPECT_TRUE(lastQueued().contains(s("id=4+value=true;")));
  EXPECT_EQ(queuedCount(), 3);
}

TEST_F(LiveAndQuestionnaireTest, ALiveReaderAsksTheServerAndDecidesItselfWhenTheServerFails) {
  setUpReader(s("LIVE_VALIDATION"));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("liveValidationBanner"); }, 20000)) << "no live-validation screen";
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/live_validation"));

  type(s("5001"));
  ASSERT_TRUE(waitUntil([this] { return text("liveStatusText") == s("Booking Accepted"); }, 20000))
      << text("liveStatusText").toStdString();
  ASSERT_TRUE(waitUntil([this] { return lastQueued().contains(s("&message_id=0&online=true")); }, 5000))
      << lastQueued().toStdString();
  ASSERT_EQ(endpoint_->records().size(), 1);

  // The server fails: the same read is decided on the reader's own rules, on the same screen.
  endpoint_->setReply(keltrin::sim::LiveActivityEndpoint::statusCode(4));
  type(s("5001"));
  ASSERT_TRUE(waitUntil([this] { return lastQueued().contains(s("&message_id=0&online=false")); }, 20000))
      << lastQueued().toStdString();
  EXPECT_EQ(text("liveStatusText"), s("Booking Accepted"));
  EXPECT_EQ(Navigator::instance().screenStack(), (QStringList{s("LiveValidationPage"), s("LiveValidationResultPage")}));
}

}  // namespace
}  // namespace ktr

namespace ktr {
namespace {

// Pictures of the screens for review, in portrait and landscape and once in Arabic: only when
// KELTRIN_REVIEW_SHOTS names a folder to write them to.
class LiveAndQuestionnaireShots : public LiveAndQuestionnaireTest {
 protected:
  void SetUp() override {
    folder_ = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
    if (folder_.isEmpty()) GTEST_SKIP() << "KELTRIN_REVIEW_SHOTS is not set";
    LiveAndQuestionnaireTest::SetUp();
  }
  void shot(const QString& name) {
    keltrin::testing::spinFor(600);
    const QString orientation = view_->width() > view_->height() ? s("landscape") : s("portrait");
    view_->grabWindow().save(folder_ + s("/") + name + s("_") + orientation + s(".png"));
  }
  QString folder_;
};

TEST_F(LiveAndQuestionnaireShots, Screens) {
  const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
  if (!language.isEmpty()) app_testing::run(prefs().setString(s("selected_language"), language));
  const bool portrait = qEnvironmentVariableIsSet("KELTRIN_REVIEW_PORTRAIT");
  if (portrait) view_->resize(720, 1280);
  if (qEnvironmentVariableIsSet("KELTRIN_REVIEW_QUESTIONNAIRE")) {
    askQuestionnaire();
    app_testing::run(runStartup(environment_));
    scanAndAwaitQuestionnaire();
    questionnaire()->setText(1, s("36.6"));
    shot(s("questionnaire") + language);
    ASSERT_TRUE(tap("question_4"));
    shot(s("questionnaire_deny") + language);
    ASSERT_TRUE(tap("negativeButton"));
    QMetaObject::invokeMethod(validationPage(), "back");
    shot(s("questionnaire_skip") + language);
    return;
  }
  setUpReader(s("LIVE_VALIDATION"));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("liveValidationBanner"); }, 20000));
  shot(s("live_page") + language);
  const auto scan = [this](const char* badge, const char* name) {
    type(s(badge));
    keltrin::testing::spinFor(1500);
    shot(s(name));
  };
  scan("5001", "live_accepted");
  scan("5003", "live_pin");
  ASSERT_TRUE(tap("pinKey_1"));
  shot(s("live_pin_typed"));
  ASSERT_TRUE(tap("pinCancel"));
  keltrin::testing::spinFor(800);
  shot(s("live_pin_cancelled"));
  scan("5002", "live_fingerprint_unavailable");
  endpoint_->setReplyForBadge(s("5001"), keltrin::sim::LiveActivityEndpoint::decision(9));
  scan("5001", "live_denied");
  scan("9999", "live_unknown");
}

}  // namespace
}  // namespace ktr
