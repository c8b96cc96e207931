// The page stack: the three ways of opening a page, going back, page results, and a screen that
// is not part of the build.

#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

// Tests the Navigator with no StackView attached: the fixture connects to its request signals and
// notes them as short texts, so a test can compare the stack the Navigator keeps with what it asks
// of the view. Routes go through the real route table, which is why the names here are those the
// table gives for /setup, /mode/entry_exit and /settings. UserValidationPage is opened by screen
// name instead. The last two tests follow a PageResult from the push to the moment its page leaves
// the stack.
const QStringList kFakeScreens = {QStringLiteral("ReaderSetupPage"), QStringLiteral("EntryExitPage"),
                                  QStringLiteral("SettingsPage"), QStringLiteral("UserValidationPage")};

// Records what the StackView is asked to do.
class NavigatorTest : public ::testing::Test {
 protected:
  // The stack is cleared before the signals are connected, so a request left from an earlier test
  // cannot appear in requests_.
  void SetUp() override {
    navigator().clear();
    for (const QString& screen : kFakeScreens) {
      Navigator::registerScreen(screen, QUrl(QStringLiteral("qrc:/test/") + screen + QStringLiteral(".qml")));
    }
    QObject::connect(&navigator(), &Navigator::pushRequested, &receiver_,
                     [this](const QUrl& url, const QVariantMap& properties) {
                       requests_ << QStringLiteral("push ") + url.fileName();
                       lastProperties_ = properties;
                     });
    // Properties are noted for push and reset only; after a replace, lastProperties_ still holds
    // those of an earlier request.
    QObject::connect(&navigator(), &Navigator::replaceRequested, &receiver_,
                     [this](const QUrl& url, const QVariantMap&) { requests_ << QStringLiteral("replace ") + url.fileName(); });
    QObject::connect(&navigator(), &Navigator::resetRequested, &receiver_,
                     [this](const QUrl& url, const QVariantMap& properties) {
                       requests_ << QStringLiteral("reset ") + url.fileName();
                       lastProperties_ = properties;
                     });
    QObject::connect(&navigator(), &Navigator::popRequested, &receiver_, [this] { requests_ << QStringLiteral("pop"); });
    QObject::connect(&navigator(), &Navigator::clearRequested, &receiver_, [this] { requests_ << QStringLiteral("clear"); });
  }
  void TearDown() override {
    navigator().clear();
    for (const QString& screen : kFakeScreens) Navigator::unregisterScreen(screen);
  }

  static Navigator& navigator() { return Navigator::instance(); }

  QObject receiver_;  // ends the connections with the test
  QStringList requests_;
  QVariantMap lastProperties_;
};

TEST_F(NavigatorTest, PushReplaceResetAndPopShapeTheStackAndTellTheView) {
  ASSERT_NE(navigator().resetTo(routes::kEntryExit), nullptr);
  ASSERT_NE(navigator().pushNamed(routes::kSettings), nullptr);
  ASSERT_NE(navigator().replaceNamed(routes::kSetup), nullptr);
  EXPECT_EQ(navigator().routeStack(), QStringList({routes::kEntryExit, routes::kSetup}));
  EXPECT_EQ(navigator().currentRoute(), QString(routes::kSetup));
  // The replace kept the depth at two, so the first pop uncovers /mode/entry_exit and the second
  // is refused.
  EXPECT_TRUE(navigator().pop());
  // The first page stays: there is nothing to go back to.
  EXPECT_FALSE(navigator().pop());
  EXPECT_EQ(navigator().routeStack(), QStringList({routes::kEntryExit}));
  ASSERT_NE(navigator().resetTo(routes::kSettings), nullptr);
  EXPECT_EQ(navigator().routeStack(), QStringList({routes::kSettings}));
  // Six calls give five requests: the refused pop sends nothing, so the view cannot lose its last
  // page.
  EXPECT_EQ(requests_, QStringList({"reset EntryExitPage.qml", "push SettingsPage.qml", "replace ReaderSetupPage.qml",
                                    "pop", "reset SettingsPage.qml"}));
}

TEST_F(NavigatorTest, TheRouteTableGivesTheScreenItsProperties) {
  ASSERT_NE(navigator().resetTo(routes::kAutoEntryExit), nullptr);
  // The table tells the two routes apart by this property alone, as the screen is the same. The
  // manual route sets it to false explicitly instead of leaving it out.
  EXPECT_EQ(lastProperties_.value(QStringLiteral("automaticMode")), QVariant(true));
  ASSERT_NE(navigator().resetTo(routes::kEntryExit), nullptr);
  EXPECT_EQ(lastProperties_.value(QStringLiteral("automaticMode")), QVariant(false));
  // Both routes draw the same screen.
  EXPECT_EQ(navigator().screenStack(), QStringList({QStringLiteral("EntryExitPage")}));
}

TEST_F(NavigatorTest, AScreenNotPartOfTheBuildLeavesThePageWithAWarning) {
  ASSERT_NE(navigator().resetTo(routes::kEntryExit), nullptr);
  // Drops the request of the opening page, so that an empty list below means the refused calls
  // sent nothing.
  requests_.clear();
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.app.navigation"));
  // The names fail for two reasons: /mode/muster is in the table but its screen is not registered
  // here, while the other two are not routes at all.
  for (const QString& route : {QString(routes::kMuster), QStringLiteral("/no_such_route"), QStringLiteral("/")}) {
    SCOPED_TRACE(route.toStdString());
    EXPECT_EQ(navigator().pushNamed(route), nullptr);
    EXPECT_EQ(navigator().replaceNamed(route), nullptr);
    EXPECT_EQ(navigator().resetTo(route), nullptr);
  }
  EXPECT_EQ(navigator().routeStack(), QStringList({routes::kEntryExit}));
  EXPECT_TRUE(requests_.isEmpty());
  // Three names times three ways of opening: one warning for each refused call.
  EXPECT_EQ(log.lines.size(), 9);
}

TEST_F(NavigatorTest, APageResultCompletesWhenThePageLeaves) {
  ASSERT_NE(navigator().resetTo(routes::kEntryExit), nullptr);
  const std::shared_ptr<PageResult> popped = navigator().push({QStringLiteral("UserValidationPage"), {}, {}});
  ASSERT_NE(popped, nullptr);
  EXPECT_FALSE(popped->isDone());
  EXPECT_TRUE(navigator().pop(QStringLiteral("recognised text")));
  EXPECT_EQ(keltrin::testing::waitFor(popped->wait()), QVariant(QStringLiteral("recognised text")));
  // Waiting again, or reading it, still gives the page's result.
  EXPECT_EQ(keltrin::testing::waitFor(popped->wait()), QVariant(QStringLiteral("recognised text")));
  EXPECT_EQ(popped->value(), QVariant(QStringLiteral("recognised text")));

  // Two pages are stacked so that their results can end at different times. The replace removes
  // only the top one, which completes cleared, while replaced still waits beneath. The reset then
  // removes that page too.
  const std::shared_ptr<PageResult> replaced = navigator().push({QStringLiteral("UserValidationPage"), {}, {}});
  const std::shared_ptr<PageResult> cleared = navigator().push({QStringLiteral("SettingsPage"), {}, {}});
  ASSERT_NE(navigator().replaceNamed(routes::kSetup), nullptr);
  EXPECT_TRUE(cleared->isDone());
  EXPECT_FALSE(replaced->isDone());
  navigator().resetTo(routes::kEntryExit);
  EXPECT_TRUE(replaced->isDone());
  // A page removed without a pop still completes, with an invalid QVariant, so a waiter is not
  // left hanging.
  EXPECT_EQ(replaced->value(), QVariant());
}

TEST_F(NavigatorTest, AWaiterResumesWithThePageThatReplacedItsOwnOnTop) {
  ASSERT_NE(navigator().resetTo(routes::kEntryExit), nullptr);
  // The third field is the page's argument, which currentArgument() returns while the page is on
  // top.
  const std::shared_ptr<PageResult> result = navigator().push({QStringLiteral("UserValidationPage"), {}, 42});
  EXPECT_EQ(navigator().currentArgument(), QVariant(42));
  QString routeSeen;
  // The page and the string are parameters, not captures: the lambda object is gone after this
  // statement, while the coroutine is still suspended. Its frame keeps the parameters, so the
  // shared pointer stays valid; routeSeen outlives the wait below.
  auto waiter = [](std::shared_ptr<PageResult> page, QString& seen) -> QCoro::Task<void> {
    co_await page->wait();
    seen = Navigator::instance().currentRoute();
  }(result, routeSeen);
  // The new page has to be on the stack before the old result completes; otherwise the waiter
  // would not read /settings as the current route. Code that opens another page after waiting
  // relies on this order.
  navigator().replaceNamed(routes::kSettings);
  keltrin::testing::waitFor(std::move(waiter));
  EXPECT_EQ(routeSeen, QString(routes::kSettings));
}

}  // namespace
}  // namespace ktr
