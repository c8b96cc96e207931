#pragma once

// The settings screen's state in a fresh world of the application: real preferences, database and
// logs in a temporary folder, a fake operator answering the dialogs.

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/settings/settings_page_state.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "tools/testing/event_loop.h"

namespace ktr::settings_testing {

using app_testing::run;
using keltrin::testing::spinUntil;

using ktr::s;

class SettingsWorldTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    ui_ = std::make_shared<ui_testing::FakeUiServices>();
    UiServices::install(ui_);
    SettingsPageState::resetCollaborators();
    WiegandFormatFactory::clearWiegandFormatsEnabled();
    registerApplicationQmlTypes();
    // The screens of other areas that this build may not have yet: the routes are what counts here.
    for (const char* screen : {"ReaderSetupPage", "CredentialValidationPage", "LockScreenPage", "SetDoorPage",
                               "SetZonePage", "OndrelPage", "ErrorLogPage", "LanguageSelectionPage"}) {
      if (!Navigator::screenComponent(s(screen))) {
        Navigator::registerScreen(s(screen), QUrl(s("qrc:/stand-in/") + s(screen)));
        standIns_ << s(screen);
      }
    }
  }
  void TearDown() override {
    for (const QString& screen : standIns_) Navigator::unregisterScreen(screen);
    state_.reset();
    SettingsPageState::resetCollaborators();
    WiegandFormatFactory::clearWiegandFormatsEnabled();
    StartupWorldTest::TearDown();
  }

  // The screen opened on top of `below` the way the drawer or the board mode opens it.
  SettingsPageState& open(bool fromOndrelMode = false, const QString& below = s("/mode/entry_exit")) {
    Navigator::instance().resetTo(below);
    if (fromOndrelMode) {
      Navigator::instance().replaceNamed(s("/settings"), QVariantMap{{s("fromOndrelMode"), true}});
    } else {
      Navigator::instance().pushNamed(s("/settings"));
    }
    state_ = std::make_unique<SettingsPageState>();
    state_->componentComplete();
    return *state_;
  }

  // The ids of the rows shown now, dividers left out.
  QStringList rowIds() const {
    QStringList ids;
    for (const QVariant& row : state_->rows()) {
      const QVariantMap map = row.toMap();
      if (map.value(s("kind")) != s("divider")) ids << map.value(s("id")).toString();
    }
    return ids;
  }
  QVariantMap rowOf(const QString& id) const {
    for (const QVariant& row : state_->rows()) {
      if (row.toMap().value(s("id")) == id) return row.toMap();
    }
    return {};
  }
  // Waits until the screen asks something, then answers it.
  void answerWhenAsked(const QVariant& answer) {
    ASSERT_TRUE(spinUntil([this] { return !state_->request().isEmpty(); }, 5000)) << "nothing was asked";
    state_->answerRequest(answer);
  }

  QStringList standIns_;
  std::shared_ptr<ui_testing::FakeUiServices> ui_;
  std::unique_ptr<SettingsPageState> state_;
};

}  // namespace ktr::settings_testing
