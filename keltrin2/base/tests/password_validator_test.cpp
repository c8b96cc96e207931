// The password gate: which action asks for which password with which message, what an entry must
// be to open it, and the dialog's answers.

#include <QFile>

#include <gtest/gtest.h>

#include "keltrin2/base/password_validator.h"
#include "keltrin2/base/tests/page_test_world.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr::page_testing {
namespace {

using PV = PasswordValidator;
using PT = PasswordValidationType;

using ktr::s;

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PasswordGateTest, ModesMapToTheirKinds) {
  const std::pair<Mode, PT> cases[] = {
      {Mode::entry, PT::MODE_ENTRY},
      {Mode::exit, PT::MODE_ENTRY},
      {Mode::multiEntry, PT::MODE_ENTRY},
      {Mode::multiExit, PT::MODE_ENTRY},
      {Mode::muster, PT::MODE_MUSTER},
      {Mode::verification, PT::MODE_VERIFICATION},
      {Mode::ondrel, PT::MODE_ONDREL_ENTRY},
      {Mode::enrollment, PT::MODE_ENROLLMENT},
      {Mode::autoEntryExit, PT::MODE_AUTO_ENTRY_EXIT},
      {Mode::events, PT::NONE},
      {Mode::liveValidationEntry, PT::NONE},
      {Mode::vehicleEntry, PT::NONE},
      {Mode::ondrelStandalone, PT::NONE},
      {Mode::guardTour, PT::NONE},
  };
  for (const auto& [mode, kind] : cases) EXPECT_EQ(PV::getPasswordValidationTypeFromMode(mode), kind) << toString(mode).toStdString();
}

TEST(PasswordGateTest, AnEntryMustBeThePasswordOnceItsBlanksAreGone) {
  EXPECT_TRUE(PV::matches(s("Secret1"), s("Secret1")));
  EXPECT_TRUE(PV::matches(s("  Secret1 \t"), s("Secret1")));
  EXPECT_FALSE(PV::matches(s("secret1"), s("Secret1")));
  EXPECT_FALSE(PV::matches(s("Secret"), s("Secret1")));
  // A blank entry never opens the gate, not even against an empty password.
  EXPECT_FALSE(PV::matches(s("   "), s("")));
  EXPECT_FALSE(PV::matches(s(""), s("")));
}

TEST(PasswordGateTest, TheNeedFlagComesFirstThenTheOwnPasswordThenTheSetupPassword) {
  const struct {
    bool need;
    const char* own;
    const char* setup;
    const char* asked;
  } cases[] = {
      {false, "own", "setup", ""}, {false, "", "setup", ""}, {true, "own", "setup", "own"},
      {true, "", "setup", "setup"}, {true, "own", "", "own"},  {true, "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PV::getPassword(c.need, s(c.own), s(c.setup)), s(c.asked)) << c.need << c.own << c.setup;
  }
}

class PasswordValidatorTest : public PageTestWorld {};

// The settings of a stored profile, as the gate reads them afresh for each action.
TEST_F(PasswordValidatorTest, TheStoredProfileDecidesWhatIsAskedAndWithWhichMessage) {
  run(prefs().setBool(s("need_pass_settings"), true));
  run(prefs().setString(s("setup_password"), s("Setup#1")));
  EXPECT_EQ(PV::checkIfPasswordNeeded(PT::SETTINGS), s("Setup#1"));
  EXPECT_EQ(PV::getDialogMessage(PT::SETTINGS), s("Enter the password to open the settings"));
  run(prefs().setString(s("pass_settings"), s("Own#2")));
  EXPECT_EQ(PV::checkIfPasswordNeeded(PT::SETTINGS), s("Own#2"));
  run(prefs().setBool(s("need_pass_settings"), false));
  EXPECT_EQ(PV::checkIfPasswordNeeded(PT::SETTINGS), QString());
  // The passwords live in the secure store, not in the preference file.
  EXPECT_FALSE(readFile(folder_.filePath(s("prefs.json"))).contains("Own#2"));
}

TEST_F(PasswordValidatorTest, AKindAsksWhenSwitchedOnWithItsOwnPasswordOrTheSetupPassword) {
  ReaderProfileModel profile;
  profile.setNeedPassSearchUsers(true);
  profile.setPassSearchUsers(s("find"));
  profile.setSetupPassword(s("setup"));
  PV::Requirement search = PV::requirement(PT::SEARCH_USER, profile);
  EXPECT_TRUE(search.needed);
  EXPECT_EQ(search.password, s("find"));
  EXPECT_EQ(search.messageKey, s("enter_password_to_search_user"));

  // Switched on without a password of its own: the set-up password stands in.
  profile.setNeedPassLockMode(true);
  const PV::Requirement lock = PV::requirement(PT::LOCK_MODE, profile);
  EXPECT_TRUE(lock.needed);
  EXPECT_EQ(lock.password, s("setup"));
  EXPECT_EQ(lock.messageKey, s("enter_password_to_toggle_lock"));

  // Switched off: nothing asked, whatever the passwords.
  profile.setNeedPassSearchUsers(false);
  EXPECT_FALSE(PV::requirement(PT::SEARCH_USER, profile).needed);
  // Switched on with no password at all: nothing to ask for.
  profile.setSetupPassword(QString());
  EXPECT_FALSE(PV::requirement(PT::LOCK_MODE, profile).needed);
  // The mode kinds share one message; NONE and the set-up kind never ask.
  profile.setNeedPassEntryExit(true);
  profile.setPassEntryExit(s("door"));
  EXPECT_EQ(PV::requirement(PT::MODE_AUTO_ENTRY_EXIT, profile).messageKey, s("enter_password_to_switch_mode"));
  EXPECT_EQ(PV::requirement(PT::MODE_ENTRY, profile).password, s("door"));
  EXPECT_FALSE(PV::requirement(PT::NONE, profile).needed);
  EXPECT_FALSE(PV::requirement(PT::MAIN_SETUP, profile).needed);
}

TEST_F(PasswordValidatorTest, AWrongEntryKeepsAskingUntilTheRightOneOrACancel) {
  run(prefs().setBool(s("need_pass_exit_app"), true));
  run(prefs().setString(s("pass_exit_app"), s("Leave!")));
  ui_->passwordEntries = {s("leave!"), s(""), s(" Leave! ")};
  EXPECT_TRUE(run(PV::validatePassword(PT::EXIT)));
  EXPECT_EQ(ui_->passwordRequests, QStringList{s("Enter the password to exit")});
  EXPECT_EQ(ui_->toasts, QStringList(2, s("Please enter a valid password")));

  ui_->passwordEntries = {s("wrong")};
  EXPECT_FALSE(run(PV::validatePassword(PT::EXIT)));
}

TEST_F(PasswordValidatorTest, AnActionWithoutAPasswordGoesOnAtOnce) {
  EXPECT_TRUE(run(PV::validatePassword(PT::SEARCH_USER)));
  EXPECT_TRUE(run(PV::validatePassword(PT::NONE)));
  EXPECT_TRUE(ui_->passwordRequests.isEmpty());
}

}  // namespace
}  // namespace ktr::page_testing
