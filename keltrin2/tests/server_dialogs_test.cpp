// The server-link views loaded from the application's resources: the "Checking for Server" dialog
// driven by its real state, and the auto-sizing text.

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "keltrin2/tests/qml_test_support.h"
#include "ktr_server_sync/server/check_server_dialog_state.h"

namespace {

using keltrin::testing::collectItems;
using keltrin::testing::useApplicationStyle;
using keltrin::testing::waitUntil;

// The dialog as a screen would show it: a view over the state, closing when the state says so.
constexpr char kDialogHost[] = R"(
import QtQuick
import QtQuick.Controls

Window {
    width: 800
    height: 600
    visible: true

    property alias dialog: checkDialog

    CheckServerDialog {
        id: checkDialog
        title: dialogState.title
        busy: dialogState.busy
        message: dialogState.message
        buttonLabel: dialogState.buttonLabel
        onButtonClicked: dialogState.close()
    }
    Connections {
        target: dialogState
        function onCloseRequested() { checkDialog.close() }
    }
}
)";

TEST(ServerDialogsLoadTest, ComponentsLoadFromTheResourcesWithoutWarnings) {
  // The style has to be settled before an engine loads the first control.
  useApplicationStyle();
  for (const char* file : {"CheckServerDialog.qml", "CustomAutoSizeText.qml"}) {
    SCOPED_TRACE(file);
    // A new engine for each file, so that a warning is reported under the file that caused it.
    QQmlEngine engine;
    QList<QQmlError> warnings;
    QObject::connect(&engine, &QQmlEngine::warnings, [&warnings](const QList<QQmlError>& w) { warnings << w; });
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/keltrin/") + QString::fromLatin1(file)));
    // A qrc address loads synchronously, so the status is already final here and needs no wait.
    ASSERT_EQ(component.status(), QQmlComponent::Ready) << component.errorString().toStdString();
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    // Lets work that was queued during creation run, so that its warnings are gathered before they
    // are counted.
    QCoreApplication::processEvents();
    for (const QQmlError& warning : warnings) ADD_FAILURE() << warning.toString().toStdString();
  }
}

// Gives each test an open dialog over a real CheckServerDialogState. The state's values reach the
// dialog through bindings; a click goes back as dialogState.close(), and the state's
// closeRequested signal then closes the dialog. QML warnings are collected from the engine's
// creation to its destruction, and each fails the test.
class CheckServerDialogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useApplicationStyle();
    engine_ = std::make_unique<QQmlEngine>();
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings_ << w; });
    // Has to be set before the host is created: its bindings read dialogState at once, and an
    // unknown name would end up among the warnings. The context doesn't own the state, which stays
    // a member of the fixture.
    engine_->rootContext()->setContextProperty(QStringLiteral("dialogState"), &state_);
    QQmlComponent component(engine_.get());
    // Beside the dialog in the resources, so the type resolves as in the application.
    component.setData(kDialogHost, QUrl(QStringLiteral("qrc:/keltrin/CheckServerDialogHost.qml")));
    // The caller owns what create() returns. A root that is not a window gives null here and stops
    // the set-up.
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    dialog_ = window_->property("dialog").value<QObject*>();
    ASSERT_NE(dialog_, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog_, "open"));
    // A popup counts as opened once its enter transition has ended, so the tests don't begin in
    // the middle of an animation.
    ASSERT_TRUE(waitUntil([this] { return dialog_->property("opened").toBool(); }));
  }

  // The window goes before the engine that its objects depend on. Both go before the warnings are
  // read, so that those raised during destruction count too, and while the list that the handler
  // appends to still exists.
  void TearDown() override {
    window_.reset();
    engine_.reset();
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
  }

  // Null means that the item is absent or hidden, and the tests use it for both. isVisible() is
  // also false when an ancestor is hidden, and a hidden item doesn't end the search for a visible
  // one of the same name.
  QQuickItem* visibleItemNamed(const QString& name) const {
    QList<QQuickItem*> all;
    collectItems(window_->contentItem(), all);
    // The popup's items live in the window's overlay, under the content item.
    for (QQuickItem* item : all) {
      if (item->objectName() == name && item->isVisible()) return item;
    }
    return nullptr;
  }

  // Sends a left click straight to the window, without the platform's input queue. The buttons
  // argument is the state after the event: the left button is held on the press and none on the
  // release. Handlers run inside sendEvent; processEvents then delivers what they queued.
  void tap(QPointF scenePos) {
    const QPointF global = window_->mapToGlobal(scenePos);
    QMouseEvent press(QEvent::MouseButtonPress, scenePos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, scenePos, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &release);
    QCoreApplication::processEvents();
  }

  // Taps the middle of the item: one of 100 by 40 whose corner is at (50, 60) in the scene is
  // tapped at (100, 80).
  void tapItem(QQuickItem* item) { tap(item->mapToScene(QPointF(item->width() / 2, item->height() / 2))); }

  ktr::CheckServerDialogState state_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  // Belongs to the window's objects, so it must not be used once window_ is reset.
  QObject* dialog_ = nullptr;
  QList<QQmlError> warnings_;
};

// Looks at the state as constructed, before start() has been called.
TEST_F(CheckServerDialogViewTest, OpensWithHeadingSpinnerAndCancel) {
  QQuickItem* title = visibleItemNamed(QStringLiteral("checkServerTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Checking for Server"));
  EXPECT_EQ(title->property("color").value<QColor>(), QColor(Qt::white));
  const QFont heading = title->property("font").value<QFont>();
  EXPECT_EQ(heading.pointSizeF(), 20);
  EXPECT_TRUE(heading.bold());

  EXPECT_NE(visibleItemNamed(QStringLiteral("checkServerSpinner")), nullptr);
  EXPECT_EQ(visibleItemNamed(QStringLiteral("checkServerMessage")), nullptr);
  QQuickItem* button = visibleItemNamed(QStringLiteral("checkServerButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->property("text").toString(), QStringLiteral("Cancel"));

  QQuickItem* panel = visibleItemNamed(QStringLiteral("checkServerPanel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->property("radius").toReal(), 5);
  // Only the dominance of green is checked, so the exact shade can change without breaking the
  // test.
  const QColor green = panel->property("color").value<QColor>();
  EXPECT_GT(green.green(), green.red());
  EXPECT_GT(green.green(), green.blue());
  EXPECT_TRUE(dialog_->property("modal").toBool());
}

TEST_F(CheckServerDialogViewTest, ShowsTheResultAndTheButtonCloses) {
  // No server is configured in this process: the check fails at once.
  state_.start(500);
  // The message becoming visible marks the end of the check, so the items below are looked up
  // after it.
  ASSERT_TRUE(waitUntil([this] { return visibleItemNamed(QStringLiteral("checkServerMessage")) != nullptr; }));

  QQuickItem* message = visibleItemNamed(QStringLiteral("checkServerMessage"));
  EXPECT_EQ(message->property("text").toString(), QStringLiteral("Server not Available"));
  EXPECT_EQ(message->property("color").value<QColor>(), QColor(Qt::white));
  EXPECT_EQ(message->property("font").value<QFont>().pointSizeF(), 18);
  EXPECT_EQ(visibleItemNamed(QStringLiteral("checkServerSpinner")), nullptr);
  QQuickItem* button = visibleItemNamed(QStringLiteral("checkServerButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->property("text").toString(), QStringLiteral("OK"));

  tapItem(button);

  // The state closes inside the tap itself, but the dialog still has its exit transition to run,
  // so its visibility is waited for.
  EXPECT_FALSE(state_.isOpen());
  EXPECT_TRUE(waitUntil([this] { return !dialog_->property("visible").toBool(); }));
}

TEST_F(CheckServerDialogViewTest, TappingOutsideOrEscapeDoesNotClose) {
  // A point in the corner of the 800 by 600 host window, outside the dialog.
  tap(QPointF(4, 4));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Both halves of the key stroke are sent, so that a dialog reacting to either one would be
  // noticed.
  QCoreApplication::sendEvent(window_.get(), &escape);
  QKeyEvent escapeUp(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(window_.get(), &escapeUp);
  QCoreApplication::processEvents();

  // A closing popup stays visible while it fades: wait as long as that would take.
  QDeadlineTimer settle(400);
  while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // A closing popup loses "opened" when its exit transition begins and "visible" when it ends, so
  // checking both rules out a close that is under way as well as a finished one.
  EXPECT_TRUE(dialog_->property("opened").toBool());
  EXPECT_TRUE(dialog_->property("visible").toBool());
  EXPECT_TRUE(state_.isOpen());
  // The button still closes it, while the check is running too.
  QQuickItem* button = visibleItemNamed(QStringLiteral("checkServerButton"));
  ASSERT_NE(button, nullptr);
  tapItem(button);
  EXPECT_FALSE(state_.isOpen());
}

// --- the auto-sizing text -----------------------------------------------------------------------

class AutoSizeTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<QQmlEngine>();
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings_ << w; });
  }
  // The items are locals of the test bodies and are gone by now, so the engine outlives them.
  void TearDown() override {
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
  }

  // Can return null: a function with a return value can't use ASSERT, so the failure is recorded
  // here and the caller has to stop the test. The width is left to the caller, and the text is
  // fitted again when it is set.
  std::unique_ptr<QQuickItem> make(const QString& text, int maxLines = 1) {
    QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/keltrin/CustomAutoSizeText.qml")));
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()));
    EXPECT_NE(item, nullptr) << component.errorString().toStdString();
    if (item) {
      item->setProperty("text", text);
      item->setProperty("maxLines", maxLines);
    }
    return item;
  }

  // Whether `text` in `lines` lines of `width` fits at `pointSize`, measured by a plain Text.
  bool fitsAt(const QString& text, qreal width, int lines, qreal pointSize) {
    // An independent measure to hold the component against: a Text that wraps between words but
    // does no fitting of its own.
    QQmlComponent component(engine_.get());
    component.setData("import QtQuick\nText { wrapMode: Text.WordWrap }", QUrl());
    std::unique_ptr<QObject> probe(component.create());
    EXPECT_NE(probe, nullptr);
    probe->setProperty("width", width);
    // The font is a value, so it is read, changed and written back whole.
    QFont font = probe->property("font").value<QFont>();
    font.setPointSizeF(pointSize);
    probe->setProperty("font", font);
    probe->setProperty("text", text);
    // The line count alone is not enough: a single word wider than the item can't wrap, so it
    // overflows without adding a line, and contentWidth shows that. The half unit allows for
    // rounding: at a width of 100, a content width of 100.3 fits and 101 does not.
    return probe->property("lineCount").toInt() <= lines && probe->property("contentWidth").toReal() <= width + 0.5;
  }

  // The width of `text` on one line at `pointSize`.
  qreal naturalWidth(const QString& text, qreal pointSize) {
    // With neither wrapping nor a width set, the implicit width is that of the whole text on one
    // line.
    QQmlComponent component(engine_.get());
    component.setData("import QtQuick\nText {}", QUrl());
    std::unique_ptr<QObject> probe(component.create());
    EXPECT_NE(probe, nullptr);
    QFont font = probe->property("font").value<QFont>();
    font.setPointSizeF(pointSize);
    probe->setProperty("font", font);
    probe->setProperty("text", text);
    return probe->property("implicitWidth").toReal();
  }

  static qreal fitted(QQuickItem* item) { return item->property("fittedFontSize").toReal(); }
  // The inner text item that does the drawing; null when the component has no child of that name.
  static QQuickItem* shown(QQuickItem* item) { return item->findChild<QQuickItem*>(QStringLiteral("autoSizeTextShown")); }

  std::unique_ptr<QQmlEngine> engine_;
  QList<QQmlError> warnings_;
};

// Several words, so that it can wrap onto two lines, and long enough to need shrinking at the
// narrow widths below.
const QString kSentence = QStringLiteral("Synchronising the reader's tables with the server");

TEST_F(AutoSizeTextTest, DefaultsToWhiteSixteenPointNormal) {
  auto item = make(QStringLiteral("OK"));
  ASSERT_NE(item, nullptr);
  item->setWidth(300);

  // Read without running the event loop, so the component has to refit within the change of width
  // itself.
  EXPECT_EQ(fitted(item.get()), 16);
  QQuickItem* text = shown(item.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->property("color").value<QColor>(), QColor(Qt::white));
  const QFont font = text->property("font").value<QFont>();
  EXPECT_EQ(font.pointSizeF(), 16);
  EXPECT_EQ(font.weight(), QFont::Normal);
  EXPECT_EQ(item->property("minFontSize").toReal(), 14);
  EXPECT_EQ(item->property("maxLines").toInt(), 1);
}

TEST_F(AutoSizeTextTest, ShrinksToTheLargestSizeThatFits) {
  // Widths from the sentence's own width on one line at a given size.
  const qreal at16 = naturalWidth(kSentence, 16);
  const qreal at15 = naturalWidth(kSentence, 15);
  // Keeps the cases at at15 + 1 meaningful: that width must miss size 16 by more than 1, which is
  // beyond the tolerance of fitsAt.
  ASSERT_GT(at16, at15 + 2);
  struct Case {
    const char* name;
    qreal width;
    int maxLines;
    qreal expected;  // 0: anything from 14 up that is the largest fitting size
  };
  // Say the sentence is 320 wide at 16 points and 300 at 15. The widths are then 480, which leaves
  // 16; 301, which forces 15 on one line but allows 16 on two; 128, which ends at the minimum of
  // 14; and 288, whose size is left to the general checks below.
  for (const Case& c : {Case{"roomy", at16 * 1.5, 1, 16}, Case{"just fits at 15", at15 + 1, 1, 15},
                        Case{"narrow on two lines", at15 + 1, 2, 16}, Case{"far too narrow", at16 * 0.4, 1, 14},
                        Case{"somewhat narrow", at16 * 0.9, 1, 0}}) {
    SCOPED_TRACE(c.name);
    auto item = make(kSentence, c.maxLines);
    ASSERT_NE(item, nullptr);
    item->setWidth(c.width);

    const qreal size = fitted(item.get());
    // The reported size has to be the one the inner text is really drawn with.
    EXPECT_EQ(shown(item.get())->property("font").value<QFont>().pointSizeF(), size);
    if (c.expected > 0) {
      EXPECT_EQ(size, c.expected);
    }
    EXPECT_GE(size, 14);
    EXPECT_LE(size, 16);
    // Never a point smaller than needed: one point up would not fit.
    if (size < 16) {
      EXPECT_FALSE(fitsAt(kSentence, c.width, c.maxLines, size + 1));
    }
    // At 14 the text may still be too wide, because shrinking stops there, so a fit is demanded
    // only above that size.
    if (size > 14) {
      EXPECT_TRUE(fitsAt(kSentence, c.width, c.maxLines, size));
    }
  }
}

TEST_F(AutoSizeTextTest, FollowsChangesOfTextAndWidth) {
  auto item = make(QStringLiteral("OK"));
  ASSERT_NE(item, nullptr);
  item->setWidth(200);
  // The short text must start at full size, or the drop to 14 below would not show that the new
  // text caused it.
  ASSERT_EQ(fitted(item.get()), 16);

  item->setProperty("text", kSentence);
  EXPECT_EQ(fitted(item.get()), 14);

  // The size has to grow back as well: a fit that could only shrink from its last result would
  // stay at 14.
  item->setWidth(4000);
  EXPECT_EQ(fitted(item.get()), 16);
}

}  // namespace
