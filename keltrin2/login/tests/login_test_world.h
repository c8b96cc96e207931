#pragma once

// The world of the login area's state tests: a fresh application (StartupWorldTest) with stand-in
// pages for every screen the states navigate to, the fake dialogs and toasts, recorded sounds,
// and a site with an operator who may log in and a holder who may not.

#include <QFile>
#include <QUrl>

#include <memory>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/login/login_qml.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/test_support/recording_player.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "vane/platform_services.h"

namespace ktr::login_testing {

using ktr::s;

inline constexpr char kOperatorBadge[] = "7001";  // a supervisor, who may log in
inline constexpr char kHolderBadge[] = "7002";    // an employee, who may not
inline constexpr qint64 kOperator = 71;
inline constexpr qint64 kHolder = 72;

inline const QStringList& stubbedScreens() {
  static const QStringList screens{s("LoginPage"),    s("LockScreenPage"), s("CredentialValidationPage"),
                                   s("EntryExitPage"), s("MusterPage"),     s("SettingsPage"),
                                   s("EnrollmentPage")};
  return screens;
}

class LoginWorldTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    ui_ = std::make_shared<ui_testing::FakeUiServices>();
    UiServices::install(ui_);
    for (const QString& screen : stubbedScreens()) Navigator::registerScreen(screen, QUrl(s("qrc:/stand-in.qml")));
    AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE));
    PlatformPlugins::replace<vane::AudioPlayer>(player_);
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    setUpSite();
  }

  void TearDown() override {
    Navigator::instance().clear();
    app_testing::processEvents();
    PlatformPlugins::replace<vane::AudioPlayer>(nullptr);
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    AppAssets::setFolder(QString());
    for (const QString& screen : stubbedScreens()) Navigator::unregisterScreen(screen);
    // The real pages again in place of the stand-ins.
    registerLoginScreens();
    StartupWorldTest::TearDown();
  }

  static void setUpSite() {
    insert(s("roles"), {{s("id"), 1}, {s("name"), s("Employee")}, {s("can_login"), 0}, {s("is_admin"), 0}});
    insert(s("roles"), {{s("id"), 2}, {s("name"), s("Supervisor")}, {s("can_login"), 1}, {s("is_admin"), 0}});
    const auto person = [](qint64 id, const char* first, qint64 role, const char* badge) {
      insert(s("users"), {{s("id"), id},
                          {s("first_name"), s(first)},
                          {s("last_name"), s("Moreau")},
                          {s("role_id"), role},
                          {s("start_date"), s("2020-01-01 00:00:00")},
                          {s("end_date"), s("2099-12-31 00:00:00")}});
      insert(s("badges"), {{s("id"), id * 10},
                           {s("user_id"), id},
                           {s("badge_no"), s(badge)},
                           {s("activation_date"), s("2020-01-01 00:00:00")},
                           {s("expiration_date"), s("2099-12-31 00:00:00")}});
    };
    person(kOperator, "Lena", 2, kOperatorBadge);
    person(kHolder, "Hugo", 1, kHolderBadge);
  }

  // The page of `route` as the only page, as the Navigator shows it.
  static void showOnly(const QString& route) { ASSERT_TRUE(Navigator::instance().resetTo(route)); }

  static int loginsReported() { return int(select(s("SELECT id FROM activity_queue WHERE request = 'LOGIN'")).size()); }

  std::shared_ptr<ui_testing::FakeUiServices> ui_;
  std::shared_ptr<app_testing::RecordingPlayer> player_ = std::make_shared<app_testing::RecordingPlayer>();
};

}  // namespace ktr::login_testing
