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
#include "tools/testing/key_input.h"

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
            TextField {
                objectName: "pin"
                property int acceptedCount: 0
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhDigitsOnly
                onAccepted: acceptedCount++
            }
        }
        Dialog { objectName: "dialog"; modal: true; width: 100; height: 100 }
        // A note asked over the screen, as a tour's finish asks one.
        Dialog {
            objectName: "noteDialog"
            modal: true; width: 200; height: 120
            TextField { objectName: "note"; property int acceptedCount: 0; onAccepted: acceptedCount++ }
        }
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
        {[this] { return mode_; }, [this](const BadgeScanData& read) { reads_ << read.badgeData; },
         [this](const BadgeScanData& read, ReadRefusal reason) {
           refused_ << read.badgeData;
           reasons_.push_back(reason);
         }});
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

  // One key event at `timeMs` of the keys' own clock, as the platform stamps it.
  void send(QEvent::Type type, int key, quint64 timeMs, const QString& text = {}) {
    QKeyEvent event(type, key, Qt::NoModifier, text);
    event.setTimestamp(timeMs);
    QGuiApplication::sendEvent(window_.get(), &event);
  }
  // Digits pressed and released `stepMs` apart from `timeMs` on; the time of the next key.
  quint64 typeDigits(const QString& digits, quint64 timeMs, int stepMs) {
    for (const QChar digit : digits) {
      send(QEvent::KeyPress, digit.unicode(), timeMs, QString(digit));
      send(QEvent::KeyRelease, digit.unicode(), timeMs + 1, QString(digit));
      timeMs += stepMs;
    }
    return timeMs;
  }

  void setPopupVisible(const char* name, bool visible) {
    QObject* popup = find<QObject>(name);
    popup->setProperty("visible", visible);
    ASSERT_TRUE(spinUntil([&] { return popup->property("visible").toBool() == visible; }));
  }

  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  KtrRawKeyboardListenerItem* wedge_ = nullptr;
  Mode mode_ = Mode::entry;
  QStringList reads_;
  QStringList refused_;
  std::vector<ReadRefusal> reasons_;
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

// A USB wedge types a capital as a Shift press, then the letter: Shift neither lets out what the
// field is kept from nor reaches it by itself. The badge is read (refused over a secret) and the
// field keeps its text; a person's Shift and letter, typed at a person's pace, type the capital.
TEST_F(KeyboardWedgeItemTest, AWedgesCapitalsTypedWithShiftStayOutOfTheField) {
  struct Case {
    const char* field;
    QStringList reads;
    QStringList refused;
  };
  for (const Case& c : {Case{"plain", {"CP03"}, {}}, Case{"pin", {}, {"CP03"}}}) {
    SCOPED_TRACE(c.field);
    reads_.clear();
    refused_.clear();
    QQuickItem* field = find(c.field);
    focus(c.field);
    typeAsPerson(QStringLiteral("72"));
    ASSERT_TRUE(spinUntil([&] { return field->property("text").toString() == QStringLiteral("72"); }, 5000));
    spinFor(WedgeRun::kKeyGapMs * 3);
    keltrin::testing::typeBadgeAsUsbWedge(*window_, QStringLiteral("CP03"));
    EXPECT_EQ(reads_, c.reads);
    EXPECT_EQ(refused_, c.refused);
    spinFor(WedgeRun::kKeyGapMs * 3);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("72"));
    EXPECT_EQ(field->property("acceptedCount").toInt(), 0) << "the read's Enter was taken for the field's";

    // A person holds Shift down, then presses the letter.
    QKeyEvent shiftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QGuiApplication::sendEvent(window_.get(), &shiftDown);
    spinFor(WedgeRun::kKeyGapMs * 3);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_X, Qt::ShiftModifier, QStringLiteral("X"));
    QGuiApplication::sendEvent(window_.get(), &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_X, Qt::ShiftModifier, QStringLiteral("X"));
    QGuiApplication::sendEvent(window_.get(), &up);
    QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    QGuiApplication::sendEvent(window_.get(), &shiftUp);
    EXPECT_TRUE(spinUntil([&] { return field->property("text").toString() == QStringLiteral("72X"); }, 5000))
        << field->property("text").toString().toStdString();
    EXPECT_EQ(reads_, c.reads);
    EXPECT_EQ(refused_, c.refused);
    field->setProperty("text", QString());
  }
}

// A dialog's field is kept from a wedge's run as a screen's field is: the run is refused (a dialog
// takes no reads), and its characters and Enter never reach the note. A person's note and Enter do.
TEST_F(KeyboardWedgeItemTest, AWedgesRunOverADialogsFieldIsKeptOutOfItAndRefused) {
  setPopupVisible("noteDialog", true);
  QQuickItem* note = find("note");
  focus("note");
  typeAsPerson(QStringLiteral("fire"));
  ASSERT_TRUE(spinUntil([&] { return note->property("text").toString() == QStringLiteral("fire"); }, 5000))
      << note->property("text").toString().toStdString();
  spinFor(WedgeRun::kKeyGapMs * 3);
  keltrin::testing::typeBadgeAsUsbWedge(*window_, QStringLiteral("SIM03"));
  EXPECT_TRUE(reads_.isEmpty());
  EXPECT_EQ(refused_, QStringList{"SIM03"});
  spinFor(WedgeRun::kKeyGapMs * 3);
  EXPECT_EQ(note->property("text").toString(), QStringLiteral("fire"));
  EXPECT_EQ(note->property("acceptedCount").toInt(), 0);
  typeAsPerson(QStringLiteral("\n"));
  EXPECT_TRUE(spinUntil([&] { return note->property("acceptedCount").toInt() == 1; }, 5000));
  EXPECT_EQ(refused_, QStringList{"SIM03"});
}

// A question or dialog over a screen that reads no badges (the reader's setup, settings) takes no
// badge either: a wedge's run is refused aloud, whether the dialog holds the keyboard itself or a
// field of its own has it, and kept out of that field. Over the settings the reason given is the
// dialog, as over a reading screen: the operator is told to close it, not to go back to a reading
// screen from under it. A reader not set up reads no badge once the dialog is closed either: over
// its setup the reason stays the setup's. A person's typing into the field is the field's.
TEST_F(KeyboardWedgeItemTest, AWedgesRunOverAnyDialogIsRefusedAndKeptOutOfItsField) {
  quint64 stamp = 1'000'000'000;
  for (const Mode mode : {Mode::readerSetup, Mode::settings}) {
    SCOPED_TRACE(toString(mode).toStdString());
    mode_ = mode;
    for (const char* dialog : {"dialog", "noteDialog"}) {
      SCOPED_TRACE(dialog);
      refused_.clear();
      reasons_.clear();
      setPopupVisible(dialog, true);
      const bool withField = QString::fromLatin1(dialog) == QStringLiteral("noteDialog");
      if (withField) focus("note");
      stamp += 1000;
      keltrin::testing::typeStamped(*window_, QStringLiteral("SIM03\n"), stamp, 15);
      EXPECT_EQ(refused_, QStringList{"SIM03"});
      EXPECT_EQ(reasons_, std::vector<ReadRefusal>{mode == Mode::settings ? ReadRefusal::dialogOpen
                                                                           : ReadRefusal::screenTakesNoReads});
      spinFor(WedgeRun::kKeyGapMs * 3);
      if (withField) {
        EXPECT_EQ(find("note")->property("text").toString(), QString())
            << find("note")->property("text").toString().toStdString();
        EXPECT_EQ(find("note")->property("acceptedCount").toInt(), 0);
        typeAsPerson(QStringLiteral("lab 2"));
        EXPECT_TRUE(spinUntil([&] { return find("note")->property("text").toString() == QStringLiteral("lab 2"); }, 5000))
            << find("note")->property("text").toString().toStdString();
        EXPECT_EQ(refused_, QStringList{"SIM03"});
        find("note")->setProperty("text", QString());
      }
      setPopupVisible(dialog, false);
    }
  }
  EXPECT_TRUE(reads_.isEmpty());
}

// Whether a run is a wedge's is decided once, on the keys' own time stamps: its keys reach the
// field only when it is typing. An Enter typed within the run but not yet handed to the window
// when the hold runs out (the thread was busy) still makes it a read, and the digits stay out of
// the PIN. A run whose hold ran out with nothing on its way was typing: its keys are the field's,
// and so is an Enter that follows, which is not refused after the fact.
TEST_F(KeyboardWedgeItemTest, ARunIsJudgedOnceOnTheKeysOwnClock) {
  QQuickItem* pin = find("pin");
  focus("pin");
  quint64 time = typeDigits(QStringLiteral("1234"), 1000, 5);
  auto* enter = new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  enter->setTimestamp(time);
  QCoreApplication::postEvent(window_.get(), enter);
  wedge_->holdRunsOut();
  ASSERT_TRUE(spinUntil([&] { return !refused_.isEmpty(); }, 5000)) << "the read was not refused";
  EXPECT_EQ(refused_, QStringList{"1234"});
  spinFor(WedgeRun::kKeyGapMs * 3);
  EXPECT_EQ(pin->property("text").toString(), QString()) << "the refused run is in the PIN";
  EXPECT_EQ(pin->property("acceptedCount").toInt(), 0);

  time = typeDigits(QStringLiteral("5678"), time + 1000, 5);
  wedge_->holdRunsOut();
  ASSERT_TRUE(spinUntil([&] { return pin->property("text").toString() == QStringLiteral("5678"); }, 5000))
      << pin->property("text").toString().toStdString();
  send(QEvent::KeyPress, Qt::Key_Return, time, QStringLiteral("\r"));
  EXPECT_EQ(refused_, QStringList{"1234"}) << "a run that reached the field was refused";
  EXPECT_EQ(pin->property("acceptedCount").toInt(), 1);

  // A person's PIN, key by key: each key goes on as the next one shows the pause before it.
  pin->setProperty("text", QString());
  time += 1000;
  for (const QChar digit : QStringLiteral("2468")) {
    time += 300;
    send(QEvent::KeyPress, digit.unicode(), time, QString(digit));
  }
  EXPECT_EQ(pin->property("text").toString(), QStringLiteral("246"));
  send(QEvent::KeyPress, Qt::Key_Return, time + 300, QStringLiteral("\r"));
  EXPECT_EQ(pin->property("text").toString(), QStringLiteral("2468"));
  EXPECT_EQ(pin->property("acceptedCount").toInt(), 2);
  EXPECT_EQ(refused_, QStringList{"1234"});
  EXPECT_TRUE(reads_.isEmpty());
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

// A dialog that was answered holds the screen no longer while it fades out: a badge presented
// then (the reader's first after its setup, a checkpoint right after the tour was started) is read.
TEST_F(KeyboardWedgeItemTest, ADialogFadingOutTakesNoMoreReadsFromTheScreen) {
  quint64 stamp = 1'000'000'000;
  focusNoField();
  setPopupVisible("closing", true);
  keltrin::testing::typeStamped(*window_, QStringLiteral("5003\n"), stamp, 15);
  EXPECT_EQ(refused_, QStringList{"5003"});
  QObject* dialog = find<QObject>("closing");
  QMetaObject::invokeMethod(dialog, "close");
  ASSERT_TRUE(dialog->property("visible").toBool()) << "the exit transition runs";
  stamp += 1000;
  keltrin::testing::typeStamped(*window_, QStringLiteral("5004\n"), stamp, 15);
  EXPECT_EQ(reads_, QStringList{"5004"});
  EXPECT_EQ(refused_, QStringList{"5003"});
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
