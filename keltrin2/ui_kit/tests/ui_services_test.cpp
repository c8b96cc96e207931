/*
 * Follows dialog and password requests from the call to the answer. The first fixture installs a
 * fake as the process-wide UiServices, so what CustomAlertDialog shows is recorded by index and
 * answered by the test; the later tests use QmlUiServices itself, with a plain QObject as its
 * window and signal handlers that note the request ids. On both sides a request hands back a QCoro
 * task that stays pending until an answer comes, so a test starts the request, answers it and only
 * then settles the task. Where both happen in one expression, the answer has to be queued
 * beforehand.
 */
#include <gtest/gtest.h>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/ui_kit/qml_ui_services.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using keltrin::testing::spinUntil;

// Only the title is set; the other texts keep their defaults, which is enough where a test checks
// ids and answers rather than content.
AlertDialogContent titled(const char* title) {
  AlertDialogContent content;
  content.title = QString::fromLatin1(title);
  return content;
}

// Takes the task by value because a QCoro task can be moved but not copied. A stored task is
// handed over with std::move and cannot be waited for a second time.
template <class T>
T settle(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

// gtest builds a new fixture for each test, so every test has its own fake and its dialog indexes
// start at 0. Installing nullptr afterwards keeps the fake from staying in place for tests that
// follow.
class UiServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { UiServices::install(fake_); }
  void TearDown() override { UiServices::install(nullptr); }
  std::shared_ptr<ui_testing::FakeUiServices> fake_ = std::make_shared<ui_testing::FakeUiServices>();
};

TEST_F(UiServicesTest, AShownDialogKeepsItsContentAndActionsWhenTheNextOneIsBuilt) {
  QStringList ran;
  auto& dialog = CustomAlertDialog::instance();
  dialog.buildDialog(QStringLiteral("Log off"), QStringLiteral("Log off now?"), QStringLiteral("Yes"),
                     [&ran] { ran << QStringLiteral("log off"); }, QStringLiteral("No"),
                     [&ran] { ran << QStringLiteral("stay"); });
  // Nothing is queued in the fake, so this task stays pending while the same singleton is built
  // again below. The shown dialog therefore has to hold its own texts and actions.
  auto first = dialog.showAlertDialog(false);
  // While the first is open, another screen builds its own.
  dialog.buildDialog(QStringLiteral("Panic"), QStringLiteral("Send?"), QStringLiteral("Send"),
                     [&ran] { ran << QStringLiteral("panic"); });
  auto second = dialog.showAlertDialog();

  // An assertion rather than an expectation, since the indexing below would run past the end with
  // fewer entries.
  ASSERT_EQ(fake_->dialogs.size(), 2u);
  EXPECT_EQ(fake_->dialogs[0].content, (AlertDialogContent{QStringLiteral("Log off"), QStringLiteral("Log off now?"),
                                                           QStringLiteral("Yes"), QStringLiteral("No")}));
  EXPECT_FALSE(fake_->dialogs[0].dismissible);
  EXPECT_EQ(fake_->dialogs[1].content.textNegative, QString()) << "a negative text of the first does not leak";

  fake_->answer(0, DialogChoice::positive);
  EXPECT_EQ(settle(std::move(first)), DialogChoice::positive);
  // Had the second build replaced the actions of the open dialog, this list would hold "panic"
  // instead.
  EXPECT_EQ(ran, QStringList{QStringLiteral("log off")});
  fake_->answer(1, DialogChoice::dismissed);
  EXPECT_EQ(settle(std::move(second)), DialogChoice::dismissed);
  EXPECT_EQ(ran, QStringList{QStringLiteral("log off")}) << "dismissing runs nothing";

  // A negative press runs the negative action only when one was set.
  dialog.buildDialog(QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("ok"), [&ran] { ran << QStringLiteral("ok"); },
                     QStringLiteral("cancel"));
  // Queued before the show, because the next line shows and waits in one expression and leaves no
  // moment to call answer().
  fake_->queuedChoices.push_back(DialogChoice::negative);
  EXPECT_EQ(settle(dialog.showAlertDialog()), DialogChoice::negative);
  // The one entry is still "log off" from the first dialog: the negative press neither fails for
  // want of an action nor runs the positive one.
  EXPECT_EQ(ran.size(), 1);
}

TEST_F(UiServicesTest, AConfirmationNamesItsButtonsOkAndCancelUnlessToldOtherwise) {
  AppLocalizations::instance().load(QStringLiteral("en"));
  bool confirmed = false;
  // Used up in order: the first confirmation below is answered positive, the second negative.
  fake_->queuedChoices = {DialogChoice::positive, DialogChoice::negative};
  EXPECT_EQ(settle(CustomAlertDialog::instance().showConfirmationDialog(QStringLiteral("Exit"), QStringLiteral("Leave?"),
                                                                       [&confirmed] { confirmed = true; })),
            DialogChoice::positive);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(fake_->dialogs[0].content.textPositive, AppLocalizations::translate("ok"));
  EXPECT_EQ(fake_->dialogs[0].content.textNegative, AppLocalizations::translate("cancel"));
  EXPECT_TRUE(fake_->dialogs[0].dismissible);
  // The first confirmation left this true, so it is cleared to let the second one prove that its
  // action did not run.
  confirmed = false;
  settle(CustomAlertDialog::instance().showConfirmationDialog(QStringLiteral("Exit"), QStringLiteral("Leave?"),
                                                              [&confirmed] { confirmed = true; }, QStringLiteral("Leave")));
  EXPECT_FALSE(confirmed) << "cancel only closes";
  EXPECT_EQ(fake_->dialogs[1].content.textPositive, QStringLiteral("Leave"));
}

TEST(QmlUiServicesTest, EachRequestIsAnsweredByItsOwnId) {
  QmlUiServices services;
  QObject window;
  // Has to come before the requests; without a window they are answered at once and no id is ever
  // reported.
  services.showIn(&window);
  QList<int> dialogIds;
  // Connected without a context object, the lambda runs inside the emit itself, so both ids are
  // known as soon as the two calls return.
  QObject::connect(&services, &QmlUiServices::dialogRequested, [&](int id, const QString&, const QString&,
                                                                   const QString&, const QString&, bool) { dialogIds << id; });
  auto first = services.showDialog(titled("A"), true);
  auto second = services.showDialog(titled("B"), true);
  ASSERT_EQ(dialogIds.size(), 2);
  // Choice 1 is negative and 0 is positive. Answering B before A shows that the id, not the order
  // of asking, finds the waiting task; if the repeated answer counted, B would end as positive.
  services.answerDialog(dialogIds[1], 1);
  services.answerDialog(dialogIds[1], 0);  // a second answer is ignored
  services.answerDialog(dialogIds[0], 0);
  EXPECT_EQ(settle(std::move(second)), DialogChoice::negative);
  EXPECT_EQ(settle(std::move(first)), DialogChoice::positive);

  // A password dialog stays open on a refused entry, with the refusal's toast.
  QStringList toasts;
  QObject::connect(&services, &QmlUiServices::toastRequested, [&](const QString& text) { toasts << text; });
  // Overwritten by each password request, so the cancel at the end of the test reaches the second
  // one.
  int passwordId = 0;
  QObject::connect(&services, &QmlUiServices::passwordRequested,
                   [&](int id, const QString&, const QString&) { passwordId = id; });
  auto asked = services.askPassword({QStringLiteral("Keltrin"), QStringLiteral("Enter the password"),
                                     [](const QString& entry) { return entry.trimmed() == QStringLiteral("s3cret"); },
                                     QStringLiteral("Wrong password")});
  // False means refused: the request stays open under the same id, which is why the next submit
  // can still complete it. The blanks in that entry are dropped by the check passed in above.
  EXPECT_FALSE(services.submitPassword(passwordId, QStringLiteral("guess")));
  EXPECT_EQ(toasts, QStringList{QStringLiteral("Wrong password")});
  EXPECT_TRUE(services.submitPassword(passwordId, QStringLiteral(" s3cret ")));
  EXPECT_TRUE(settle(std::move(asked)));

  // This check accepts any entry, so a false result can only come from the cancel.
  auto cancelled = services.askPassword({QString(), QString(), [](const QString&) { return true; }, QString()});
  services.cancelPassword(passwordId);
  EXPECT_FALSE(settle(std::move(cancelled)));
}

TEST(QmlUiServicesTest, TheWindowGoingAnswersWhoeverStillWaits) {
  // The services live as long as the process; the window may go before them.
  QmlUiServices services;
  // Counts both kinds of request. It has to stay at 2 after the window is gone, which shows that
  // the later calls end without asking anybody.
  int requests = 0;
  QObject::connect(&services, &QmlUiServices::dialogRequested, [&requests] { ++requests; });
  QObject::connect(&services, &QmlUiServices::passwordRequested, [&requests] { ++requests; });
  // Held by pointer so that the test can destroy it while the services live on.
  auto window = std::make_unique<QObject>();
  services.showIn(window.get());
  auto waiting = services.showDialog(titled("A"), true);
  auto password = services.askPassword({});
  EXPECT_EQ(requests, 2);
  // Destroying the window is the only answer these two tasks get: the dialog ends as dismissed,
  // the password as not given.
  window.reset();
  EXPECT_EQ(settle(std::move(waiting)), DialogChoice::dismissed);
  EXPECT_FALSE(settle(std::move(password)));

  // Without a window nothing is asked: the answers come at once.
  EXPECT_FALSE(services.isShown());
  EXPECT_EQ(settle(services.showDialog(titled("B"), true)), DialogChoice::dismissed);
  EXPECT_FALSE(settle(services.askPassword({})));
  EXPECT_EQ(requests, 2);

  // And the services dying answers too.
  auto shortLived = std::make_unique<QmlUiServices>();
  QObject another;
  shortLived->showIn(&another);
  auto last = shortLived->showDialog(titled("C"), true);
  // The task outlives the services that made it, so their destructor has to answer it; nothing
  // else is left that could.
  shortLived.reset();
  EXPECT_EQ(settle(std::move(last)), DialogChoice::dismissed);
}

}  // namespace
}  // namespace ktr
