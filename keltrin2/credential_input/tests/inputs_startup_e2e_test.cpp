// The credential inputs as the program runs them, from its own start-up (runStartup) in demo mode
// with its own QML, offscreen: licence text read on this desktop, where no document component
// answers, shows one error and decides nothing; with a component in place a demo holder's licence
// ends on the holder's granted result through the look-up by name; the barcode button says that
// the desktop has no camera.

#include <gtest/gtest.h>

#include "keltrin2/credential_input/credential_input_qml.h"
#include "keltrin2/credential_input/testing/fake_credential_inputs.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

// The window's services, with the toasts counted on their way.
class CountingUiServices final : public UiServices {
 public:
  explicit CountingUiServices(UiServices& inner) : inner_(inner) {}
  QCoro::Task<DialogChoice> showDialog(AlertDialogContent content, bool dismissible) override {
    return inner_.showDialog(std::move(content), dismissible);
  }
  QCoro::Task<bool> askPassword(PasswordRequest request) override { return inner_.askPassword(std::move(request)); }
  QCoro::Task<std::optional<QString>> askText(TextRequest request) override {
    return inner_.askText(std::move(request));
  }
  void showToast(const QString& text) override {
    toasts << text;
    inner_.showToast(text);
  }
  void showSnackBar(const QString& text) override { inner_.showSnackBar(text); }

  QStringList toasts;

 private:
  UiServices& inner_;
};

class InputsStartupTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    // The pages again: the state tests of this binary stand stubs in for them and remove them.
    registerCredentialInputScreens();
    PlatformChannels::resetForTests();
    useTheBuildsDemoDatabaseKey();
    view_->resize(600, 1000);
  }
  void TearDown() override {
    if (counting_) UiServices::install(original_);
    PlatformChannels::resetForTests();
    ProgramWindowTest::TearDown();
  }

  void start() {
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
    original_ = UiServices::shared();
    ASSERT_TRUE(original_);
    counting_ = std::make_shared<CountingUiServices>(*original_);
    UiServices::install(counting_);
  }
  // A profile setting changed as a synchronisation changes it.
  void setProfile(const char* key, bool value) {
    app_testing::run(PreferenceHelper::instance().setBool(s(key), value));
    ReaderProfileChangeStream::instance().setStatus();
    app_testing::processEvents();
  }
  static void read(const QString& text) {
    BadgeScanStream::instance().setBadgeData({.badgeType = s("raw_keyboard_input"), .badgeData = text});
  }

  std::shared_ptr<UiServices> original_;
  std::shared_ptr<CountingUiServices> counting_;
};

TEST_F(InputsStartupTest, LicenceTextOnThisDesktopShowsOneErrorAndDecidesNothing) {
  start();
  read(s("@\nANSI 636014080002DL00410278ZC03190008DLDAQT64235789"));
  ASSERT_TRUE(waitUntil([this] { return !counting_->toasts.isEmpty(); }, 10000)) << "no toast";
  app_testing::processEvents();
  EXPECT_EQ(counting_->toasts, QStringList{AppLocalizations::translate("feature_not_supported_on_desktop")});
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("EntryExitPage")});
  EXPECT_TRUE(DemoMode::instance().demoDatabase()->rawQuery(s("SELECT id FROM activity_log WHERE badge_no LIKE '@%'")).isEmpty());
}

TEST_F(InputsStartupTest, WithADocumentComponentAHoldersLicenceIsGrantedThroughTheLookUpByName) {
  credential_testing::FakeDocumentComponent component;
  component.answer(QVariantMap{{s("LicenseNumber"), s("T64235789")},
                               {s("FirstName"), s("AVA")},
                               {s("LastName"), s("THOMPSON")},
                               {s("IssuedBy"), s("CA")}});
  start();
  setProfile("enable_name_based_lookup", true);
  read(s("@\nANSI 636014080002DL00410278ZC03190008DLDAQT64235789"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "no result";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  EXPECT_EQ(text("nameLine"), s("Ava\nThompson"));
  EXPECT_EQ(component.methods(), QStringList{s("parse")});
  EXPECT_TRUE(counting_->toasts.isEmpty());
}

TEST_F(InputsStartupTest, TheBarcodeButtonSaysTheDesktopHasNoCamera) {
  start();
  setProfile("use_barcode", true);
  ASSERT_TRUE(waitUntil([this] { return showing("optionButton_barcode"); }, 10000)) << "no barcode button";
  ASSERT_TRUE(tap("optionButton_barcode"));
  ASSERT_TRUE(waitUntil([this] { return !counting_->toasts.isEmpty(); }, 10000));
  EXPECT_EQ(counting_->toasts, QStringList{AppLocalizations::translate("feature_not_supported_on_desktop")});
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("EntryExitPage")});
}

}  // namespace
}  // namespace ktr
