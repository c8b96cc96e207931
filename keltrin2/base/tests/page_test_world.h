#pragma once

// The world of the page base's tests: the application world on a real database and preferences
// (StartupWorldTest), the Navigator with every screen a page can open standing by, the fake UI
// services, and the page base's process-wide pieces as a new process has them. Pages are the
// sample page of the base (SamplePageState), opened as the Navigator opens a page.

#include <QObject>
#include <QUrl>

#include <memory>
#include <utility>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/base/page_reactions.h"
#include "keltrin2/base/testing/sample_page_state.h"
#include "keltrin2/navigation/route_arguments.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/server/websocket_hooks.h"

namespace ktr::page_testing {

// Counts the emissions of one signal for as long as it lives.
class SignalCount {
 public:
  template <class Sender, class Signal>
  SignalCount(Sender* sender, Signal signal) {
    QObject::connect(sender, signal, &context_, [this] { ++count_; });
  }
  int count() const { return count_; }

 private:
  QObject context_;
  int count_ = 0;
};

using app_testing::processEvents;
using app_testing::run;

class PageTestWorld : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    resetPageBase();
    ui_ = std::make_shared<ui_testing::FakeUiServices>();
    UiServices::install(ui_);
    // Every screen the page base opens is part of this build; none is ever drawn here.
    for (const QString& screen : screens()) {
      Navigator::registerScreen(screen, QUrl(QStringLiteral("qrc:/test/") + screen + QStringLiteral(".qml")));
    }
  }

  void TearDown() override {
    // A dialog nobody answered closes, so whatever waits for it ends.
    for (std::size_t i = 0; i < ui_->dialogs.size(); ++i) ui_->answer(i, DialogChoice::dismissed);
    processEvents();
    pages_.clear();
    for (const QString& screen : screens()) Navigator::unregisterScreen(screen);
    // Whatever a test left running ends before the world goes.
    processEvents();
    resetPageBase();
    UiServices::install(nullptr);
    StartupWorldTest::TearDown();
  }

  static void resetPageBase() {
    PageHooks::reset();
    PageReactions::instance().reset();
    base_utils::resetForTests();
    WebSocketHooks::reset();
    ReaderProfileChangeStream::instance().reset();
  }

  static QStringList screens() {
    return {QStringLiteral("EntryExitPage"),
            QStringLiteral("MusterPage"),
            QStringLiteral("VerificationPage"),
            QStringLiteral("UserValidationPage"),
            QStringLiteral("VisitorEnrollPage"),
            QStringLiteral("DeferredDoorSelectorPage"),
            QStringLiteral("ReaderSetupPage"),
            QStringLiteral("LoginPage"),
            QStringLiteral("CredentialValidationPage"),
            QStringLiteral("LockScreenPage"),
            QStringLiteral("EventsSelectionPage"),
            QStringLiteral("SettingsPage"),
            QStringLiteral("UserSearchPage")};
  }

  // Opens a page of `screen` on the Navigator (pushed, or as the only page) and starts its state.
  SamplePageState& openPage(Mode mode, BadgeScanHandlingMode handling, std::optional<Mode> recordMode = std::nullopt,
                            bool push = false) {
    const ScreenRequest request{QStringLiteral("EntryExitPage"), {}, {}};
    if (push) {
      Navigator::instance().push(request, QString(routes::kEntryExit));
    } else {
      Navigator::instance().reset(request, QString(routes::kEntryExit));
    }
    return attachPage(mode, handling, recordMode);
  }
  // Starts the state of a page for the Navigator's top page, as its QML does once it is made.
  SamplePageState& attachPage(Mode mode, BadgeScanHandlingMode handling, std::optional<Mode> recordMode = std::nullopt) {
    auto page = std::make_unique<SamplePageState>(mode, handling, recordMode);
    page->initState();
    pages_.push_back(std::move(page));
    return *pages_.back();
  }

  // A read as the keyboard wedge publishes it, delivered.
  static void scan(const QString& badge) { deliver(keyboardRead(badge)); }
  // The same with a document's fields.
  static void scan(const QString& badge, const QMap<QString, QString>& extraData) {
    BadgeScanData read = keyboardRead(badge);
    read.extraData.emplace(extraData);
    deliver(read);
  }
  static BadgeScanData keyboardRead(const QString& badge) {
    BadgeScanData read;
    read.badgeType = QStringLiteral("raw_keyboard_input");
    read.badgeData = badge;
    return read;
  }
  static void deliver(const BadgeScanData& read) {
    BadgeScanStream::instance().setBadgeData(read);
    processEvents();
  }

  static QStringList screenStack() { return Navigator::instance().screenStack(); }
  static ValidationScreenArguments validationArguments() {
    return Navigator::instance().currentArgument().value<ValidationScreenArguments>();
  }

  std::shared_ptr<ui_testing::FakeUiServices> ui_;
  std::vector<std::unique_ptr<SamplePageState>> pages_;
};

}  // namespace ktr::page_testing
