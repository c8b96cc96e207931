// The kit's QML elements as screens use them: every element loads in the application's style
// without a warning, and the behaviours that live in QML (masking, clearing, the knob, the
// dialogs' own copies of their texts, the filters of the fields) hold.

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QPointer>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener_item.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/localization_qml.h"
#include "keltrin2/tests/qml_test_support.h"
#include "keltrin2/ui_kit/qml_ui_services.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/key_input.h"
#include "tools/testing/window_picture.h"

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
      "AlertDialog { title: 'T'; message: 'M'; textPositive: 'OK' }", "PasswordDialog {}", "TextEntryDialog {}", "SecretField {}",
      "ToastHost {}", "SnackBarHost {}", "UiServicesHost {}", "KtrButton { text: 'B' }", "SvgIcon { name: 'check' }",
      "ImageButton { iconName: 'ic_enroll_user'; text: 'Enrol' }", "PinPad {}", "LogoutChoice {}",
      "SwipeToUnlock { width: 400; height: 600 }", "VolumeSlider {}", "ImageFrame {}", "PhotoBlock {}",
      "FingerprintBlock {}", "KtrTextField {}", "TextFieldRow { label: 'L' }", "ExtendedEnrollFields { shown: true }",
      "DropDown {}", "DateField { dateText: '2026-01-01' }", "DateDialog {}", "CheckRow { label: 'L'; required: true }",
      "RequiredLabel { label: 'L' }", "YesNoRow { label: 'L'; yesText: 'Y'; noText: 'N' }", "SearchBox {}",
      "SwipeRow {}", "ListTitle { text: 'Doors' }", "FormLabel { text: 'Server' }", "LineBox {}", "FramedBox {}",
      "SyncProgressDialog {}", "LoaderDialog {}", "LabelledField { label: 'L'; value: 'V' }", "CropDialog {}",
      "ImageCaptureHost {}", "VehicleInfoColumn {}", "VehicleDetails {}",
  };
  for (const char* element : elements) {
    SCOPED_TRACE(element);
    ASSERT_NE(load(QString::fromLatin1(element)), nullptr);
  }
}

// The banner's pictures are drawn for the largest screens (1080 pixels wide): a reader keeps the
// one it shows in memory all day, so it holds it at the band's height, not as drawn.
TEST_F(KitQmlTest, TheBannerPictureIsHeldAtTheBandsHeight) {
  ASSERT_NE(load(QStringLiteral("BannerLogo { objectName: 'logo'; screenSize: Qt.size(1280, 720); fileName: 'keltrin.png' }")),
            nullptr);
  auto* picture = find<QQuickItem>("bannerPicture");
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(spinUntil([picture] { return picture->property("status").toInt() == 1; }));  // Image.Ready
  const double band = find<QQuickItem>("logo")->height();
  EXPECT_EQ(picture->implicitHeight(), std::ceil(band));
  EXPECT_LT(picture->implicitWidth(), 1080 / 2);
}

// The profile's own logo comes from the server at whatever size it was drawn: the banner holds it
// at the size of its box (here 1152 x 72, landscape), and a smaller one as it is, not enlarged.
TEST_F(KitQmlTest, TheProfilesLogoIsHeldAtItsBoxsSizeAtMost) {
  struct Case {
    QSize sent;
    QSize held;
  };
  for (const Case& c : {Case{{3000, 1000}, {216, 72}}, Case{{60, 20}, {60, 20}}}) {
    SCOPED_TRACE(c.sent.width());
    QImage picture(c.sent, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    QBuffer png;
    ASSERT_TRUE(png.open(QIODevice::WriteOnly) && picture.save(&png, "PNG"));
    ASSERT_NE(load(QStringLiteral("Banner { objectName: 'banner'; width: 1280; height: 720; useCustomLogo: true }")),
              nullptr);
    find("banner")->setProperty("customLogo", QString::fromLatin1(png.data().toBase64()));
    window_->show();  // laid out
    auto* logo = find<QQuickItem>("customLogoPicture");
    ASSERT_NE(logo, nullptr);
    ASSERT_TRUE(spinUntil([logo] { return logo->property("status").toInt() == 1; }));  // Image.Ready
    EXPECT_EQ(QSize(int(logo->implicitWidth()), int(logo->implicitHeight())), c.held);
  }
}

// The notice keeps the margins around it at the swell's fullest, in every language: a prompt
// written without spaces stands on one line, smaller, rather than being broken inside a word
// ("バッジをかざしてくだ" / "さい" in a landscape banner); one with spaces breaks between its words.
TEST_F(KitQmlTest, TheNoticeKeepsItsMarginsAndBreaksOnlyBetweenWords) {
  struct Case {
    const char* text;
    int width;
    int lines;
  };
  const Case cases[] = {
      {"バッジをかざしてください", 480, 1},
      {"運転者の方はバッジをかざしてください", 480, 1},
      {"请出示您的工牌", 480, 1},
      {"バッジをかざしてください", 688, 1},
      {"Present your badge", 480, 2},
      {"Apresente seu crachá", 320, 2},
      // Too long for one line even at half size: it is broken after all, at its size, within the
      // margins.
      {"バッジをかざしてくださいバッジをかざしてくださいバッジをかざしてください", 480, 4},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    SCOPED_TRACE(text.toStdString() + " in " + std::to_string(c.width));
    ASSERT_NE(load(QStringLiteral("AnimatedNotice { objectName: 'notice'; width: %1; height: 300; fontSize: 48; "
                                  "text: '%2' }")
                       .arg(c.width)
                       .arg(text)),
              nullptr);
    auto* label = find<QQuickItem>("noticeText");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("lineCount").toInt(), c.lines);
    // The widest line, swollen to the fullest, within the notice.
    EXPECT_LE(label->property("contentWidth").toDouble() * 1.06, c.width + 0.5);
  }
}

// A reader shows the pulsing notice all day: the pulse must keep going without the window
// drawing at the display's rate, stop while the window is hidden, and start over on a new text.
TEST_F(KitQmlTest, TheNoticePulsesInAFewFramesASecondAndOnlyWhileShown) {
  ASSERT_NE(load(QStringLiteral("AnimatedNotice { objectName: 'notice'; width: 400; height: 100; text: 'Hello' }")),
            nullptr);
  auto* text = find<QQuickItem>("noticeText");
  QObject* pulse = find("noticePulse");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(pulse, nullptr);
  EXPECT_FALSE(pulse->property("running").toBool());  // the window is not shown yet

  int frames = 0;
  QObject::connect(window_.get(), &QQuickWindow::frameSwapped, [&frames] { ++frames; });
  window_->show();
  ASSERT_TRUE(spinUntil([pulse] { return pulse->property("running").toBool(); }));
  QElapsedTimer clock;
  clock.start();
  std::vector<double> scales;
  spinUntil([&] {
    if (scales.empty() || scales.back() != text->scale()) scales.push_back(text->scale());
    return clock.elapsed() >= 1000;
  }, 3000);
  // The swell went on: several sizes were shown, all within the gentle range.
  EXPECT_GE(scales.size(), 3u);
  for (const double scale : scales) {
    EXPECT_GE(scale, 1.0);
    EXPECT_LE(scale, 1.06 + 1e-9);
  }
  // An animation would have drawn about 60 frames in that second.
  EXPECT_LE(frames * 1000.0 / double(clock.elapsed()), 8.0) << frames << " frames in " << clock.elapsed() << " ms";

  find("notice")->setProperty("text", QStringLiteral("Present your badge"));
  EXPECT_DOUBLE_EQ(text->scale(), 1.0);

  window_->hide();
  EXPECT_FALSE(pulse->property("running").toBool());
}

TEST_F(KitQmlTest, AVehiclesLinesAreEachLabelThenItsValue) {
  load(QStringLiteral("VehicleDetails { licensePlate: 'KD-482-LX'; vehicleType: 'Van'; company: '<b>Acme</b>' }"));
  const struct {
    const char* line;
    QString text;
  } lines[] = {
      {"licensePlateLine", AppLocalizations::translate("license_plate_") + QStringLiteral(" KD-482-LX")},
      {"vehicleTypeLine", AppLocalizations::translate("vehicle_type_") + QStringLiteral(" Van")},
      {"companyLine", AppLocalizations::translate("company_") + QStringLiteral(" <b>Acme</b>")},
  };
  for (const auto& line : lines) {
    QObject* label = find(line.line);
    ASSERT_NE(label, nullptr) << line.line;
    EXPECT_EQ(label->property("text").toString(), line.text);
    EXPECT_EQ(label->property("textFormat").toInt(), 0 /* Text.PlainText */);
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

// Its padding is part of the space it is offered, so the framed photo stays inside it.
TEST_F(KitQmlTest, APhotoWithPaddingStaysInsideTheSpaceItIsOffered) {
  struct Case {
    const char* photo;
    double edge;
  };
  const Case cases[] = {
      {"UserPhoto { objectName: 'photo'; padding: 8 }", 184},             // the narrower side, less padding
      {"UserPhoto { objectName: 'photo'; padding: 8; size: 500 }", 184},  // asked for more than fits
      {"UserPhoto { objectName: 'photo'; padding: 8; size: 100 }", 100},  // fits as asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photo);
    load(QStringLiteral("Item { width: 200; height: 300\n%1\n}").arg(QString::fromLatin1(c.photo)));
    QObject* photo = find("photo");
    ASSERT_NE(photo, nullptr);
    EXPECT_DOUBLE_EQ(photo->property("edge").toDouble(), c.edge);
    EXPECT_LE(photo->property("edge").toDouble() + 2 * photo->property("padding").toDouble(), 200.0);
  }
}

// A photo told the colour it stands on draws its shadow opaque, and looks as the translucent
// shadow does over that colour, framed square and round.
TEST_F(KitQmlTest, APhotosShadowOnAKnownBackdropLooksAsTheTranslucentOne) {
  const auto picture = [this](const char* shape, bool backdrop) {
    load(QStringLiteral("Rectangle { objectName: 'ground'; anchors.fill: parent; color: '#2e7d32'\n"
                        "UserPhoto { objectName: 'photo'; size: 384; padding: 8; %1\n"
                        "backdrop: %2 } }")
             .arg(QString::fromLatin1(shape), backdrop ? QStringLiteral("parent.color") : QStringLiteral("'transparent'")));
    auto* image = find<QQuickItem>("photoImage");
    EXPECT_NE(image, nullptr);
    if (image) {
      EXPECT_TRUE(spinUntil([image] { return image->property("status").toInt() == 1; }, 5000));
    }
    return keltrin::testing::hiddenWindowPicture(*window_).convertToFormat(QImage::Format_RGB32);
  };
  for (const char* shape : {"", "circle: true"}) {
    SCOPED_TRACE(shape);
    const QImage translucent = picture(shape, false);
    const QImage opaque = picture(shape, true);
    ASSERT_FALSE(opaque.isNull());
    ASSERT_EQ(opaque.size(), translucent.size());
    int largest = 0;
    for (int y = 0; y < opaque.height(); ++y) {
      for (int x = 0; x < opaque.width(); ++x) {
        const QRgb a = opaque.pixel(x, y);
        const QRgb b = translucent.pixel(x, y);
        largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                            std::abs(qBlue(a) - qBlue(b))});
      }
    }
    // Rounding of the blend only.
    EXPECT_LE(largest, 1);
    // The shadow shows at all: its bottom edge below the frame is darker than the ground.
    const QColor ground = opaque.pixelColor(200, 8 + 384 + 4);
    const QColor shadow = opaque.pixelColor(200, 8 + 384 + 1);
    EXPECT_LT(shadow.green(), ground.green());
  }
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

// The result screen puts its cards in the middle of the window, at most 560 wide: what they hold
// stays within them at the window's own sizes, whichever way the language reads.
TEST_F(KitQmlTest, TheCardsOfTheResultScreenHoldTheirContentWithinTheirWidth) {
  struct Card {
    const char* element;
    std::vector<const char*> parts;
  };
  const Card cards[] = {{"PinPad", {"pinTitle", "pinField", "submitButton"}},
                        {"LogoutChoice", {"logoutTitle", "logoutMessage", "logoutButton", "scanButton"}}};
  for (const Card& card : cards) {
    for (const int screenWidth : {1280, 720}) {
      for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(std::string(card.element) + " " + std::to_string(screenWidth) + (mirrored ? " mirrored" : ""));
        load(QStringLiteral("Item { anchors.fill: parent; LayoutMirroring.enabled: %1; LayoutMirroring.childrenInherit: true\n"
                            "%2 { objectName: 'card'; anchors.centerIn: parent; width: Math.min(%3 - 32, 560); "
                            "screenWidth: %3 } }")
                 .arg(mirrored ? QStringLiteral("true") : QStringLiteral("false"), QString::fromLatin1(card.element))
                 .arg(screenWidth));
        auto* shown = find<QQuickItem>("card");
        ASSERT_NE(shown, nullptr);
        const double room = shown->property("availableWidth").toDouble();
        const auto* content = shown->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(content, nullptr);
        EXPECT_LE(content->width(), room);
        for (const char* name : card.parts) {
          auto* part = find<QQuickItem>(name);
          ASSERT_NE(part, nullptr) << name;
          const QRectF area = part->mapRectToItem(shown, QRectF(0, 0, part->width(), part->height()));
          EXPECT_GE(area.left(), 0) << name;
          EXPECT_LE(area.right(), shown->width()) << name;
          EXPECT_LE(part->width(), room) << name;
        }
        // Submit is half the screen's width where the card has the room.
        if (auto* submit = find<QQuickItem>("submitButton")) {
          EXPECT_DOUBLE_EQ(submit->width(), std::min(screenWidth / 2.0, room));
        }
      }
    }
  }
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

// The demo drawer's reset question is made with the drawer's content, as the drawer first opens,
// before that content is in the window: the dialog finds the window's overlay, its parent, only
// once the content arrives there, and takes the width it gives it. Its size then settles without
// going round in a circle (the fixture fails the test on the engine's "Binding loop" warning), in
// every language's words, and it opens showing them.
TEST_F(KitQmlTest, ADialogThatFindsItsParentLateSettlesItsSizeOnce) {
  load(QStringLiteral("Item { objectName: 'page'; anchors.fill: parent }"));
  auto* page = find<QQuickItem>("page");
  ASSERT_NE(page, nullptr);
  QQmlComponent drawerContent(&engine_);
  drawerContent.setData(R"(
import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/ui_kit"

Item {
    property alias question: question
    AlertDialog {
        id: question
        parent: Overlay.overlay
        title: Tr.t("reset_demo_data")
        message: Tr.t("reset_demo_data_message")
        textNegative: Tr.t("cancel")
        textPositive: Tr.t("ok")
    }
}
)",
                        QUrl(QStringLiteral("qrc:/keltrin/ui_kit/tests/DrawerContent.qml")));
  for (const QString& language : AppLocalizations::supportedLanguageCodes()) {
    SCOPED_TRACE(language.toStdString());
    ASSERT_TRUE(AppLocalizations::instance().load(language));
    std::unique_ptr<QObject> content(drawerContent.create());
    ASSERT_NE(content, nullptr) << drawerContent.errorString().toStdString();
    qobject_cast<QQuickItem*>(content.get())->setParentItem(page);
    auto* question = content->property("question").value<QObject*>();
    ASSERT_NE(question, nullptr);
    auto* overlay = question->property("parent").value<QQuickItem*>();
    ASSERT_NE(overlay, nullptr) << "the dialog never found the window's overlay";
    EXPECT_STREQ(overlay->metaObject()->className(), "QQuickOverlay");
    EXPECT_EQ(question->property("width").toReal(), 480);
    QMetaObject::invokeMethod(question, "open");
    ASSERT_TRUE(spinUntil([question] { return question->property("opened").toBool(); }, 3000));
    for (const char* part : {"dialogTitle", "dialogMessage", "positiveButton", "negativeButton"}) {
      auto* shown = question->findChild<QQuickItem*>(QString::fromLatin1(part));
      ASSERT_NE(shown, nullptr) << part;
      EXPECT_TRUE(shown->isVisible()) << part;
    }
    EXPECT_EQ(question->property("height").toReal(), question->property("implicitHeight").toReal());
    for (const QQmlError& warning : std::exchange(warnings_, {})) ADD_FAILURE() << warning.toString().toStdString();
  }
  AppLocalizations::instance().reset();
}

// The action a swiped row shows behind it (Qt makes it for the row without an owner) goes with the
// row: each row swiped off a list would leave it behind otherwise.
TEST_F(KitQmlTest, ASwipedRowsActionGoesWithTheRow) {
  load(QStringLiteral("SwipeRow { objectName: 'row'; width: 300; row: Rectangle { implicitHeight: 56 }\n"
                      "           Component.onCompleted: swipe.open(SwipeDelegate.Left) }"));
  auto* row = find<QQuickItem>("row");
  ASSERT_NE(row, nullptr);
  auto* swipe = row->property("swipe").value<QObject*>();
  ASSERT_NE(swipe, nullptr);
  ASSERT_TRUE(spinUntil([swipe] { return swipe->property("leftItem").value<QObject*>() != nullptr; }, 5000))
      << "the swipe showed no action";
  const QPointer<QObject> action = swipe->property("leftItem").value<QObject*>();
  // The context Qt made for it, which reads names from the row.
  QQmlContext* own = qmlContext(action);
  const QPointer<QQmlContext> made = own ? own->parentContext() : nullptr;
  ASSERT_FALSE(made.isNull());
  ASSERT_EQ(made->contextObject(), row);
  delete row;
  EXPECT_TRUE(action.isNull()) << "the action outlived its row";
  EXPECT_TRUE(made.isNull()) << "the action's context outlived its row";
}

TEST_F(KitQmlTest, ATapUnderAToastReachesTheControlBelowIt) {
  // A PIN pad's keys can lie under the toast that refuses a read meanwhile.
  QmlUiServices services;
  load(QStringLiteral("Button { objectName: 'key'; anchors.fill: parent; property int taps: 0; onClicked: taps++ }\n"
                      "UiServicesHost { objectName: 'host' }"));
  find("host")->setProperty("services", QVariant::fromValue(&services));
  auto* toast = find("toastHost");
  services.showToast(QStringLiteral("Badge refused"));
  ASSERT_TRUE(spinUntil([toast] { return toast->property("opened").toBool(); }, 3000));
  const QPoint centre(400, 500);
  auto* text = find<QQuickItem>("toastText");
  ASSERT_TRUE(text->contains(text->mapFromScene(centre))) << "the tap lands on the toast's text";
  QMouseEvent press(QEvent::MouseButtonPress, centre, window_->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(window_.get(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, window_->mapToGlobal(centre), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window_.get(), &release);
  EXPECT_EQ(find("key")->property("taps").toInt(), 1);
}

TEST_F(KitQmlTest, ALongToastStandsAtTheBottomInSmallerTextForFiveSeconds) {
  QmlUiServices services;
  load(QStringLiteral("UiServicesHost { objectName: 'host' }"));
  find("host")->setProperty("services", QVariant::fromValue(&services));
  QObject* toast = find("toastHost");
  ASSERT_NE(toast, nullptr);
  struct Case {
    bool longForm;
    int duration;
    int pixelSize;
  };
  for (const Case& c : {Case{true, 5000, 14}, Case{false, 2000, 16}}) {
    SCOPED_TRACE(c.longForm ? "long" : "short");
    const QString text = QStringLiteral("Reply text");
    c.longForm ? services.showLongToast(text) : services.showToast(text);
    EXPECT_EQ(find("toastText")->property("text").toString(), text);
    EXPECT_EQ(find("toastText")->property("font").value<QFont>().pixelSize(), c.pixelSize);
    EXPECT_EQ(toast->property("duration").toInt(), c.duration);
    const qreal y = toast->property("y").toReal();
    const qreal height = toast->property("height").toReal();
    if (c.longForm) {
      EXPECT_NEAR(y + height, 1000 - 50, 1) << "50 above the window's bottom";
    } else {
      EXPECT_NEAR(y + height / 2, 500, 1) << "in the middle";
    }
  }
}

// A toast never covers the field being typed in (a PIN, a reason asked in a dialog), which the
// operator must go on seeing: it stands below the field, or above it where there is no room below;
// a field elsewhere leaves it where it stands.
TEST_F(KitQmlTest, AToastNeverCoversTheFieldBeingTypedIn) {
  QmlUiServices services;
  load(QStringLiteral("TextField { objectName: 'field'; x: 200; width: 400; height: 48 }\n"
                      "UiServicesHost { objectName: 'host' }"));
  find("host")->setProperty("services", QVariant::fromValue(&services));
  auto* field = find<QQuickItem>("field");
  auto* toast = find("toastHost");
  ASSERT_TRUE(field && toast);
  field->forceActiveFocus();
  ASSERT_TRUE(spinUntil([&] { return window_->activeFocusItem() == field; }));
  enum class Place { below, above, asEver };
  struct Case {
    const char* what;
    qreal fieldY;
    bool longForm;
    Place place;
  };
  const Case cases[] = {
      {"a field in the middle", 476, false, Place::below},
      {"a field at the bottom under the long toast", 900, true, Place::above},
      {"a field at the top", 60, false, Place::asEver},
      {"a field low in the window", 700, false, Place::asEver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    field->setY(c.fieldY);
    c.longForm ? services.showLongToast(QStringLiteral("Badge refused: close the dialog first"))
               : services.showToast(QStringLiteral("Badge refused: close the dialog first"));
    const qreal y = toast->property("y").toReal();
    const qreal height = toast->property("height").toReal();
    ASSERT_GT(height, 0);
    const bool clear = y >= c.fieldY + field->height() || y + height <= c.fieldY;
    EXPECT_TRUE(clear) << "the toast (" << y << " to " << y + height << ") covers the field";
    switch (c.place) {
      case Place::below:
        EXPECT_GE(y, c.fieldY + field->height());
        break;
      case Place::above:
        EXPECT_LE(y + height, c.fieldY);
        break;
      case Place::asEver:
        EXPECT_NEAR(y + height / 2, 500, 1) << "in the middle";
        break;
    }
    EXPECT_GE(y, 0);
    EXPECT_LE(y + height, 1000);
  }
}

// A toast that refuses a badge while the operator answers something leaves what is answered in
// sight: the open dialog whole (its question, its field, its Cancel and OK), or the card of the
// field being typed in with its Submit.
TEST_F(KitQmlTest, AToastLeavesTheOpenDialogOrTheCardBeingAnsweredInSight) {
  QmlUiServices services;
  load(QStringLiteral("PinPad { objectName: 'pinPad'; visible: false; anchors.centerIn: parent; screenWidth: 800 }\n"
                      "Dialog { objectName: 'tallDialog'; modal: true; anchors.centerIn: Overlay.overlay\n"
                      "  width: 480; height: 880; title: 'Quit the tour'; standardButtons: Dialog.Cancel | Dialog.Ok }\n"
                      "UiServicesHost { objectName: 'host' }"));
  find("host")->setProperty("services", QVariant::fromValue(&services));
  auto* toast = find("toastHost");
  ASSERT_NE(toast, nullptr);
  const auto toastBox = [toast] {
    return QRectF(toast->property("x").toReal(), toast->property("y").toReal(), toast->property("width").toReal(),
                  toast->property("height").toReal());
  };
  // The box an open popup shows itself in, in the window's coordinates.
  const auto popupBox = [](QObject* popup) {
    auto* shown = popup->property("contentItem").value<QQuickItem*>()->parentItem();
    return shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
  };
  const auto opened = [](QObject* popup) {
    return keltrin::testing::spinUntil([popup] { return popup->property("opened").toBool(); }, 3000);
  };
  const auto refuse = [&services, toast] {
    services.showToast(QStringLiteral("Badge refused: close the dialog first"));
    return keltrin::testing::spinUntil([toast] { return toast->property("opened").toBool(); }, 3000);
  };
  const auto expectClear = [&](const QRectF& answered) {
    const QRectF shown = toastBox();
    ASSERT_GT(shown.height(), 0);
    EXPECT_FALSE(shown.intersects(answered))
        << "the toast (" << shown.y() << " to " << shown.bottom() << ") covers " << answered.y() << " to "
        << answered.bottom();
    EXPECT_GE(shown.top(), 0);
    EXPECT_LE(shown.bottom(), 1000);
  };

  // The settings' password question: its field has the keyboard, OK and Cancel are under it.
  auto password = services.askPassword({QStringLiteral("Settings"), QStringLiteral("Enter the password"),
                                        [](const QString&) { return false; }, {}});
  QObject* passwordDialog = find("passwordDialog1");
  ASSERT_TRUE(passwordDialog && opened(passwordDialog));
  ASSERT_TRUE(keltrin::testing::spinUntil([this] { return window_->activeFocusItem() == find<QQuickItem>("passwordField"); }));
  ASSERT_TRUE(refuse());
  expectClear(popupBox(passwordDialog));
  QMetaObject::invokeMethod(passwordDialog->findChild<QObject*>(QStringLiteral("cancelButton")), "clicked");
  EXPECT_FALSE(keltrin::testing::waitFor(std::move(password)));

  // A value asked in a dialog.
  auto value = services.askText({QStringLiteral("Server address"), QStringLiteral("Address"), QStringLiteral("10.0.0.5"),
                                 0, false, [](const QString&) { return false; }, {}});
  QObject* textDialog = find("textDialog2");
  ASSERT_TRUE(textDialog && opened(textDialog));
  ASSERT_TRUE(refuse());
  expectClear(popupBox(textDialog));
  QMetaObject::invokeMethod(textDialog->findChild<QObject*>(QStringLiteral("textDialogCancel")), "clicked");
  EXPECT_EQ(keltrin::testing::waitFor(std::move(value)), std::nullopt);

  // A question without a field.
  auto question = services.showDialog({QStringLiteral("Questionnaire"),
                                       QStringLiteral("Continue without submitting the questionnaire?"),
                                       QStringLiteral("Yes"), QStringLiteral("No")},
                                      false);
  QObject* alert = find("alertDialog3");
  ASSERT_TRUE(alert && opened(alert));
  ASSERT_TRUE(refuse());
  expectClear(popupBox(alert));
  QMetaObject::invokeMethod(alert, "choose", Q_ARG(QVariant, 1));
  EXPECT_EQ(keltrin::testing::waitFor(std::move(question)), DialogChoice::negative);
  ASSERT_TRUE(keltrin::testing::spinUntil([this] { return find("alertDialog3") == nullptr; }, 3000));

  // A dialog that leaves little room: the toast takes what there is, above or below.
  QObject* tall = find("tallDialog");
  QMetaObject::invokeMethod(tall, "open");
  ASSERT_TRUE(opened(tall));
  ASSERT_TRUE(refuse());
  expectClear(popupBox(tall));
  QMetaObject::invokeMethod(tall, "close");
  ASSERT_TRUE(keltrin::testing::spinUntil([tall] { return !tall->property("visible").toBool(); }, 3000));

  // The PIN card on a page: its field has the keyboard and Submit is under it.
  auto* pinPad = find<QQuickItem>("pinPad");
  pinPad->setVisible(true);
  ASSERT_TRUE(keltrin::testing::spinUntil([this] {
    return window_->activeFocusItem() != nullptr && window_->activeFocusItem()->objectName() == QStringLiteral("pinField");
  }));
  ASSERT_TRUE(refuse());
  expectClear(pinPad->mapRectToScene(QRectF(0, 0, pinPad->width(), pinPad->height())));
}

// A refusal that wraps onto a second line, shown again and again beside a PIN card in a portrait
// window (the card a little lower each time, a long notice in between), settles where it first
// stands: the overlay fits a popup's box again once it is placed, and a place worked out from that
// box went round and round (the fixture fails on the engine's "Binding loop").
TEST_F(KitQmlTest, ATwoLineToastBesideThePinCardInPortraitIsPlacedOnce) {
  QmlUiServices services;
  load(QStringLiteral("Component.onCompleted: { width = 720; height = 1280 }\n"
                      "PinPad { objectName: 'pinPad'; x: (parent.width - width) / 2; screenWidth: 720 }\n"
                      "UiServicesHost { objectName: 'host' }"));
  find("host")->setProperty("services", QVariant::fromValue(&services));
  auto* toast = find("toastHost");
  auto* pinPad = find<QQuickItem>("pinPad");
  ASSERT_TRUE(toast && pinPad);
  ASSERT_TRUE(spinUntil([this] {
    return window_->activeFocusItem() != nullptr && window_->activeFocusItem()->objectName() == QStringLiteral("pinField");
  }));
  // What a reader set to Portuguese says to a badge read while the PIN is typed.
  const QString refusal = QStringLiteral("Crachá recusado: não foi digitado no PIN ou na senha. Termine de digitá-los primeiro");
  for (int cardY = 200; cardY <= 480; cardY += 20) {
    SCOPED_TRACE(cardY);
    pinPad->setY(cardY);
    services.showToast(refusal);
    ASSERT_TRUE(spinUntil([toast] { return toast->property("opened").toBool(); }, 3000));
    const QRectF shown(toast->property("x").toReal(), toast->property("y").toReal(), toast->property("width").toReal(),
                       toast->property("height").toReal());
    EXPECT_GT(find<QQuickItem>("toastText")->property("lineCount").toInt(), 1) << "the text is meant to wrap";
    EXPECT_FALSE(shown.intersects(pinPad->mapRectToScene(QRectF(0, 0, pinPad->width(), pinPad->height()))));
    EXPECT_GE(shown.top(), 0);
    EXPECT_LE(shown.bottom(), 1280);
    services.showLongToast(refusal);
    ASSERT_TRUE(spinUntil([toast] { return toast->property("opened").toBool(); }, 3000));
  }
}

TEST_F(KitQmlTest, ASnackBarTakesItsColourOrTheUsualOneAndClosesAfterFourSecondsEvenWithAnAction) {
  QmlUiServices services;
  load(QStringLiteral("UiServicesHost { objectName: 'host' }"));
  find("host")->setProperty("services", QVariant::fromValue(&services));
  QObject* snackBar = find("snackBarHost");
  const auto background = [snackBar] {
    return snackBar->property("background").value<QQuickItem*>()->property("color").value<QColor>();
  };
  auto* action = find<QQuickItem>("snackBarAction");

  services.showSnackBar(QStringLiteral("Please set a zone first"));
  ASSERT_TRUE(spinUntil([snackBar] { return snackBar->property("visible").toBool(); }, 10000));
  EXPECT_EQ(background(), QColor(QStringLiteral("#323232"))) << "no colour given: the usual one";
  EXPECT_FALSE(action->isVisible());

  // The next replaces it, with its own colour and an action, which runs once and closes it.
  int undone = 0;
  const int id = services.openSnackBar(
      {QStringLiteral("Deleted"), QColor(Qt::red), QStringLiteral("UNDO"), QColor(Qt::yellow), [&undone] { ++undone; }});
  EXPECT_EQ(find("snackBarText")->property("text").toString(), QStringLiteral("Deleted"));
  EXPECT_EQ(background(), QColor(Qt::red));
  EXPECT_TRUE(action->isVisible());
  QMetaObject::invokeMethod(action, "clicked");
  QMetaObject::invokeMethod(action, "clicked");
  EXPECT_EQ(undone, 1);
  ASSERT_TRUE(spinUntil([snackBar] { return !snackBar->property("visible").toBool(); }, 10000));

  // With an action it still goes by itself, four seconds after it showed.
  services.openSnackBar({QStringLiteral("Saved"), {}, QStringLiteral("VIEW"), {}, [] {}});
  ASSERT_TRUE(spinUntil([snackBar] { return snackBar->property("opened").toBool(); }, 10000));
  EXPECT_EQ(background(), QColor(QStringLiteral("#323232")));
  QElapsedTimer shown;
  shown.start();
  ASSERT_TRUE(spinUntil([snackBar] { return !snackBar->property("visible").toBool(); }, 20000));
  EXPECT_GE(shown.elapsed(), 3500);
  EXPECT_NE(id, 0);
}

TEST_F(KitQmlTest, ASnackBarThatAsksForItsOwnTimeClosesAfterItAndTheNextTakesTheUsualTimeAgain) {
  QmlUiServices services;
  load(QStringLiteral("UiServicesHost { objectName: 'host' }"));
  find("host")->setProperty("services", QVariant::fromValue(&services));
  QObject* snackBar = find("snackBarHost");

  services.openSnackBar({.text = QStringLiteral("Board error"), .backgroundColor = QColor(Qt::red), .durationMs = 3000});
  ASSERT_TRUE(spinUntil([snackBar] { return snackBar->property("opened").toBool(); }, 10000));
  EXPECT_EQ(snackBar->property("duration").toInt(), 3000);
  QElapsedTimer shown;
  shown.start();
  ASSERT_TRUE(spinUntil([snackBar] { return !snackBar->property("visible").toBool(); }, 20000));
  EXPECT_GE(shown.elapsed(), 2500);

  services.showSnackBar(QStringLiteral("Saved"));
  ASSERT_TRUE(spinUntil([snackBar] { return snackBar->property("opened").toBool(); }, 10000));
  EXPECT_EQ(snackBar->property("duration").toInt(), 4000);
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

TEST_F(KitQmlTest, ATextQuestionKeepsItsLimitsStaysOpenOnARefusedEntryAndAnswersTheAcceptedOne) {
  QmlUiServices services;
  load(QStringLiteral("UiServicesHost { objectName: 'host' }"));
  find("host")->setProperty("services", QVariant::fromValue(&services));
  QStringList toasts;
  QObject::connect(&services, &QmlUiServices::toastRequested, [&](const QString& text) { toasts << text; });
  TextRequest request;
  request.title = QStringLiteral("For testing only");
  request.label = QStringLiteral("Seconds between activities");
  request.initialText = QStringLiteral("5");
  request.maxLength = 3;
  request.digits = true;
  request.accept = [](const QString& entry) { return entry.toInt() >= 3; };
  request.refusedToast = QStringLiteral("At least 3");
  auto answer = services.askText(request);

  QPointer<QObject> dialog = find("textDialog1");
  QPointer<QObject> field = find("textDialogField");
  ASSERT_TRUE(dialog && field);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("5"));
  EXPECT_EQ(find("textDialogLabel")->property("text").toString(), QStringLiteral("Seconds between activities"));
  EXPECT_EQ(dialog->property("closePolicy").toInt(), 0 /* Popup.NoAutoClose */);
  field->setProperty("text", QStringLiteral("1234x"));
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("123")) << "three digits at most";
  field->setProperty("text", QStringLiteral("2"));
  QMetaObject::invokeMethod(find("textDialogOk"), "clicked");
  EXPECT_TRUE(dialog->property("visible").toBool());
  EXPECT_EQ(toasts, QStringList{QStringLiteral("At least 3")});

  field->setProperty("text", QStringLiteral("30"));
  QMetaObject::invokeMethod(find("textDialogOk"), "clicked");
  EXPECT_EQ(keltrin::testing::waitFor(std::move(answer)), std::optional<QString>(QStringLiteral("30")));
  ASSERT_TRUE(spinUntil([&] { return dialog.isNull(); }));

  // Cancelled: no answer.
  auto cancelled = services.askText(request);
  QObject* cancel = find("textDialogCancel");
  ASSERT_NE(cancel, nullptr);
  QMetaObject::invokeMethod(cancel, "clicked");
  EXPECT_EQ(keltrin::testing::waitFor(std::move(cancelled)), std::nullopt);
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

// A form's field shows its state's text and reports the operator's: a filtered entry reports
// what the filter kept, and the state's next text still shows (a filter that rewrote the text
// must not cut the field loose from its state).
TEST_F(KitQmlTest, FormFieldsShowTheirStatesTextAndReportTheOperators) {
  for (const char* element : {"LabelledField", "TextFieldRow"}) {
    SCOPED_TRACE(element);
    load(QString::fromLatin1(element) +
         QStringLiteral(" { objectName: 'row'; label: 'ZIP'; lengthLimit: 5; property var reports: [];"
                        " value: '123'; onEdited: text => { reports.push(text); value = text } }"));
    QObject* row = find("row");
    QObject* field = row->property("field").value<QObject*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("123"));
    field->setProperty("text", QStringLiteral("1234567"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("12345"));
    EXPECT_EQ(row->property("reports").toStringList().last(), QStringLiteral("12345"));
    row->setProperty("value", QString());
    EXPECT_EQ(field->property("text").toString(), QString()) << "the state's new text shows";
    row->setProperty("value", QStringLiteral("90210"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("90210"));
    EXPECT_EQ(row->property("reports").toStringList().last(), QStringLiteral("12345")) << "its own texts are not echoed";
  }
}

// The zip's only rule is its length: postal codes with letters exist.
TEST_F(KitQmlTest, TheZipKeepsFiveCharactersLettersIncluded) {
  load(QStringLiteral("ExtendedEnrollFields { shown: true; width: 600 }"));
  QQuickItem* zipRow = keltrin::testing::findItem(window_->contentItem(), QStringLiteral("zipField"));
  ASSERT_NE(zipRow, nullptr);
  QObject* zip = zipRow->property("field").value<QObject*>();
  zip->setProperty("text", QStringLiteral("K1A0B2"));
  EXPECT_EQ(zip->property("text").toString(), QStringLiteral("K1A0B"));
}

// Enter in a form's field does what the form gave it: the address fields move on to the next
// field, the zip ends the input. A badge reader's run typed meanwhile, in a scanning mode, is a
// read, and its Enter the read's end: the focus stays where it was.
TEST_F(KitQmlTest, EnterMovesOnOrEndsTheInputAndABadgesEnterEndsOnlyTheRead) {
  registerKeyboardWedgeQmlType();
  load(QStringLiteral("KtrRawKeyboardListener { objectName: 'wedge'; anchors.fill: parent\n"
                      " ExtendedEnrollFields { shown: true; width: 600 }\n"
                      "}"));
  auto* wedge = find<KtrRawKeyboardListenerItem>("wedge");
  ASSERT_NE(wedge, nullptr);
  QStringList reads;
  wedge->listener().setCollaborators({[] { return Mode::entry; },
                                      [&reads](const BadgeScanData& read) { reads << read.badgeData; },
                                      [](const BadgeScanData&, ReadRefusal) {}});
  const auto field = [this](const char* row) {
    QQuickItem* found = keltrin::testing::findItem(window_->contentItem(), QString::fromLatin1(row));
    return found ? found->property("field").value<QQuickItem*>() : nullptr;
  };
  QQuickItem* address1 = field("address1Field");
  QQuickItem* address2 = field("address2Field");
  QQuickItem* zip = field("zipField");
  ASSERT_TRUE(address1 && address2 && zip);

  address1->forceActiveFocus();
  ASSERT_TRUE(spinUntil([&] { return window_->activeFocusItem() == address1; }));
  keltrin::testing::typeAsPerson(*window_, QStringLiteral("1 Main St"));
  EXPECT_TRUE(spinUntil([&] { return window_->activeFocusItem() == address2; }, 5000)) << "Enter did not move on";
  EXPECT_EQ(address1->property("text").toString(), QStringLiteral("1 Main St"));

  // A badge presented while the second line has the keyboard.
  keltrin::testing::spinFor(150);
  keltrin::testing::typeBadge(*window_, QStringLiteral("5003"));
  keltrin::testing::spinFor(150);
  EXPECT_EQ(reads, QStringList{QStringLiteral("5003")});
  EXPECT_EQ(window_->activeFocusItem(), address2) << "the read's Enter moved the focus on";
  EXPECT_EQ(address2->property("text").toString(), QString());

  zip->forceActiveFocus();
  ASSERT_TRUE(spinUntil([&] { return window_->activeFocusItem() == zip; }));
  keltrin::testing::typeAsPerson(*window_, QStringLiteral("90210"));
  EXPECT_TRUE(spinUntil([&] { return !zip->hasActiveFocus(); }, 5000)) << "Enter did not end the input";
  EXPECT_EQ(zip->property("text").toString(), QStringLiteral("90210"));
  QQuickItem* focused = window_->activeFocusItem();
  EXPECT_TRUE(focused == nullptr || !(focused->flags() & QQuickItem::ItemAcceptsInputMethod))
      << "the input went on in " << focused->objectName().toStdString();
  EXPECT_EQ(reads, QStringList{QStringLiteral("5003")});
}

// A form's "next" goes on as a phone keyboard's does: to the next text field that takes input,
// past check boxes, choices, buttons and fields that are hidden or disabled; the last field's
// ends the input rather than start the form again from its first field.
TEST_F(KitQmlTest, NextMovesOnToTheNextTextFieldAndTheLastOneEndsTheInput) {
  load(QStringLiteral("Column {\n"
                      " width: 600\n"
                      " KtrTextField { objectName: 'temperature'; keyboardAction: 'next' }\n"
                      " CheckRow { label: 'Fever in the last week' }\n"
                      " YesNoRow { label: 'Contact'; yesText: 'Yes'; noText: 'No' }\n"
                      " DropDown { width: 300 }\n"
                      " KtrTextField { objectName: 'hidden'; visible: false }\n"
                      " KtrTextField { objectName: 'disabled'; enabled: false }\n"
                      " KtrTextField { objectName: 'companions'; keyboardAction: 'next' }\n"
                      " KtrButton { text: 'Deny' }\n"
                      " KtrTextField { objectName: 'remark'; keyboardAction: 'next' }\n"
                      " CheckRow { label: 'Read' }\n"
                      "}"));
  auto* temperature = find<QQuickItem>("temperature");
  auto* companions = find<QQuickItem>("companions");
  auto* remark = find<QQuickItem>("remark");
  ASSERT_TRUE(temperature && companions && remark);

  temperature->forceActiveFocus();
  ASSERT_TRUE(spinUntil([&] { return window_->activeFocusItem() == temperature; }));
  keltrin::testing::typeAsPerson(*window_, QStringLiteral("36.6"));
  const auto focusedClass = [this] {
    return window_->activeFocusItem() ? window_->activeFocusItem()->metaObject()->className() : "none";
  };
  EXPECT_TRUE(spinUntil([&] { return window_->activeFocusItem() == companions; }, 5000))
      << "the focus went to " << focusedClass();
  EXPECT_EQ(temperature->property("text").toString(), QStringLiteral("36.6"));

  keltrin::testing::typeAsPerson(*window_, QStringLiteral("2"));
  EXPECT_TRUE(spinUntil([&] { return window_->activeFocusItem() == remark; }, 5000)) << "past the button";
  EXPECT_EQ(companions->property("text").toString(), QStringLiteral("2"));

  keltrin::testing::typeAsPerson(*window_, QStringLiteral("None"));
  EXPECT_TRUE(spinUntil([&] { return !remark->hasActiveFocus(); }, 5000))
      << "the last field's next did not end the input";
  QQuickItem* focused = window_->activeFocusItem();
  EXPECT_TRUE(focused == nullptr || !(focused->flags() & QQuickItem::ItemAcceptsInputMethod))
      << "the input went on in " << focused->objectName().toStdString();
  EXPECT_EQ(remark->property("text").toString(), QStringLiteral("None"));
  EXPECT_EQ(temperature->property("text").toString(), QStringLiteral("36.6")) << "the form started again";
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

// A choice list's items: North gate (3) and South gate (5).
QVariantList twoGates() {
  QVariantList items;
  for (const auto& [id, label] : {std::pair{"3", "North gate"}, std::pair{"5", "South gate"}}) {
    items << QVariantMap{{QStringLiteral("id"), QString::fromLatin1(id)}, {QStringLiteral("name"), QString::fromLatin1(label)}};
  }
  return items;
}

TEST_F(KitQmlTest, TheChoiceListChoosesTheFirstItemWhenItsItemsArrive) {
  load(QStringLiteral("DropDown { objectName: 'choice'; property int reports: 0; onChosen: reports++ }"));
  QObject* choice = find("choice");
  EXPECT_TRUE(find("loadingBox")->property("visible").toBool());
  QVariantList items = twoGates();
  choice->setProperty("items", items);
  EXPECT_EQ(choice->property("currentId").toString(), QStringLiteral("3"));
  EXPECT_EQ(find("combo")->property("currentIndex").toInt(), 0);
  EXPECT_EQ(choice->property("reports").toInt(), 0) << "the automatic choice is not reported";
  choice->setProperty("initialId", QStringLiteral("5"));
  EXPECT_EQ(find("combo")->property("currentIndex").toInt(), 1);
  items.removeLast();
  choice->setProperty("items", items);
  EXPECT_EQ(choice->property("currentId").toString(), QStringLiteral("3")) << "the chosen item left the list";

  // The operator's choice gives way to a new initial item, and one that is not listed gives way to
  // the first item.
  items << QVariantMap{{QStringLiteral("id"), QStringLiteral("5")}, {QStringLiteral("name"), QStringLiteral("South gate")}};
  choice->setProperty("items", items);
  QMetaObject::invokeMethod(find("combo"), "activated", Q_ARG(int, 1));
  EXPECT_EQ(choice->property("currentId").toString(), QStringLiteral("5"));
  EXPECT_EQ(choice->property("reports").toInt(), 1);
  choice->setProperty("initialId", QStringLiteral("9"));
  EXPECT_EQ(choice->property("currentId").toString(), QStringLiteral("3")) << "an unlisted initial item";
  EXPECT_EQ(find("combo")->property("currentIndex").toInt(), 0);
  EXPECT_EQ(choice->property("reports").toInt(), 1);
}

// The screen names its initial item while the items are still being read: that item is shown
// once they come.
TEST_F(KitQmlTest, AnInitialItemGivenWhileTheItemsLoadIsShownWhenTheyCome) {
  load(QStringLiteral("DropDown { objectName: 'choice'; initialId: '5' }"));
  QObject* choice = find("choice");
  choice->setProperty("items", twoGates());
  EXPECT_EQ(choice->property("currentId").toString(), QStringLiteral("5"));
  EXPECT_EQ(find("combo")->property("currentIndex").toInt(), 1);
}

}  // namespace
}  // namespace ktr

namespace ktr {
namespace {

// The synchronisation's state as the progress dialog sees it: the texts a test sets, and what the
// dialog called.
constexpr char kSyncDialog[] = R"(SyncProgressDialog {
    objectName: 'dialog'
    dialogState: QtObject {
        property string title
        property string cancelLabel
        property string heading: 'Please wait...'
        property string figure
        property string details
        property int starts: 0
        property int cancels: 0
        property int viewCloses: 0
        signal closeRequested()
        function start() { starts++ }
        function cancel() { cancels++ }
        function viewClosed() { viewCloses++ }
    }
})";

TEST_F(KitQmlTest, TheSyncProgressDialogShowsTheRunsProgressInItsCallersOrItsOwnTexts) {
  struct Case {
    const char* name;
    const char* language;
    const char* title;
    const char* cancelLabel;
    const char* figure;
    const char* details;
    const char* shownTitle;
    const char* shownCancel;
    int detailLines;  // 0: hidden
  };
  const Case cases[] = {
      {"the view's own texts", "en", "", "", "", "", "Downloading from server", "Cancel", 0},
      {"the caller's texts, a figure and one detail line", "en", "Synchronisation", "Stop", "12/40",
       "Processing users...", "Synchronisation", "Stop", 1},
      {"at most three detail lines", "en", "", "", "1200/5000", "Users left: 4800\nGroups left: 12\nDoors left: 3\nZones left: 9",
       "Downloading from server", "Cancel", 3},
      {"in Arabic", "ar", "", "", "", "", "جارٍ التنزيل من الخادم", "إلغاء", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(AppLocalizations::instance().load(QString::fromLatin1(c.language)));
    load(QString::fromLatin1(kSyncDialog));
    QObject* dialog = find("dialog");
    ASSERT_NE(dialog, nullptr);
    auto* state = dialog->property("dialogState").value<QObject*>();
    state->setProperty("title", QString::fromUtf8(c.title));
    state->setProperty("cancelLabel", QString::fromUtf8(c.cancelLabel));
    state->setProperty("figure", QString::fromUtf8(c.figure));
    state->setProperty("details", QString::fromUtf8(c.details));
    QMetaObject::invokeMethod(dialog, "open");
    ASSERT_TRUE(spinUntil([dialog] { return dialog->property("opened").toBool(); }));

    EXPECT_EQ(find("syncTitle")->property("text").toString(), QString::fromUtf8(c.shownTitle));
    EXPECT_EQ(find("syncCancelButton")->property("text").toString(), QString::fromUtf8(c.shownCancel));
    EXPECT_EQ(find("syncHeading")->property("text").toString(), QStringLiteral("Please wait..."));
    EXPECT_TRUE(find("syncProgressBar")->property("indeterminate").toBool());
    auto* figure = find<QQuickItem>("syncFigure");
    EXPECT_EQ(figure->isVisible(), c.figure[0] != '\0');
    EXPECT_EQ(figure->property("text").toString(), QString::fromUtf8(c.figure));
    auto* details = find<QQuickItem>("syncDetails");
    EXPECT_EQ(details->isVisible(), c.detailLines > 0);
    if (c.detailLines > 0) {
      EXPECT_EQ(details->property("lineCount").toInt(), c.detailLines);
    }

    // The button stands at the end of the reading direction, though the window's overlay is not
    // mirrored.
    auto* cancel = find<QQuickItem>("syncCancelButton");
    cancel->parentItem()->ensurePolished();
    const double middle = dialog->property("x").toDouble() + dialog->property("width").toDouble() / 2;
    EXPECT_EQ(cancel->mapToScene({0, 0}).x() > middle, std::string_view(c.language) == "en");

    // The run moves on: the dialog follows.
    state->setProperty("heading", QStringLiteral("Updating users"));
    EXPECT_EQ(find("syncHeading")->property("text").toString(), QStringLiteral("Updating users"));
  }
  AppLocalizations::instance().reset();
}

TEST_F(KitQmlTest, TheSyncProgressDialogStartsItsRunHandsOverCancelAndClosesWhenTold) {
  load(QString::fromLatin1(kSyncDialog));
  QObject* dialog = find("dialog");
  ASSERT_NE(dialog, nullptr);
  auto* state = dialog->property("dialogState").value<QObject*>();
  EXPECT_EQ(dialog->property("closePolicy").toInt(), 0) << "a tap beside it closes nothing";
  QMetaObject::invokeMethod(dialog, "open");
  ASSERT_TRUE(spinUntil([dialog] { return dialog->property("opened").toBool(); }));
  EXPECT_EQ(state->property("starts").toInt(), 1);

  // Cancel is the state's to decide: the dialog stays until the state asks it to close.
  QMetaObject::invokeMethod(find("syncCancelButton"), "clicked");
  EXPECT_EQ(state->property("cancels").toInt(), 1);
  EXPECT_TRUE(dialog->property("visible").toBool());
  QMetaObject::invokeMethod(state, "closeRequested");
  ASSERT_TRUE(spinUntil([dialog] { return !dialog->property("visible").toBool(); }));
  EXPECT_EQ(state->property("viewCloses").toInt(), 1);
  EXPECT_EQ(state->property("starts").toInt(), 1);
}

TEST_F(KitQmlTest, TheLoaderSpinsAndSaysConnectingInTheOperatorsLanguage) {
  for (const auto& [language, text] : {std::pair{"en", "Connecting..."}, std::pair{"ar", "جارٍ الاتصال..."}}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(AppLocalizations::instance().load(QString::fromLatin1(language)));
    load(QStringLiteral("LoaderDialog { objectName: 'loader' }"));
    QObject* loader = find("loader");
    QMetaObject::invokeMethod(loader, "open");
    ASSERT_TRUE(spinUntil([loader] { return loader->property("opened").toBool(); }));
    EXPECT_EQ(find("loaderText")->property("text").toString(), QString::fromUtf8(text));
    EXPECT_TRUE(find("loaderSpinner")->property("running").toBool());
    EXPECT_EQ(loader->property("closePolicy").toInt(), 0);
    // The spinner leads on the reading side, though the window's overlay is not mirrored.
    QMetaObject::invokeMethod(find("loaderRow"), "forceLayout");
    const bool spinnerFirst = find<QQuickItem>("loaderSpinner")->x() < find<QQuickItem>("loaderText")->x();
    EXPECT_EQ(spinnerFirst, language == std::string_view("en"));
  }
  AppLocalizations::instance().reset();
}

}  // namespace
}  // namespace ktr

namespace ktr {
namespace {

// Only Material's elevation effect is redirected, wherever Qt keeps Material's files; every other
// file, Material's or the kit's, loads from where it is.
TEST(SoftwareRendererLook, OnlyMaterialsElevationEffectLoadsTheKitsOwn) {
  const QUrl kitEffect(QStringLiteral("qrc:/keltrin/ui_kit/SoftwareElevation.qml"));
  const struct {
    const char* url;
    bool redirected;
  } cases[] = {
      {"qrc:/qt-project.org/imports/QtQuick/Controls/Material/impl/ElevationEffect.qml", true},
      {"file:///usr/lib/x86_64-linux-gnu/qt6/qml/QtQuick/Controls/Material/impl/ElevationEffect.qml", true},
      {"qrc:/qt-project.org/imports/QtQuick/Controls/Material/impl/BoxShadow.qml", false},
      {"qrc:/qt-project.org/imports/QtQuick/Controls/Material/Pane.qml", false},
      {"qrc:/keltrin/ui_kit/ElevationEffect.qml.bak", false},
      {"qrc:/keltrin/ui_kit/SoftwareElevation.qml", false},
  };
  for (const auto& c : cases) {
    const QUrl url(QString::fromLatin1(c.url));
    EXPECT_EQ(softwareRendererQmlUrl(url), c.redirected ? kitEffect : url) << c.url;
  }
}

// The tests draw with the software renderer (offscreen): the redirection is installed once per
// engine however often it is asked for, and the kit's effect loads.
TEST(SoftwareRendererLook, InstallsOnceAndTheKitsEffectLoads) {
  registerUiKitQmlTypes();
  QQmlEngine engine;
  EXPECT_TRUE(keepMaterialLookInSoftware(engine));
  EXPECT_TRUE(keepMaterialLookInSoftware(engine));
  EXPECT_EQ(engine.urlInterceptors().size(), 1);
  QQmlComponent effect(&engine, QUrl(QStringLiteral("qrc:/keltrin/ui_kit/SoftwareElevation.qml")));
  std::unique_ptr<QObject> made(effect.create());
  EXPECT_NE(made, nullptr) << effect.errorString().toStdString();
}

// A layer drawn by the software renderer shows the frame before: each frame the window draws is
// followed by one more, so a raised control ends in its last state (a tab's ripple gone, its
// indicator under the chosen tab); a window with nothing to draw draws nothing.
TEST(SoftwareRendererLook, EachFrameIsFollowedByOneMoreAndAnIdleWindowDrawsNone) {
  QQuickWindow window;
  window.resize(200, 100);
  QQmlEngine engine;
  ASSERT_TRUE(keepMaterialLookInSoftware(engine, &window));
  ASSERT_TRUE(keepMaterialLookInSoftware(engine, &window));
  int frames = 0;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; }, Qt::QueuedConnection);
  window.show();
  ASSERT_TRUE(spinUntil([&frames] { return frames >= 2; }, 10000));
  // The first frame's follow-up is drawn, and then nothing more while nothing changes.
  keltrin::testing::spinFor(300);
  const int settled = frames;
  EXPECT_EQ(settled % 2, 0) << "a frame without its follow-up";
  keltrin::testing::spinFor(300);
  EXPECT_EQ(frames, settled) << "the idle window keeps drawing";

  window.update();
  ASSERT_TRUE(spinUntil([&frames, settled] { return frames >= settled + 2; }, 10000));
  keltrin::testing::spinFor(300);
  EXPECT_EQ(frames, settled + 2);
}

}  // namespace
}  // namespace ktr
