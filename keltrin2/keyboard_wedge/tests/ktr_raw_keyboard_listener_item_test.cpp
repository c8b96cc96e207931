// The keyboard-wedge element in a real window: keys reach it and the focused item alike, and
// secrets and modal popups suspend it.

#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener_item.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using keltrin::testing::spinFor;
using keltrin::testing::spinUntil;

const char* const kWindow = R"(
import QtQuick
import QtQuick.Controls
import Keltrin

Window {
    width: 400; height: 300
    visible: true

    KtrRawKeyboardListener {
        objectName: "wedge"
        anchors.fill: parent

        Column {
            // A list, a button: anything with the keyboard that is not a field.
            Item { objectName: "noField"; width: 10; height: 10 }
            TextField { objectName: "plain"; property int acceptedCount: 0; onAccepted: acceptedCount++ }
            TextField { objectName: "password"; echoMode: TextInput.Password }
            TextField { objectName: "passwordOnEdit"; echoMode: TextInput.PasswordEchoOnEdit }
            TextField { objectName: "pin"; inputMethodHints: Qt.ImhSensitiveData | Qt.ImhDigitsOnly }
        }
        Dialog { objectName: "dialog"; modal: true; width: 100; height: 100 }
        Popup { objectName: "toast"; modal: false; width: 100; height: 40 }
    }
    Item {
        Popup { objectName: "elsewhere"; modal: true; width: 50; height: 50 }
    }
    Item {
        objectName: "closingPage"
        Dialog {
            objectName: "closing"
            modal: true; width: 100; height: 100
            exit: Transition { NumberAnimation { property: "opacity"; to: 0; duration: 2000 } }
        }
    }
}
)";

class KeyboardWedgeItemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerKeyboardWedgeQmlType(); }

  void SetUp() override {
    QQmlComponent component(&engine_);
    component.setData(kWindow, QUrl(QStringLiteral("qrc:/wedge_test.qml")));
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    wedge_ = window_->findChild<KtrRawKeyboardListenerItem*>(QStringLiteral("wedge"));
    ASSERT_NE(wedge_, nullptr);
    wedge_->listener().setCollaborators(
        {[] { return Mode::entry; }, [this](const BadgeScanData& read) { reads_ << read.badgeData; },
         [this](const BadgeScanData& read, ReadRefusal) { refused_ << read.badgeData; }});
    window_->requestActivate();
    ASSERT_TRUE(spinUntil([&] { return window_->isActive(); }));
  }

  template <class T = QQuickItem>
  T* find(const char* name) {
    T* object = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(object, nullptr) << name;
    return object;
  }

  void focus(const char* name) {
    QQuickItem* item = find(name);
    item->forceActiveFocus();
    ASSERT_TRUE(spinUntil([&] { return window_->activeFocusItem() == item; }));
  }
  // The keyboard on the window itself, as on a screen without a field.
  void focusNoField() { focus("noField"); }

  // Presses and releases each key as the platform delivers them: to the window.
  void type(const QString& keys) {
    for (const QChar c : keys) {
      const int key = c == u'\n' ? static_cast<int>(Qt::Key_Return) : c.toUpper().unicode();
      const QString text = c == u'\n' ? QStringLiteral("\r") : QString(c);
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
      QGuiApplication::sendEvent(window_.get(), &press);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
      QGuiApplication::sendEvent(window_.get(), &release);
    }
  }

  // Each key as a person types it: the event loop runs for a while before it.
  void typeAsPerson(const QString& keys) {
    for (const QChar c : keys) {
      spinFor(WedgeRun::kKeyGapMs * 3);
      type(QString(c));
    }
  }

  void setPopupVisible(const char* name, bool visible) {
    QObject* popup = find<QObject>(name);
    popup->setProperty("visible", visible);
    ASSERT_TRUE(spinUntil([&] { return popup->property("visible").toBool() == visible; }));
  }

  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  KtrRawKeyboardListenerItem* wedge_ = nullptr;
  QStringList reads_;
  QStringList refused_;
};

TEST_F(KeyboardWedgeItemTest, KeysReachTheListenerOnceAndTheFocusedFieldAsWell) {
  focusNoField();
  type(QStringLiteral("ab12\n"));
  EXPECT_EQ(reads_, QStringList{"AB12"});
  // A person's keys reach a field of a screen that reads badges, and go no further.
  QQuickItem* plain = find("plain");
  focus("plain");
  typeAsPerson(QStringLiteral("door 2"));
  ASSERT_TRUE(spinUntil([&] { return plain->property("text").toString() == QStringLiteral("door 2"); }, 5000))
      << plain->property("text").toString().toStdString();
  typeAsPerson(QStringLiteral("\n"));
  EXPECT_EQ(reads_, QStringList{"AB12"});
}

// A badge presented while an ordinary field has the keyboard in a scanning mode is read, and kept
// out of the field: neither its characters nor its Enter reach it. What a person typed before
// stays the field's and does not join the badge.
TEST_F(KeyboardWedgeItemTest, AWedgesBadgeIsReadAndKeptOutOfAnOrdinaryField) {
  QQuickItem* plain = find("plain");
  focus("plain");
  typeAsPerson(QStringLiteral("ada"));
  ASSERT_TRUE(spinUntil([&] { return plain->property("text").toString() == QStringLiteral("ada"); }, 5000));
  spinFor(WedgeRun::kKeyGapMs * 3);
  type(QStringLiteral("5003\n"));
  EXPECT_EQ(reads_, QStringList{"5003"});
  EXPECT_TRUE(refused_.isEmpty());
  spinFor(WedgeRun::kKeyGapMs * 3);
  EXPECT_EQ(plain->property("acceptedCount").toInt(), 0) << "the read's Enter was taken for the field's";
  EXPECT_EQ(plain->property("text").toString(), QStringLiteral("ada"));
  // A person's Enter is the field's.
  typeAsPerson(QStringLiteral("\n"));
  EXPECT_EQ(plain->property("acceptedCount").toInt(), 1);
  EXPECT_EQ(reads_, QStringList{"5003"});
}

TEST_F(KeyboardWedgeItemTest, SecretFieldsAreNeverRead) {
  for (const char* secret : {"password", "passwordOnEdit", "pin"}) {
    SCOPED_TRACE(secret);
    reads_.clear();
    focusNoField();
    type(QStringLiteral("12"));
    // Moving into the secret field empties the buffer; what a person types there stays there.
    focus(secret);
    typeAsPerson(QStringLiteral("9876"));
    ASSERT_TRUE(spinUntil([&] { return find(secret)->property("text").toString() == QStringLiteral("9876"); }, 5000))
        << find(secret)->property("text").toString().toStdString();
    typeAsPerson(QStringLiteral("\n"));
    EXPECT_TRUE(reads_.isEmpty());
    EXPECT_TRUE(refused_.isEmpty());
    // Leaving it empties the buffer again.
    focusNoField();
    type(QStringLiteral("3\n"));
    EXPECT_EQ(reads_, QStringList{"3"});
    find(secret)->setProperty("text", QString());
  }
}

// A badge presented while a secret field has the keyboard in a scanning mode: its keys come at a
// wedge's pace, and none of them reaches the field, nor does its Enter (which would hand in the
// field); the read is refused. A person's keys typed next go into the field as before.
TEST_F(KeyboardWedgeItemTest, AWedgesBadgeNeverReachesASecretField) {
  QQuickItem* pin = find("pin");
  focus("pin");
  type(QStringLiteral("5003\n"));
  EXPECT_TRUE(pin->property("text").toString().isEmpty()) << pin->property("text").toString().toStdString();
  EXPECT_TRUE(reads_.isEmpty());
  EXPECT_EQ(refused_, QStringList{"5003"});
  // A person's PIN after it.
  typeAsPerson(QStringLiteral("24"));
  ASSERT_TRUE(spinUntil([&] { return pin->property("text").toString() == QStringLiteral("24"); }, 5000));
  EXPECT_EQ(refused_, QStringList{"5003"});
}

TEST_F(KeyboardWedgeItemTest, AModalPopupSuspendsTheListenerWhileItIsOpen) {
  for (const char* popup : {"dialog", "elsewhere"}) {
    SCOPED_TRACE(popup);
    reads_.clear();
    focusNoField();
    type(QStringLiteral("12"));
    setPopupVisible(popup, true);
    type(QStringLiteral("34\n"));
    EXPECT_TRUE(reads_.isEmpty());
    setPopupVisible(popup, false);
    focusNoField();
    type(QStringLiteral("5\n"));
    EXPECT_EQ(reads_, QStringList{"5"});
  }
}

TEST_F(KeyboardWedgeItemTest, APopupThatIsNotModalChangesNothing) {
  focusNoField();
  type(QStringLiteral("12"));
  setPopupVisible("toast", true);
  type(QStringLiteral("3\n"));
  EXPECT_EQ(reads_, QStringList{"123"});
}

// A page that goes while its dialog is still closing takes the dialog with it; the guard, which
// looks at the window again as the dialog leaves, must not trip over the page's half-deleted
// children.
TEST_F(KeyboardWedgeItemTest, APageThatGoesWhileItsDialogClosesLeavesTheListenerWorking) {
  setPopupVisible("closing", true);
  QObject* dialog = find<QObject>("closing");
  QMetaObject::invokeMethod(dialog, "close");
  ASSERT_TRUE(dialog->property("visible").toBool()) << "the exit transition runs";
  delete find("closingPage");
  focusNoField();
  type(QStringLiteral("7\n"));
  EXPECT_EQ(reads_, QStringList{"7"});
}

TEST_F(KeyboardWedgeItemTest, AListenerThatIsGoneHearsNothingMore) {
  focus("plain");
  delete wedge_;
  // The window's keys go on to its items without the listener, and without a fault.
  type(QStringLiteral("1\n"));
  EXPECT_TRUE(reads_.isEmpty());
}

}  // namespace
}  // namespace ktr
