// The kit's QML elements as screens use them: every element loads in the application's style
// without a warning, and the behaviours that live in QML (masking, clearing, the knob, the
// dialogs' own copies of their texts, the filters of the fields) hold.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QPointer>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/base/app_assets.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/localization_qml.h"
#include "keltrin2/tests/qml_test_support.h"
#include "keltrin2/ui_kit/qml_ui_services.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using keltrin::testing::spinUntil;

class KitQmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keltrin::testing::useApplicationStyle();
    registerLocalizationQmlTypes();
    registerUiKitQmlTypes();
    AppLocalizations::instance().reset();
    AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE));
    addUiKitImageProviders(engine_);
    QObject::connect(&engine_, &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings_ << w; });
  }
  void TearDown() override {
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
    window_.reset();
    AppAssets::setFolder(QString());
  }

  // `body` inside a window of the application's style; the element is found by object name.
  // The window is never shown: these tests check what the elements do, the gallery how they
  // look. (Drawn offscreen, Qt's software renderer leaves an icon's texture behind whenever a
  // focused field keeps it redrawing.)
  QObject* load(const QString& body) {
    window_.reset();
    const QString source = QStringLiteral(
                               "import QtQuick\nimport QtQuick.Controls\nimport Keltrin\nimport \"qrc:/keltrin/ui_kit\"\n"
                               "ApplicationWindow { width: 800; height: 1000; visible: false\n") +
                           body + QStringLiteral("\n}\n");
    QQmlComponent component(&engine_);
    component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/keltrin/ui_kit/tests/Test.qml")));
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_NE(window_, nullptr) << component.errorString().toStdString();
    return window_.get();
  }
  template <class T = QObject>
  T* find(const char* name) const {
    return window_ ? window_->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }

  QQmlEngine engine_;
  QList<QQmlError> warnings_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(KitQmlTest, EveryElementLoads) {
  const char* elements[] = {
      "PlainLabel { text: '<b>x</b>' }", "UserPhoto { size: 80 }", "AnimatedNotice { text: 'Hello' }",
      "BannerLogo {}", "Banner { width: 400; height: 600; prompt: 'Present your badge'; logoFile: 'entry.png' }",
      "PageTitle { text: 'T' }", "NameText { text: 'Jane' }", "DrawerHeader {}",
      "UserListTile { name: 'Doe, Jane'; lines: ['Badge: 1'] }", "PickListRow { label: 'Door 1' }",
      "SortToggle { label: 'Last'; column: 'last_name' }", "SettingsRow { title: 'T'; subtitle: 'S' }",
      "LoadingPlaceholder {}", "MessagePlaceholder { text: 'Nothing' }", "RootedDeviceWarning {}",
      "AlertDialog { title: 'T'; message: 'M'; textPositive: 'OK' }", "PasswordDialog {}", "SecretField {}",
      "ToastHost {}", "SnackBarHost {}", "UiServicesHost {}", "KtrButton { text: 'B' }", "SvgIcon { name: 'check' }",
      "ImageButton { iconName: 'ic_enroll_user'; text: 'Enrol' }", "PinPad {}", "LogoutChoice {}",
      "SwipeToUnlock { width: 400; height: 600 }", "VolumeSlider {}", "ImageFrame {}", "PhotoBlock {}",
      "FingerprintBlock {}", "KtrTextField {}", "TextFieldRow { label: 'L' }", "ExtendedEnrollFields { shown: true }",
      "DropDown {}", "DateField { dateText: '2026-01-01' }", "DateDialog {}", "CheckRow { label: 'L'; required: true }",
      "RequiredLabel { label: 'L' }", "YesNoRow { label: 'L'; yesText: 'Y'; noText: 'N' }", "SearchBox {}",
      "SwipeRow {}", "ListTitle { text: 'Doors' }", "FormLabel { text: 'Server' }", "LineBox {}", "FramedBox {}",
  };
  for (const char* element : elements) {
    SCOPED_TRACE(element);
    ASSERT_NE(load(QString::fromLatin1(element)), nullptr);
  }
}

TEST_F(KitQmlTest, OutsideTextStaysPlainText) {
  load(QStringLiteral("PlainLabel { objectName: 'label'; text: '<img src=\"http://example.invalid/x.png\">' }"));
  QObject* label = find("label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->property("textFormat").toInt(), 0 /* Text.PlainText */);
  label->setProperty("textFormat", 1);
  EXPECT_EQ(label->property("textFormat").toInt(), 0) << "a screen cannot switch it to markup";
}

TEST_F(KitQmlTest, ThePinPadMasksHandsOverAndEmptiesItsField) {
  load(QStringLiteral("PinPad { objectName: 'pad'; property var pins: []; onSubmitted: pin => pins.push(pin) }"));
  QObject* pad = find("pad");
  auto* field = find<QQuickItem>("pinField");
  ASSERT_TRUE(pad && field);
  EXPECT_EQ(field->property("echoMode").toInt(), 2 /* Password */);
  EXPECT_TRUE(field->inputMethodQuery(Qt::ImHints).toInt() & Qt::ImhSensitiveData);

  field->setProperty("text", QStringLiteral("1234"));
  QMetaObject::invokeMethod(pad, "submitPin");
  EXPECT_EQ(field->property("text").toString(), QString());
  QMetaObject::invokeMethod(pad, "submitPin");  // empty: handed over empty
  EXPECT_EQ(pad->property("pins").toStringList(), (QStringList{QStringLiteral("1234"), QString()}));

  // The eye shows the digits; the field still counts as secret for the wedge.
  QMetaObject::invokeMethod(find("eyeButton"), "clicked");
  EXPECT_EQ(field->property("echoMode").toInt(), 0 /* Normal */);
  EXPECT_TRUE(field->inputMethodQuery(Qt::ImHints).toInt() & Qt::ImhSensitiveData);
  QMetaObject::invokeMethod(pad, "submitPin");
  EXPECT_EQ(field->property("echoMode").toInt(), 0) << "the eye survives a submission";
}

TEST_F(KitQmlTest, TheKnobUnlocksFromNineTenthsAndThenStays) {
  load(QStringLiteral("SwipeToUnlock { objectName: 'swipe'; width: 660; height: 600; property int unlocks: 0;"
                      " onUnlocked: unlocks++ }"));
  QObject* swipe = find("swipe");
  ASSERT_NE(swipe, nullptr);
  const auto dragAndRelease = [swipe](double dx) {
    QMetaObject::invokeMethod(swipe, "dragBy", Q_ARG(QVariant, dx));
    QMetaObject::invokeMethod(swipe, "release");
  };
  dragAndRelease(0.89 * 600);
  EXPECT_EQ(swipe->property("position").toDouble(), 0);
  EXPECT_FALSE(swipe->property("isUnlocked").toBool());
  dragAndRelease(0.9 * 600);
  EXPECT_TRUE(swipe->property("isUnlocked").toBool());
  EXPECT_EQ(swipe->property("position").toDouble(), 600);
  dragAndRelease(-300);
  EXPECT_EQ(swipe->property("position").toDouble(), 600) << "drags are ignored once unlocked";
  EXPECT_EQ(swipe->property("unlocks").toInt(), 1);
}

TEST_F(KitQmlTest, EachDialogShowsItsOwnCopyAndAnswersForItself) {
  QmlUiServices services;
  load(QStringLiteral("UiServicesHost { objectName: 'host' }"));
  find("host")->setProperty("services", QVariant::fromValue(&services));
  AlertDialogContent first{QStringLiteral("Exit"), QStringLiteral("Leave the reader?"), QStringLiteral("Yes"),
                           QStringLiteral("No")};
  AlertDialogContent second{QStringLiteral("Panic"), QString(), QStringLiteral("Send"), QString()};
  auto firstAnswer = services.showDialog(first, true);
  auto secondAnswer = services.showDialog(second, false);
  auto* firstDialog = find("alertDialog1");
  auto* secondDialog = find("alertDialog2");
  ASSERT_TRUE(firstDialog && secondDialog);
  EXPECT_EQ(firstDialog->property("title").toString(), QStringLiteral("Exit"));
  EXPECT_EQ(firstDialog->property("textNegative").toString(), QStringLiteral("No"));
  EXPECT_EQ(secondDialog->property("textNegative").toString(), QString());
  EXPECT_EQ(secondDialog->property("closePolicy").toInt(), 0) << "not dismissible: only its buttons close it";

  QMetaObject::invokeMethod(firstDialog, "choose", Q_ARG(QVariant, 1));
  EXPECT_EQ(keltrin::testing::waitFor(std::move(firstAnswer)), DialogChoice::negative);
  QMetaObject::invokeMethod(secondDialog, "choose", Q_ARG(QVariant, 0));
  EXPECT_EQ(keltrin::testing::waitFor(std::move(secondAnswer)), DialogChoice::positive);

  services.showToast(QStringLiteral("Saved"));
  EXPECT_EQ(find("toastText")->property("text").toString(), QStringLiteral("Saved"));
  EXPECT_TRUE(find("toastHost")->property("visible").toBool());
  EXPECT_FALSE(find("toastHost")->property("modal").toBool()) << "a toast never blocks the wedge";
}

TEST_F(KitQmlTest, APasswordDialogStaysOpenOnARefusedEntryAndForgetsEveryEntry) {
  QmlUiServices services;
  load(QStringLiteral("UiServicesHost { objectName: 'host' }"));
  find("host")->setProperty("services", QVariant::fromValue(&services));
  QStringList toasts;
  QObject::connect(&services, &QmlUiServices::toastRequested, [&](const QString& text) { toasts << text; });
  PasswordRequest request;
  request.message = QStringLiteral("Enter the password to exit");
  request.accept = [](const QString& entry) { return entry.trimmed() == QStringLiteral("s3cret"); };
  request.refusedToast = QStringLiteral("Please enter a valid password");
  auto answer = services.askPassword(request);

  // The dialog deletes itself a moment after it closed.
  QPointer<QObject> dialog = find("passwordDialog1");
  QPointer<QQuickItem> field = find<QQuickItem>("passwordField");
  ASSERT_TRUE(dialog && field);
  EXPECT_EQ(field->property("echoMode").toInt(), 2 /* Password */);
  field->setProperty("text", QStringLiteral("guess"));
  QMetaObject::invokeMethod(find("okButton"), "clicked");
  EXPECT_TRUE(dialog->property("visible").toBool());
  EXPECT_EQ(toasts, QStringList{QStringLiteral("Please enter a valid password")});

  field->setProperty("text", QStringLiteral(" s3cret "));
  QMetaObject::invokeMethod(find("okButton"), "clicked");
  EXPECT_TRUE(keltrin::testing::waitFor(std::move(answer)));
  ASSERT_TRUE(spinUntil([&] { return !dialog || !dialog->property("visible").toBool(); }));
  EXPECT_TRUE(!field || field->property("text").toString().isEmpty()) << "the entry is not kept after closing";
  ASSERT_TRUE(spinUntil([&] { return dialog.isNull(); }));
}

TEST_F(KitQmlTest, FieldsKeepTheirLimitsAndTheSearchBoxItsCloseRule) {
  load(QStringLiteral("Column {\n"
                      " KtrTextField { objectName: 'zip'; lengthLimit: 5 }\n"
                      " KtrTextField { objectName: 'name' }\n"
                      " KtrTextField { objectName: 'address'; filter: 'ipAddress' }\n"
                      " SearchBox { objectName: 'search'; label: 'Search'; property var reports: [];"
                      "   onEdited: text => reports.push(text) }\n"
                      "}"));
  QObject* zip = find("zip");
  zip->setProperty("text", QStringLiteral("123456"));
  EXPECT_EQ(zip->property("text").toString(), QStringLiteral("12345"));
  QObject* name = find("name");
  name->setProperty("text", QStringLiteral("Jane\nDoe"));
  EXPECT_EQ(name->property("text").toString(), QStringLiteral("JaneDoe"));
  QObject* address = find("address");
  address->setProperty("text", QStringLiteral("10.0.0.1:80"));
  EXPECT_EQ(address->property("text").toString(), QStringLiteral("10.0.0.180"));

  QObject* search = find("search");
  QObject* close = find("closeButton");
  QMetaObject::invokeMethod(close, "clicked");
  EXPECT_TRUE(search->property("reports").toStringList().isEmpty()) << "closing an empty field reports nothing";
  search->setProperty("text", QStringLiteral("smith"));
  QMetaObject::invokeMethod(close, "clicked");
  EXPECT_EQ(search->property("text").toString(), QString());
  EXPECT_EQ(search->property("reports").toStringList(), QStringList{QString()});
}

TEST_F(KitQmlTest, TheSortToggleStartsDescendingAndAsksForAscendingFirst) {
  load(QStringLiteral("SortToggle { objectName: 'sort'; column: 'last_name'; property var clauses: [];"
                      " onSortChanged: clause => clauses.push(clause) }"));
  QObject* sort = find("sort");
  QMetaObject::invokeMethod(sort, "clicked");
  QMetaObject::invokeMethod(sort, "clicked");
  EXPECT_EQ(sort->property("clauses").toStringList(),
            (QStringList{QStringLiteral("ORDER BY last_name  ASC"), QStringLiteral("ORDER BY last_name  DESC")}));
}

TEST_F(KitQmlTest, TheChoiceListChoosesTheFirstItemWhenItsItemsArrive) {
  load(QStringLiteral("DropDown { objectName: 'choice'; property int reports: 0; onChosen: reports++ }"));
  QObject* choice = find("choice");
  EXPECT_TRUE(find("loadingBox")->property("visible").toBool());
  QVariantList items;
  for (const auto& [id, label] : {std::pair{"3", "North gate"}, std::pair{"5", "South gate"}}) {
    items << QVariantMap{{QStringLiteral("id"), QString::fromLatin1(id)}, {QStringLiteral("name"), QString::fromLatin1(label)}};
  }
  choice->setProperty("items", items);
  EXPECT_EQ(choice->property("currentId").toString(), QStringLiteral("3"));
  EXPECT_EQ(find("combo")->property("currentIndex").toInt(), 0);
  EXPECT_EQ(choice->property("reports").toInt(), 0) << "the automatic choice is not reported";
  choice->setProperty("initialId", QStringLiteral("5"));
  EXPECT_EQ(find("combo")->property("currentIndex").toInt(), 1);
  items.removeLast();
  choice->setProperty("items", items);
  EXPECT_EQ(choice->property("currentId").toString(), QStringLiteral("3")) << "the chosen item left the list";
}

}  // namespace
}  // namespace ktr
