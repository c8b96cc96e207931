// The questionnaire and the live validation end to end, from the program's own start-up against
// the server simulator, with the site, the questions and the reader profile the simulator's own
// table synchronisation delivers: an entry/exit reader whose profile asks the questionnaire shows
// it after the decision, and records the answers, a skip or a refusal with the access; a
// live-validation reader asks the server at each read, and decides itself when the server does
// not answer.

#include <QQuickItem>

#include <gtest/gtest.h>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/tests/live_site.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/validation/screen/questionnaire_state.h"
#include "keltrin2/validation/screen/user_validation_page_state.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/server/server_checker.h"
#include "ktr_server_sync/server/server_status.h"
#include "tools/sim_server/activities_endpoint.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/lists_endpoint.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;
using live_site::s;
using Profile = keltrin::sim::ListsEndpoint::Profile;
using Site = keltrin::sim::ListsEndpoint::Site;

constexpr char kCredential[] = "live-credential";

class LiveAndQuestionnaireTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    options.deviceCredential = s(kCredential);
    ASSERT_TRUE(sim_.start(options));
    endpoint_ = std::make_unique<keltrin::sim::LiveActivityEndpoint>(sim_);
    uploads_ = std::make_unique<keltrin::sim::ActivitiesEndpoint>(sim_);
    app_testing::run(
        ServerDetails::instance().setServerData(s("1.0"), s("guid-live"), s("127.0.0.1"), sim_.port(), s("http"), false));
    app_testing::run(ServerDetails::instance().setServerDeviceId(live_site::kReader));
    app_testing::run(ServerDetails::instance().setDeviceCredential(s(kCredential)));
  }
  void TearDown() override {
    // The upload the queued activities started ends before the server goes.
    app_testing::run(PostDataToServer::instance().postNow());
    waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000);
    endpoint_.reset();
    uploads_.reset();
    lists_.reset();
    sim_.stop();
    ProgramWindowTest::TearDown();
  }

  // The program starts as a reader in `startupMode` and takes its site, its questions and its
  // profile from the simulator's table synchronisation with `profile`.
  void startSynchronised(Profile profile, const QString& startupMode,
                         keltrin::sim::ListsEndpoint::Pictures pictures = keltrin::sim::ListsEndpoint::Pictures::none) {
    keltrin::sim::ListsEndpoint::Config lists;
    lists.people = 12;
    lists.pictures = pictures;
    lists.profile = profile;
    // Its checks poll; no stream is listening here.
    lists.readerStream = false;
    lists_ = std::make_unique<keltrin::sim::ListsEndpoint>(sim_, lists);
    setUpReader(startupMode);
    app_testing::run(runStartup(environment_));
    app_testing::run(SyncManager::instance().callAllListsUpdate(true));
    ASSERT_TRUE(waitUntil(
        [this] { return !SyncCoordinator::instance().syncInProgress() && !prefs().getString(s("rp_name")).isEmpty(); },
        20000))
        << "no synchronised profile";
    for (const auto& request : lists_->requests()) EXPECT_TRUE(request.headerDigestValid);
    EXPECT_EQ(prefs().getString(s("startup_mode")), startupMode);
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
    type(s(Site::kHolders[0].badge));
    ASSERT_TRUE(waitUntil(
        [this] { return showing("questionnairePage") && questionnaire() && questionnaire()->listState() == s("list"); },
        20000))
        << "no questionnaire";
  }

  keltrin::sim::SimServer sim_;
  std::unique_ptr<keltrin::sim::LiveActivityEndpoint> endpoint_;
  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
  std::unique_ptr<keltrin::sim::ActivitiesEndpoint> uploads_;
};

TEST_F(LiveAndQuestionnaireTest, ADueQuestionnaireIsAnsweredSkippedOrRefusedAndRecordedWithTheAccess) {
  startSynchronised(Profile::questionnaire, s("ENTRY"));

  // Answered: the answers travel with the granted access.
  scanAndAwaitQuestionnaire();
  EXPECT_EQ(validationPage()->title(), s("Health check"));
  EXPECT_EQ(queuedCount(), 0);
  // The required yes/no question unanswered stops the submit.
  questionnaire()->setText(1, s("36.6"));
  questionnaire()->setAnswer(2, true);
  ASSERT_TRUE(tap("questionnaireSubmit"));
  app_testing::processEvents();
  EXPECT_TRUE(showing("questionnairePage"));
  EXPECT_EQ(queuedCount(), 0);
  questionnaire()->setAnswer(3, false);
  questionnaire()->setText(4, s("2"));
  questionnaire()->setText(5, s("Parts"));
  ASSERT_TRUE(tap("questionnaireSubmit"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  EXPECT_TRUE(lastQueued().contains(s("&activity_form_data=id=1+value=36.6;id=2+value=true;id=3+value=false;id=4+value=2;id=5+value=Parts;"
                                       "id=6+value=Viewed;id=7+value=;")))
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

  // Refused with the deny button (once the required questions have their answers).
  scanAndAwaitQuestionnaire();
  questionnaire()->setText(1, s("36.6"));
  questionnaire()->setAnswer(3, true);
  ASSERT_TRUE(tap("question_7"));
  ASSERT_TRUE(tapPositive());
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  EXPECT_EQ(text("statusTitle"), s("Access Denied"));
  EXPECT_TRUE(lastQueued().startsWith(s("Access Denied - On Questionnaire Submit&"))) << lastQueued().toStdString();
  EXPECT_TRUE(lastQueued().contains(s("id=7+value=true;")));
  EXPECT_EQ(queuedCount(), 3);
}

// A person answering the questionnaire from the keyboard: Enter in the temperature field moves on
// to the next text field (the companions), past the check box and the yes/no question, and the
// companions' Enter to the remark. No read reaches the decision while the form is asked, whatever
// has the keyboard: a badge presented meanwhile is refused aloud, the form stays with what was
// typed, and the holder's answers are recorded with the access.
TEST_F(LiveAndQuestionnaireTest, TheQuestionnaireKeepsItsHolderWhileAPersonTypesAndABadgeIsPresented) {
  startSynchronised(Profile::questionnaire, s("ENTRY"));
  scanAndAwaitQuestionnaire();
  UserValidationPageState* page = validationPage();
  ASSERT_NE(page, nullptr);
  const auto focusedField = [this] {
    QQuickItem* focused = view_->activeFocusItem();
    return focused ? focused->objectName() : s("<none>");
  };

  QQuickItem* temperature = item("question_1");
  ASSERT_NE(temperature, nullptr);
  temperature->forceActiveFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(waitUntil([&] { return view_->activeFocusItem() == temperature; }, 5000));
  typeAsPerson(s("36.6"));
  ASSERT_TRUE(waitUntil([&] { return focusedField() == s("question_4"); }, 5000))
      << "the temperature's Enter went to " << focusedField().toStdString();
  typeAsPerson(s("2"));
  ASSERT_TRUE(waitUntil([&] { return focusedField() == s("question_5"); }, 5000))
      << "the companions' Enter went to " << focusedField().toStdString();
  EXPECT_TRUE(showing("questionnairePage"));
  EXPECT_EQ(validationPage(), page);
  EXPECT_EQ(item("question_1")->property("text").toString(), s("36.6"));
  EXPECT_EQ(item("question_4")->property("text").toString(), s("2"));

  // The check box has the keyboard (a click on it), and a badge is presented at the wedge; then a
  // person's slow "2" and Enter there.
  QQuickItem* checkBox = item("question_2")->findChild<QQuickItem*>(s("checkBox"));
  ASSERT_NE(checkBox, nullptr);
  checkBox->forceActiveFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(waitUntil([&] { return view_->activeFocusItem() == checkBox; }, 5000));
  type(s(Site::kHolders[1].badge));
  const QString notFinished = AppLocalizations::translate("read_refused_current_not_finished");
  ASSERT_TRUE(waitUntil([&] { return text("toastText") == notFinished; }, 5000))
      << "the badge went without a word: " << text("toastText").toStdString();
  typeAsPerson(s("2"));
  keltrin::testing::spinFor(500);
  EXPECT_TRUE(showing("questionnairePage")) << "a read replaced the form";
  EXPECT_EQ(validationPage(), page);
  ASSERT_NE(questionnaire(), nullptr);
  EXPECT_EQ(questionnaire()->listState(), s("list"));
  EXPECT_EQ(queuedCount(), 0) << "a read was decided over the form";
  EXPECT_EQ(item("question_1")->property("text").toString(), s("36.6"));

  // The holder finishes the form: the access is theirs, with their answers.
  questionnaire()->setAnswer(3, false);
  ASSERT_TRUE(tap("questionnaireSubmit"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  EXPECT_EQ(queuedCount(), 1);
  EXPECT_TRUE(lastQueued().contains(s("id=1+value=36.6;"))) << lastQueued().toStdString();
  EXPECT_TRUE(lastQueued().contains(s("id=4+value=2;"))) << lastQueued().toStdString();
}

// A holder's picture, whatever its shape (the site's are square photos), is cut into the two parts
// of the combined picture: the photo part at the top right, in its box 0.23 of the screen high and
// three quarters of that wide that the row never narrows, and the details part below the status
// text; the placeholder shows only without a picture.
TEST_F(LiveAndQuestionnaireTest, ALiveResultCutsTheHoldersPictureIntoItsTwoParts) {
  startSynchronised(Profile::liveValidation, s("LIVE_VALIDATION"), keltrin::sim::ListsEndpoint::Pictures::loose);
  ASSERT_TRUE(waitUntil([this] { return showing("liveValidationBanner"); }, 20000)) << "no live-validation screen";
  ASSERT_TRUE(waitUntil([] { return ServerStatusStream::instance().lastStatus() == ServerStatus::CONNECTED; }, 15000));

  type(s(Site::kHolders[0].badge));
  ASSERT_TRUE(waitUntil([this] { return text("liveStatusText") == s("Booking Accepted"); }, 20000))
      << text("liveStatusText").toStdString();
  QQuickItem* page = item("liveValidationResultPage");
  QQuickItem* photoPart = item("livePhotoPart");
  QQuickItem* detailsPart = item("liveDetailsPart");
  QQuickItem* box = item("livePhotoBox");
  ASSERT_NE(page, nullptr);
  ASSERT_NE(photoPart, nullptr) << "the picture's photo part is not shown";
  ASSERT_NE(detailsPart, nullptr) << "the picture's details part is not shown";
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(showing("livePhoto")) << "the placeholder beside a picture";
  EXPECT_TRUE(photoPart->property("source").toString().startsWith(s("data:"))) << "no picture in the photo part";
  EXPECT_EQ(detailsPart->property("source").toString(), photoPart->property("source").toString());
  const qreal edge = page->height() * 0.23;
  EXPECT_NEAR(box->height(), edge, 1);
  EXPECT_NEAR(box->width(), edge * 0.75, 1);
  EXPECT_NEAR(photoPart->width(), edge * 0.75, 1);
}

TEST_F(LiveAndQuestionnaireTest, ALiveReaderAsksTheServerAndDecidesItselfWhenTheServerFails) {
  startSynchronised(Profile::liveValidation, s("LIVE_VALIDATION"));
  ASSERT_TRUE(waitUntil([this] { return showing("liveValidationBanner"); }, 20000)) << "no live-validation screen";
  // The profile's clock tolerance admits the simulator's clock: its checks find it connected.
  ASSERT_TRUE(waitUntil([] { return ServerStatusStream::instance().lastStatus() == ServerStatus::CONNECTED; }, 15000));
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/live_validation"));

  type(s(Site::kHolders[0].badge));
  ASSERT_TRUE(waitUntil([this] { return text("liveStatusText") == s("Booking Accepted"); }, 20000))
      << text("liveStatusText").toStdString();
  ASSERT_TRUE(waitUntil([this] { return lastQueued().contains(s("&message_id=0&online=true")); }, 5000))
      << lastQueued().toStdString();
  ASSERT_EQ(endpoint_->records().size(), 1);

  // The server fails: the same read is decided on the reader's own rules, on the same screen.
  endpoint_->setReply(keltrin::sim::LiveActivityEndpoint::statusCode(4));
  type(s(Site::kHolders[0].badge));
  ASSERT_TRUE(waitUntil([this] { return lastQueued().contains(s("&message_id=0&online=false")); }, 20000))
      << lastQueued().toStdString();
  EXPECT_EQ(text("liveStatusText"), s("Booking Accepted"));
  EXPECT_EQ(Navigator::instance().screenStack(), (QStringList{s("LiveValidationPage"), s("LiveValidationResultPage")}));

  // The server refuses: the text for its id comes from the synchronised validation_messages.
  // Once the two reads are uploaded, the upload's server check with them: a read during a check
  // is decided offline.
  endpoint_->setReplyForBadge(s(Site::kScriptedBadges[0]), keltrin::sim::LiveActivityEndpoint::decision(9));
  ASSERT_TRUE(waitUntil(
      [this] {
        qsizetype uploaded = 0;
        for (const auto& upload : uploads_->uploads()) uploaded += upload.activities.size();
        return uploaded >= 2 && !ServerChecker::instance().isBusy();
      },
      15000));
  type(s(Site::kScriptedBadges[0]));
  ASSERT_TRUE(waitUntil([this] { return lastQueued().contains(s("&message_id=9&online=true")); }, 20000))
      << lastQueued().toStdString();
  // The synchronised text, in the screen's title case.
  EXPECT_EQ(text("liveStatusText"), s("Not Allowed At This Door"));
}

TEST_F(LiveAndQuestionnaireTest, TappingTheDirectionAlreadyChosenKeepsItAndTheOtherOneChangesIt) {
  startSynchronised(Profile::liveValidation, s("LIVE_VALIDATION"));
  ASSERT_TRUE(waitUntil([this] { return showing("liveValidationBanner"); }, 20000)) << "no live-validation screen";
  ASSERT_TRUE(waitUntil([] { return ServerStatusStream::instance().lastStatus() == ServerStatus::CONNECTED; }, 15000));
  ASSERT_TRUE(Model::instance().readerDirectionIsEntry);
  // The direction each read was recorded in: 1 entry, 0 exit, whether the server or the reader
  // decided it.
  const auto recordedDirections = [this] {
    QList<qint64> directions;
    for (const DbRow& row : select(s("SELECT enter_exit FROM activity_log WHERE request = 'ACCESS' ORDER BY id"))) {
      directions << row.value(s("enter_exit")).toLongLong();
    }
    return directions;
  };
  const auto readAndWait = [&](qsizetype reads) {
    type(s(Site::kHolders[0].badge));
    return waitUntil([&] { return recordedDirections().size() == reads && showing("inOption"); }, 20000);
  };

  ASSERT_TRUE(readAndWait(1));
  // A tap on "in", which is chosen already: nothing changes, and the next read is an entry too.
  ASSERT_TRUE(tap("inOption"));
  EXPECT_TRUE(Model::instance().readerDirectionIsEntry);
  ASSERT_TRUE(readAndWait(2));
  EXPECT_EQ(recordedDirections(), (QList<qint64>{1, 1})) << "recorded as the other direction";

  // "out" is a change: the reader turns to exits.
  ASSERT_TRUE(tap("outOption"));
  EXPECT_FALSE(Model::instance().readerDirectionIsEntry);
  ASSERT_TRUE(readAndWait(3));
  EXPECT_EQ(recordedDirections(), (QList<qint64>{1, 1, 0}));
}

// The PIN step of a live read at 1280 x 720: the whole pad shows, the keyboard's digits and Enter
// give the PIN, a read from another source meanwhile is refused with a message (not silently
// dropped), and once the PIN is given the lamps at the top show the outcome.
TEST_F(LiveAndQuestionnaireTest, ThePinPadFitsTakesTheKeyboardAndRefusesAReadMeanwhileAloud) {
  startSynchronised(Profile::liveValidation, s("LIVE_VALIDATION"));
  ASSERT_TRUE(waitUntil([this] { return showing("liveValidationBanner"); }, 20000)) << "no live-validation screen";
  ASSERT_TRUE(waitUntil([] { return ServerStatusStream::instance().lastStatus() == ServerStatus::CONNECTED; }, 15000));
  ASSERT_EQ(view_->size(), QSize(1280, 720));

  type(s(Site::kHolders[2].badge));
  ASSERT_TRUE(waitUntil([this] { return showing("livePinPad"); }, 20000)) << text("liveStatusText").toStdString();
  const auto inWindow = [this](const char* name) {
    const QQuickItem* shown = item(name);
    if (!shown) return false;
    const QRectF area = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
    return QRectF(0, 0, view_->width(), view_->height()).contains(area);
  };
  EXPECT_TRUE(inWindow("livePinPad")) << "the pad runs out of the window";
  EXPECT_TRUE(inWindow("pinKey_0"));
  EXPECT_TRUE(inWindow("statusLamps"));

  // A scanner's read while the PIN is awaited.
  BadgeScanStream::instance().setBadgeData({.badgeType = s("BARCODE"), .badgeData = s(Site::kHolders[0].badge)});
  ASSERT_TRUE(waitUntil([this] { return text("toastText") == s("Badge refused: finish the current one first"); }, 5000))
      << "the read went without a word";
  EXPECT_TRUE(showing("livePinPad"));

  // A badge presented to the keyboard wedge while the PIN field has the keyboard: its keys never
  // reach the field (nor its Enter, which would hand in a wrong PIN); it is refused aloud.
  ASSERT_TRUE(waitUntil([this] { return view_->activeFocusItem() == item("livePinField"); }, 5000));
  type(s(Site::kHolders[1].badge));
  ASSERT_TRUE(waitUntil([this] { return text("toastText") == AppLocalizations::translate("read_refused_secret_typed"); },
                        5000))
      << "the badge typed into the PIN step went without a word";
  EXPECT_TRUE(item("livePinField")->property("text").toString().isEmpty()) << "the badge went into the PIN";
  EXPECT_TRUE(showing("livePinPad"));
  EXPECT_EQ(endpoint_->records().size(), 1);

  // The PIN from the keyboard, as the holder types it: the keyboard-wedge listener leaves it alone.
  typeAsPerson(s(Site::kPin));
  ASSERT_TRUE(waitUntil([this] { return lastQueued().contains(s("&online=")); }, 20000)) << "the PIN was not taken";
  EXPECT_FALSE(showing("livePinPad"));
  EXPECT_EQ(item("statusLamps")->property("lamps").toList(), (QVariantList{false, false, true}));
  EXPECT_TRUE(inWindow("statusLamps")) << "the page stayed scrolled";
  // One read asked the server, and one access was queued: neither the PIN nor the refused read
  // became a read of its own.
  EXPECT_EQ(endpoint_->records().size(), 1);
  EXPECT_EQ(queuedCount(), 1);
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
  // The picture "<name>[_<language>]_<orientation>.png".
  void shot(const QString& name) {
    saveReviewShot(folder_, name, 600);
  }
  QString folder_;
};

TEST_F(LiveAndQuestionnaireShots, Screens) {
  const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
  if (!language.isEmpty()) app_testing::run(prefs().setString(s("selected_language"), language));
  const bool portrait = qEnvironmentVariableIsSet("KELTRIN_REVIEW_PORTRAIT");
  if (portrait) view_->resize(720, 1280);
  if (qEnvironmentVariableIsSet("KELTRIN_REVIEW_QUESTIONNAIRE")) {
    startSynchronised(Profile::questionnaire, s("ENTRY"));
    scanAndAwaitQuestionnaire();
    questionnaire()->setText(1, s("36.6"));
    shot(s("questionnaire"));
    ASSERT_TRUE(tap("question_7"));
    shot(s("questionnaire_deny"));
    ASSERT_TRUE(tap("negativeButton"));
    QMetaObject::invokeMethod(validationPage(), "back");
    shot(s("questionnaire_skip"));
    return;
  }
  startSynchronised(Profile::liveValidation, s("LIVE_VALIDATION"));
  ASSERT_TRUE(waitUntil([this] { return showing("liveValidationBanner"); }, 20000));
  endpoint_->setReplyForBadge(s(Site::kScriptedBadges[0]), keltrin::sim::LiveActivityEndpoint::decision(9));
  shot(s("live_page"));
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
  scan(Site::kScriptedBadges[0], "live_denied");
  // The server fails: the reader's own decisions.
  endpoint_->setReply(keltrin::sim::LiveActivityEndpoint::statusCode(4));
  scan("5001", "live_offline_accepted");
  scan("9999", "live_offline_unknown");
}

}  // namespace
}  // namespace ktr
