/*
 * Checks, through the real preference store, that a reset keeps the setup entries, drops other
 * stored ones and leaves demo mode off.
 */
#include <gtest/gtest.h>

#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/helpers/preference/ktr_preference_helper.h"
#include "keltrin2/test_support/app_database_test.h"

namespace ktr {
namespace {

using app_testing::run;

class ReaderSetupDataTest : public app_testing::AppDatabaseTest {
 protected:
  ReaderSetupDataTest() { loadDatabaseOnSetUp_ = false; }
};

TEST_F(ReaderSetupDataTest, AResetKeepsOnlyTheSetupEntriesAndEndsDemoMode) {
  EXPECT_EQ(KTRPreferenceHelper::getReaderSetupData(), ReaderSetupData{}) << "nothing stored reads empty and false";
  // Both flags are true, unlike the defaults, so a flag lost in the reset shows up in the
  // comparison.
  const ReaderSetupData typed{QStringLiteral("reader.example.com"), QStringLiteral("30000"), QStringLiteral("30001"),
                              true, true};
  EXPECT_TRUE(run(KTRPreferenceHelper::setReaderSetupData(typed)));
  run(prefs().setString(QStringLiteral("port"), QStringLiteral("30001")));
  run(prefs().setString(QStringLiteral("url_extension"), QStringLiteral("/api")));
  run(prefs().setString(QStringLiteral("selected_language"), QStringLiteral("de")));
  // Set after the setup entries, because writing those switches demo mode off and would undo it.
  run(prefs().setBool(QStringLiteral("is_demo_mode"), true));

  EXPECT_TRUE(run(KTRPreferenceHelper::resetData()));
  EXPECT_EQ(KTRPreferenceHelper::getReaderSetupData(), typed);
  for (const char* gone : {"port", "url_extension", "selected_language"}) {
    EXPECT_FALSE(prefs().contains(QString::fromLatin1(gone))) << gone;
  }
  // The entry must exist and hold false: the reset writes it rather than just leaving it out.
  EXPECT_TRUE(prefs().contains(QStringLiteral("is_demo_mode")));
  EXPECT_FALSE(prefs().getBool(QStringLiteral("is_demo_mode")));
  EXPECT_FALSE(DemoMode::instance().isEnabled());
}

}  // namespace
}  // namespace ktr
