/*
 * Loads the trust dialog inside a small QML window and drives it with synthetic mouse and key
 * events. The fixture builds a new engine, window and dialog for each test; openWith sets the
 * texts and waits until the dialog is open, and tap sends a press and a release to the window. The
 * lookups search only visible items, so a button or label is looked up after openWith. Answers are
 * read back from counters in the host QML, which rise with the dialog's accepted and rejected
 * signals.
 */
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "keltrin2/tests/qml_test_support.h"
#include "ktr_server_sync/server/cert_pinning.h"

namespace {

using keltrin::testing::collectItems;
using keltrin::testing::useApplicationStyle;
using keltrin::testing::waitUntil;

// A window that holds the dialog as the application does, counting its answers in QML so the
// signals are observed the way a screen would observe them.
constexpr char kHost[] = R"(
import QtQuick
import QtQuick.Controls

Window {
    width: 800
    height: 600
    visible: true

    property alias dialog: trustDialog
    property int acceptedCount: 0
    property int rejectedCount: 0

    TrustCertificateDialog {
        id: trustDialog
        onAccepted: acceptedCount++
        onRejected: rejectedCount++
    }
}
)";

// Owns the engine and the window. The dialog belongs to the window's QML objects, so dialog_ is
// only borrowed and is good for as long as window_ lives.
class TrustCertificateDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt Quick Controls settles its style when it is first imported, so the style is chosen before
    // any component is loaded.
    useApplicationStyle();
    engine_ = std::make_unique<QQmlEngine>();
    QQmlComponent component(engine_.get());
    // Loaded beside the dialog in the resources, so the type resolves as in the application.
    component.setData(kHost, QUrl(QStringLiteral("qrc:/keltrin/TrustCertificateDialogHost.qml")));
    // create() hands its object to the caller, so window_ takes it over. QML that fails to load
    // gives null, and the assertion then prints the component's errors and keeps the test body
    // from running.
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    dialog_ = window_->property("dialog").value<QObject*>();
    ASSERT_NE(dialog_, nullptr);
  }

  void TearDown() override {
    // The window goes before the engine, because its QML objects and bindings run in that engine.
    window_.reset();
    engine_.reset();
  }

  void openWith(const ktr::CertConfirmationTexts& texts) {
    dialog_->setProperty("title", texts.title);
    dialog_->setProperty("body", texts.body);
    dialog_->setProperty("cancelLabel", texts.cancelLabel);
    dialog_->setProperty("acceptLabel", texts.acceptLabel);
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog_, "open"));
    // "opened" turns true only when the enter transition has ended, so a tap that follows meets
    // the dialog in its final place.
    ASSERT_TRUE(waitUntil([this] { return dialog_->property("opened").toBool(); }));
  }

  QList<QQuickItem*> visibleItems() const {
    QList<QQuickItem*> all;
    collectItems(window_->contentItem(), all);
    QList<QQuickItem*> shown;
    for (QQuickItem* item : all) {
      // isVisible() also takes the parents into account, so what a closed dialog holds is left out
      // even where the item itself is not hidden.
      if (item->isVisible()) shown << item;
    }
    return shown;
  }

  // A visible item whose "text" property is exactly `text`.
  QQuickItem* itemWithText(const QString& text) const {
    for (QQuickItem* item : visibleItems()) {
      if (item->property("text").toString() == text) return item;
    }
    return nullptr;
  }

  QQuickItem* itemNamed(const QString& name) const {
    for (QQuickItem* item : visibleItems()) {
      if (item->objectName() == name) return item;
    }
    return nullptr;
  }

  void tap(QPointF scenePos) {
    const QPointF global = window_->mapToGlobal(scenePos);
    // The last two button arguments are the button that changed and the buttons held afterwards:
    // left and left for the press, left and none for the release.
    QMouseEvent press(QEvent::MouseButtonPress, scenePos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, scenePos, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &release);
    QCoreApplication::processEvents();
  }

  // Taps the item's centre: for a button 100 by 40 that is (50, 20) in its own coordinates, mapped
  // to the scene because the events go to the window.
  void tapItem(QQuickItem* item) { tap(item->mapToScene(QPointF(item->width() / 2, item->height() / 2))); }

  // A property the window does not have also reads as 0, so a misspelt name looks like a signal
  // that never came.
  int count(const char* name) const { return window_->property(name).toInt(); }

  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  QObject* dialog_ = nullptr;
};

// Takes the wording from the helper in cert_pinning.h instead of repeating it, so the tests follow
// a change of text.
ktr::CertConfirmationTexts firstContactTexts() {
  ktr::CertConfirmationRequest request;
  request.authority = QStringLiteral("10.1.2.3:8443");
  request.presentedSha1 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
  // Markup in a server's names must show as the characters it is.
  request.issuerDn = QStringLiteral("CN=<b>Door Server</b>");
  request.subjectDn = QStringLiteral("CN=door-server.local");
  return ktr::CertPinningHelper::confirmationTexts(request, false);
}

TEST_F(TrustCertificateDialogTest, ShowsTheTextsItIsGivenAsPlainText) {
  const ktr::CertConfirmationTexts texts = firstContactTexts();
  openWith(texts);

  EXPECT_NE(itemWithText(texts.title), nullptr) << "title";
  // Qt reads a lone '&' on a button as a shortcut mark and hides it, so a button is given its
  // text with each '&' doubled to show it as written ("Trust & Save").
  const auto onButton = [](QString label) { return label.replace(QLatin1Char('&'), QStringLiteral("&&")); };
  EXPECT_NE(itemWithText(onButton(texts.cancelLabel)), nullptr) << "cancel button";
  EXPECT_NE(itemWithText(onButton(texts.acceptLabel)), nullptr) << "accept button";
  // Without an '&' in the label, onButton would change nothing and the check above would no longer
  // cover the doubling.
  EXPECT_TRUE(texts.acceptLabel.contains(QLatin1Char('&'))) << "the label this checks";
  QQuickItem* body = itemNamed(QStringLiteral("bodyLabel"));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->property("text").toString(), texts.body);
  EXPECT_TRUE(body->property("text").toString().contains(QStringLiteral("<b>Door Server</b>")));
  // The text property holds the tags whether or not they are rendered as markup, so the format is
  // checked as well as the text.
  EXPECT_EQ(body->property("textFormat").toInt(), int(Qt::PlainText));
  EXPECT_TRUE(dialog_->property("modal").toBool());
}

TEST_F(TrustCertificateDialogTest, EachButtonGivesItsAnswerAndCloses) {
  struct Case {
    const char* button;
    int accepted;
    int rejected;
  };
  // Both rounds use the same window and dialog. The counters therefore start again at 0 in each,
  // and each ends by waiting until the dialog has gone, so that the next can open it afresh.
  for (const Case& c : {Case{"acceptButton", 1, 0}, Case{"cancelButton", 0, 1}}) {
    SCOPED_TRACE(c.button);
    window_->setProperty("acceptedCount", 0);
    window_->setProperty("rejectedCount", 0);
    openWith(firstContactTexts());

    QQuickItem* button = itemNamed(QString::fromLatin1(c.button));
    ASSERT_NE(button, nullptr);
    tapItem(button);

    // Both counters are checked, so a button that gave the other answer as well as its own would
    // fail.
    EXPECT_EQ(count("acceptedCount"), c.accepted);
    EXPECT_EQ(count("rejectedCount"), c.rejected);
    EXPECT_TRUE(waitUntil([this] { return !dialog_->property("visible").toBool(); }));
  }
}

TEST_F(TrustCertificateDialogTest, TappingOutsideOrEscapeDoesNotAnswer) {
  openWith(firstContactTexts());

  // A point close to the top left corner of the 800 by 600 window.
  tap(QPointF(4, 4));
  // Both halves of the key stroke are sent, since a popup could act on the press or on the
  // release.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(window_.get(), &escape);
  QKeyEvent escapeUp(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(window_.get(), &escapeUp);
  QCoreApplication::processEvents();

  EXPECT_TRUE(dialog_->property("visible").toBool());
  EXPECT_EQ(count("acceptedCount"), 0);
  EXPECT_EQ(count("rejectedCount"), 0);
  // Still answerable afterwards.
  QQuickItem* accept = itemNamed(QStringLiteral("acceptButton"));
  ASSERT_NE(accept, nullptr);
  tapItem(accept);
  EXPECT_EQ(count("acceptedCount"), 1);
}

}  // namespace
