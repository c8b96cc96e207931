// The operator preferences kept for the settings screen, on a real preference file: what a new
// process reads back, and the language codes stored in their current form.

#include <QFile>

#include <gtest/gtest.h>

#include "keltrin2/localization/settings_utils.h"
#include "keltrin2/test_support/startup_test_support.h"

namespace ktr {
namespace {

using app_testing::run;

class SettingsUtilsTest : public app_testing::StartupWorldTest {};

TEST_F(SettingsUtilsTest, NothingStoredReadsAsNoLanguageAndFlagsOff) {
  EXPECT_EQ(settings_utils::getSavedLocale(), QString());
  EXPECT_FALSE(settings_utils::isDefaultLocaleSet());
  EXPECT_FALSE(settings_utils::isScreenLocked());
}

TEST_F(SettingsUtilsTest, SavedLanguageIsTheCurrentLanguageSubtagOnly) {
  const QList<QPair<QString, QString>> cases = {
      {QStringLiteral("iw"), QStringLiteral("he")},    {QStringLiteral("in"), QStringLiteral("id")},
      {QStringLiteral("mo"), QStringLiteral("ro")},    {QStringLiteral("pt_BR"), QStringLiteral("pt")},
      {QStringLiteral("zh-Hant-TW"), QStringLiteral("zh")}, {QStringLiteral("FR"), QStringLiteral("fr")},
  };
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given.toStdString());
    settings_utils::saveSelectedLocale(given);
    EXPECT_EQ(settings_utils::getSavedLocale(), stored);
  }
  // A toolkit locale: its language only, whatever its country.
  settings_utils::saveSelectedLocale(QLocale(QLocale::Hebrew, QLocale::Israel));
  EXPECT_EQ(settings_utils::getSavedLocale(), QStringLiteral("he"));
}

TEST_F(SettingsUtilsTest, FlagsReachTheFileUnderTheirKeys) {
  settings_utils::setScreenLocked(true);
  settings_utils::setVerboseLogEnabled(true);
  settings_utils::setDefaultLocale(true);
  settings_utils::saveSelectedLocale(QStringLiteral("ar"));
  EXPECT_TRUE(settings_utils::isScreenLocked());
  ASSERT_TRUE(run(prefs().flush()));

  // What the next run of the program reads.
  prefs().reset();
  prefs().setCollaborators({folder_.filePath(QStringLiteral("prefs.json")), secureStore_});
  run(prefs().init());
  EXPECT_TRUE(settings_utils::isScreenLocked());
  EXPECT_TRUE(prefs().getBool(QStringLiteral("enable_verbose_log_output")));
  EXPECT_TRUE(settings_utils::isDefaultLocaleSet());
  EXPECT_EQ(settings_utils::getSavedLocale(), QStringLiteral("ar"));

  settings_utils::setScreenLocked(false);
  EXPECT_FALSE(settings_utils::isScreenLocked());
}

}  // namespace
}  // namespace ktr
