// The enrolment and the visitor registration as the program runs them, from its own start-up
// (runStartup) with its own QML, offscreen: a reader whose start-up mode is enrollment opens the
// form, and its app bar's "enroll" stores the user, queues "CREATE_USER" and lists the user; a
// fresh installation in demo mode offers the visitor button, and "done" shows the first
// passage's result with one row in the demo history and nothing queued.

#include <QFont>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/mode/mode_qml.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/test_support/recording_player.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/tests/qml_test_support.h"
#include "keltrin2/validation/screen/validation_screen_qml.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "tools/testing/key_input.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/window_picture.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

// The program's start-up in a view of the test's size, with the world of StartupWorldTest.
class FormsStartupTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    // The pages again: the state tests of this binary stand stubs in for them and remove them.
    registerModeScreens();
    registerValidationScreen();
    PlatformPlugins::replace<vane::AudioPlayer>(player_);
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    FileLogger::instance().setCollaborators(
        {folder_.filePath(s("documents")), folder_.filePath(s("data")), {}, nullptr});
    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    environment_.preferencesFile = folder_.filePath(s("prefs.json"));
    environment_.assetsFolder = s(KELTRIN_DATA_DIR "/vane_assets");
    AppAssets::setFolder(environment_.assetsFolder);
    environment_.secureStore = secureStore_;
    environment_.qmlEngine = view_->engine();
    environment_.showRoot = [this] {
      view_->setSource(QUrl(s("qrc:/keltrin/Main.qml")));
      return view_->status() == QQuickView::Ready;
    };
  }

  void TearDown() override {
    removePlatformErrorHook();
    Navigator::instance().clear();
    app_testing::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PlatformPlugins::replace<vane::AudioPlayer>(nullptr);
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    AppAssets::setFolder(QString());
    FileLogger::instance().reset();
    StartupWorldTest::TearDown();
  }

  QQuickItem* item(const QString& name) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->rootObject(), items);
    for (QQuickItem* found : items) {
      if (found->objectName() == name && found->isVisible()) return found;
    }
    return nullptr;
  }
  bool showing(const char* name) const { return item(s(name)) != nullptr; }
  // Types into a form's field as the operator does, by its row's object name.
  void typeInto(const char* row, const QString& text) {
    QQuickItem* found = item(s(row));
    ASSERT_NE(found, nullptr) << row;
    QObject* field = found->property("field").value<QObject*>();
    ASSERT_NE(field, nullptr) << row;
    field->setProperty("text", text);
  }
  // Picks the item at `index` of a drop-down, as the operator does.
  void pick(const char* dropDown, int index) {
    QQuickItem* found = item(s(dropDown));
    ASSERT_NE(found, nullptr) << dropDown;
    QObject* combo = found->findChild<QObject*>(s("combo"));
    ASSERT_NE(combo, nullptr);
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, index));
  }
  void tap(const char* name) {
    QQuickItem* found = item(s(name));
    ASSERT_NE(found, nullptr) << name;
    QMetaObject::invokeMethod(found, "clicked");
  }
  // The text field of a form's row, or the field of that name itself.
  QQuickItem* fieldOf(const char* row) const {
    QQuickItem* found = item(s(row));
    if (found == nullptr || (found->flags() & QQuickItem::ItemAcceptsInputMethod)) return found;
    return found->property("field").value<QQuickItem*>();
  }
  QString fieldText(const char* row) const {
    const QQuickItem* field = fieldOf(row);
    return field ? field->property("text").toString() : s("<none>");
  }
  // Gives the keyboard to a form's field, as a tap into it does.
  void focusField(const char* row) {
    QQuickItem* field = fieldOf(row);
    ASSERT_NE(field, nullptr) << row;
    field->forceActiveFocus();
    ASSERT_TRUE(waitUntil([this, field] { return view_->activeFocusItem() == field; }, 5000)) << row;
  }
  // Keys as the operator types them, one by one.
  void typeByHand(const QString& text) { keltrin::testing::typeByHand(*view_, text); }
  // A badge presented to the keyboard-wedge reader, its capitals typed with Shift.
  void presentBadge(const QString& badge) {
    keltrin::testing::spinFor(300);
    keltrin::testing::typeBadgeAsUsbWedge(*view_, badge);
  }

  std::unique_ptr<QQuickView> view_;
  AppEnvironment environment_;
  std::shared_ptr<app_testing::RecordingPlayer> player_ = std::make_shared<app_testing::RecordingPlayer>();
};

TEST_F(FormsStartupTest, AReaderInEnrollmentModeEnrolsFromItsAppBar) {
  setUpReader(s("ENROLLMENT"));
  insert(s("roles"), {{s("id"), 3}, {s("name"), s("Contractor")}, {s("is_admin"), 0}});
  insert(s("groups"), {{s("id"), 4}, {s("name"), s("Staff")}});
  insert(s("companies"), {{s("id"), 2}, {s("name"), s("Globex")}});
  view_->resize(800, 1000);
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("enrollmentPage"); }, 20000)) << "no enrolment form";
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/enrollment"));
  ASSERT_TRUE(showing("enrollButton")) << "out of demo mode the app bar enrols";

  typeInto("firstNameField", s("Ada"));
  typeInto("lastNameField", s("Byron"));
  QQuickItem* badge = item(s("badgeField"));
  ASSERT_NE(badge, nullptr);
  badge->setProperty("text", s("4242"));
  QMetaObject::invokeMethod(badge, "textEdited");
  pick("roleDropDown", 1);
  pick("accessGroupDropDown", 1);
  tap("enrollButton");

  ASSERT_TRUE(waitUntil(
      [] { return !DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_queue")).isEmpty(); }, 10000))
      << "nothing queued";
  DatabaseInterface& database = DatabaseUtils::instance().server();
  const DbRows users = database.rawQuery(s("SELECT id, first_name, role_id FROM users"));
  ASSERT_EQ(users.size(), 1);
  const qint64 userId = users.first().value(s("id")).toLongLong();
  EXPECT_EQ(users.first().value(s("role_id")).toLongLong(), 3);
  EXPECT_EQ(
      database.rawQuery(s("SELECT badge_no FROM badges WHERE user_id = ?"), {userId}).value(0).value(s("badge_no")),
      QVariant(s("4242")));
  const DbRows queued = database.rawQuery(s("SELECT request, user_id, enter_exit FROM activity_queue"));
  EXPECT_EQ(queued.first().value(s("request")).toString(), s("CREATE_USER"));
  EXPECT_EQ(queued.first().value(s("user_id")).toLongLong(), -1);
  const DbRows logged = database.rawQuery(s("SELECT user_id FROM activity_log"));
  ASSERT_EQ(logged.size(), 1);
  EXPECT_EQ(logged.first().value(s("user_id")).toLongLong(), userId);

  // The new one is listed, and once the form's choices are kept for the next user, the form is
  // ready for that user.
  ASSERT_TRUE(waitUntil([this] { return showing("recentUser_0"); }, 10000)) << "not listed";
  EXPECT_TRUE(item(s("recentUser_0"))->property("name").toString().contains(s("Ada")));
  ASSERT_TRUE(waitUntil(
      [this] {
        return item(s("firstNameField"))->property("field").value<QObject*>()->property("text").toString().isEmpty();
      },
      10000))
      << "the form was not cleared";
  EXPECT_EQ(item(s("badgeField"))->property("text").toString(), s("4243"));
}

// A badge presented to the keyboard wedge on the enrolment form goes to its badge field, whichever
// field has the keyboard, and also when none has it: the name being typed keeps its text, and
// nothing refuses the read. The operator still types into every field, the badge's included.
TEST_F(FormsStartupTest, AWedgesBadgeGoesToTheEnrolmentsBadgeFieldWhereverTheCursorIs) {
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  setUpReader(s("ENROLLMENT"));
  view_->resize(800, 1000);
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("enrollmentPage"); }, 20000)) << "no enrolment form";

  focusField("lastNameField");
  typeByHand(s("Smith"));
  ASSERT_TRUE(waitUntil([this] { return fieldText("lastNameField") == s("Smith"); }, 5000))
      << fieldText("lastNameField").toStdString();
  presentBadge(s("EN0042"));
  ASSERT_TRUE(waitUntil([this] { return fieldText("badgeField") == s("EN0042"); }, 10000))
      << "the badge field shows " << fieldText("badgeField").toStdString() << ", the last name "
      << fieldText("lastNameField").toStdString();
  keltrin::testing::spinFor(300);
  EXPECT_EQ(fieldText("lastNameField"), s("Smith"));

  // The keyboard beside the fields.
  item(s("enrollmentForm"))->forceActiveFocus();
  presentBadge(s("EN0043"));
  EXPECT_TRUE(waitUntil([this] { return fieldText("badgeField") == s("EN0043"); }, 10000))
      << fieldText("badgeField").toStdString();
  keltrin::testing::spinFor(300);
  EXPECT_TRUE(log.lines.filter(s("refused")).isEmpty()) << log.lines.join(u'\n').toStdString();

  // The operator adds to the badge number by hand.
  focusField("badgeField");
  typeByHand(s("7"));
  EXPECT_TRUE(waitUntil([this] { return fieldText("badgeField") == s("EN00437"); }, 5000))
      << fieldText("badgeField").toStdString();
  EXPECT_EQ(fieldText("lastNameField"), s("Smith"));
}

// The form's labels stand in one column and its fields start at one edge, the badge's too, also
// when the form opens with the next badge number already in its field, in both orientations.
TEST_F(FormsStartupTest, TheBadgeRowKeepsTheFormsColumnsWhenTheFormOpensWithABadgeNumber) {
  setUpReader(s("ENROLLMENT"));
  // As long as a wedge's reads may be: wider in its field than the field's share of the row.
  const QString last = s("41") + QString(70, u'0');
  app_testing::run(prefs().setString(s("last_badge_number"), last));
  view_->resize(1280, 720);
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([&] { return fieldText("badgeField") == last.chopped(1) + u'1'; }, 20000))
      << "no badge number proposed: " << fieldText("badgeField").toStdString();
  for (const QSize size : {QSize(1280, 720), QSize(720, 1280)}) {
    SCOPED_TRACE(size.width());
    view_->resize(size);
    app_testing::processEvents();
    // A hidden window lays its rows out when it is drawn.
    keltrin::testing::hiddenWindowPicture(*view_);
    const auto left = [](const QQuickItem* found) { return found->mapToScene(QPointF(0, 0)).x(); };
    const QQuickItem* nameField = fieldOf("firstNameField");
    const QQuickItem* badgeLabel = item(s("badgeLabel"));
    const QQuickItem* nameLabel = item(s("firstNameField"))->findChild<QQuickItem*>(s("caption"));
    ASSERT_NE(badgeLabel, nullptr);
    ASSERT_NE(nameLabel, nullptr);
    EXPECT_NEAR(left(fieldOf("badgeField")), left(nameField), 1.0);
    EXPECT_NEAR(badgeLabel->width(), nameLabel->width(), 1.0);
    EXPECT_NEAR(left(item(s("companyDropDown"))), left(nameField), 1.0);
  }
}

// A fresh installation: demo mode on the demo database the build made.
class VisitorDemoStartupTest : public FormsStartupTest {
 protected:
  VisitorDemoStartupTest() { loadDatabaseOnSetUp_ = false; }
  void SetUp() override {
    FormsStartupTest::SetUp();
    useTheBuildsDemoDatabaseKey();
  }
};

TEST_F(VisitorDemoStartupTest, TheVisitorButtonRegistersAVisitorWhosePassageIsShownAndKeptInTheDemoHistory) {
  view_->resize(600, 1000);
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  ASSERT_TRUE(showing("optionButton_visitor")) << "the demo profile offers the visitor button";
  DatabaseFfi& demo = *DemoMode::instance().demoDatabase();
  const qsizetype historyBefore = demo.rawQuery(s("SELECT id FROM activity_log")).size();
  tap("optionButton_visitor");
  ASSERT_TRUE(waitUntil([this] { return showing("visitorEnrollPage"); }, 10000)) << "no visitor form";
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/visitor"));

  typeInto("firstNameField", s("Vera"));
  typeInto("lastNameField", s("Quinn"));
  typeInto("badgeField", s("V-555"));
  tap("doneButton");

  // The result screen in the form's place (the demo profile asks this new holder for a PIN there).
  ASSERT_TRUE(waitUntil([] { return Navigator::instance().screenStack().endsWith(s("UserValidationPage")); }, 20000))
      << "no result";
  EXPECT_EQ(Navigator::instance().screenStack(), (QStringList{s("EntryExitPage"), s("UserValidationPage")}));
  const DbRows visitors = demo.rawQuery(s("SELECT id FROM users WHERE is_visitor = '1' AND first_name = 'Vera'"));
  ASSERT_EQ(visitors.size(), 1);
  const DbRows history = demo.rawQuery(s("SELECT request, user_id, badge_no FROM activity_log ORDER BY id"));
  ASSERT_EQ(history.size(), historyBefore + 1) << "the passage's one row";
  EXPECT_EQ(history.last().value(s("request")).toString(), s("ACCESS"));
  EXPECT_EQ(history.last().value(s("user_id")).toLongLong(), visitors.first().value(s("id")).toLongLong());
  EXPECT_EQ(history.last().value(s("badge_no")).toString(), s("V-555"));
  EXPECT_TRUE(demo.rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
  EXPECT_TRUE(DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
}

// On the visitor form a badge presented while the licence number is typed goes to the badge field,
// which then has the keyboard for the operator's own keys; the licence number keeps its text.
TEST_F(VisitorDemoStartupTest, AWedgesBadgeGoesToTheVisitorsBadgeFieldNotTheLicenceNumber) {
  keltrin::testing::LogCapture log(s("keltrin.app.reads"));
  view_->resize(600, 1000);
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  tap("optionButton_visitor");
  ASSERT_TRUE(waitUntil([this] { return showing("visitorEnrollPage"); }, 10000)) << "no visitor form";

  focusField("licenseNumberField");
  typeByHand(s("D12"));
  ASSERT_TRUE(waitUntil([this] { return fieldText("licenseNumberField") == s("D12"); }, 5000))
      << fieldText("licenseNumberField").toStdString();
  presentBadge(s("W881"));
  ASSERT_TRUE(waitUntil([this] { return fieldText("badgeField") == s("W881"); }, 10000))
      << "the badge field shows " << fieldText("badgeField").toStdString() << ", the licence number "
      << fieldText("licenseNumberField").toStdString();
  keltrin::testing::spinFor(300);
  EXPECT_EQ(fieldText("licenseNumberField"), s("D12"));
  EXPECT_TRUE(log.lines.filter(s("refused")).isEmpty()) << log.lines.join(u'\n').toStdString();

  ASSERT_TRUE(waitUntil([this] { return view_->activeFocusItem() == fieldOf("badgeField"); }, 5000))
      << "the badge field did not take the keyboard";
  typeByHand(s("5"));
  EXPECT_TRUE(waitUntil([this] { return fieldText("badgeField") == s("W8815"); }, 5000))
      << fieldText("badgeField").toStdString();
}

// The form's title is sized as on a tall screen whichever way the screen stands; wider than high
// only the title's limit of 20 holds it, also on a screen too narrow to reach that limit with
// the two per cent of the width that the mode screens' titles take there.
TEST_F(VisitorDemoStartupTest, TheVisitorTitleKeepsItsTallScreenSizeUpToTheWideScreensLimit) {
  view_->resize(600, 1000);
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  tap("optionButton_visitor");
  ASSERT_TRUE(waitUntil([this] { return showing("visitorEnrollPage"); }, 10000)) << "no visitor form";
  const auto titleSize = [this] {
    const QQuickItem* form = item(s("visitorEnrollPage"));
    const QQuickItem* title = form ? form->findChild<QQuickItem*>(s("pageTitle")) : nullptr;
    return title ? title->property("font").value<QFont>().pixelSize() : -1;
  };
  EXPECT_EQ(titleSize(), 29) << "600 wide: 4.8 per cent";

  // 800 wide and 480 high: 4.8 per cent (38) stops at the limit; two per cent would be 16.
  view_->resize(800, 480);
  view_->rootObject()->setSize(QSizeF(800, 480));
  EXPECT_TRUE(waitUntil([&titleSize] { return titleSize() == 20; }, 5000)) << "the title is " << titleSize();
}

// The visitor's photo frame is a square of 0.7 of the screen's width, also where the form's
// column is narrower; the zip keeps five characters, letters included, and Enter moves from the
// names on to the next field.
TEST_F(VisitorDemoStartupTest, ThePhotoFrameFollowsTheScreensWidthAndTheZipKeepsLetters) {
  view_->resize(600, 1000);
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  app_testing::run(prefs().setBool(s("extended_visitor_fields"), true));
  tap("optionButton_visitor");
  ASSERT_TRUE(waitUntil([this] { return showing("visitorEnrollPage"); }, 10000)) << "no visitor form";
  for (const QSize size : {QSize(600, 1000), QSize(1280, 720)}) {
    SCOPED_TRACE(size.width());
    view_->resize(size);
    view_->rootObject()->setSize(QSizeF(size));
    // What the frame asks of the form's layout (a hidden window lays its layouts out only when
    // drawn).
    EXPECT_TRUE(waitUntil(
        [this, size] {
          const QQuickItem* frame = item(s("photoFrame"));
          return frame && frame->implicitWidth() == size.width() * 0.7 && frame->implicitHeight() == size.width() * 0.7;
        },
        5000))
        << "the frame is " << (item(s("photoFrame")) ? item(s("photoFrame"))->implicitWidth() : -1);
  }

  ASSERT_TRUE(waitUntil([this] { return showing("zipField"); }, 5000)) << "no address fields";
  typeInto("zipField", s("K1A0B2"));
  EXPECT_EQ(item(s("zipField"))->property("field").value<QObject*>()->property("text").toString(), s("K1A0B"));

  auto* first = item(s("firstNameField"))->property("field").value<QQuickItem*>();
  first->forceActiveFocus();
  ASSERT_TRUE(waitUntil([this, first] { return view_->activeFocusItem() == first; }, 5000));
  keltrin::testing::typeAsPerson(*view_, s("Vera"));
  EXPECT_TRUE(waitUntil(
      [this] { return view_->activeFocusItem() == item(s("lastNameField"))->property("field").value<QQuickItem*>(); },
      5000))
      << "Enter did not move on to the last name";
}

}  // namespace
}  // namespace ktr
