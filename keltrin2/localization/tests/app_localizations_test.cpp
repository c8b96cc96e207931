// The text look-up: the current table, the key itself for a missing entry, switching languages
// and the languages the reader offers.

#include <gtest/gtest.h>

#include "keltrin2/localization/app_localizations.h"

namespace ktr {
namespace {

// Drives the process-wide AppLocalizations object through load and reads the result back with
// translate, languageCode and the languageChanged signal, then checks the static code helpers
// against tables of cases. The loaded table outlives a test, so the fixture resets it on both
// sides of each one: no test depends on which ran before.
class AppLocalizationsTest : public ::testing::Test {
 protected:
  void SetUp() override { AppLocalizations::instance().reset(); }
  void TearDown() override { AppLocalizations::instance().reset(); }
};

TEST_F(AppLocalizationsTest, StartsInEnglishAndShowsAMissingKeyAsTheKey) {
  EXPECT_EQ(AppLocalizations::instance().languageCode(), QStringLiteral("en"));
  EXPECT_EQ(AppLocalizations::translate("cancel"), QStringLiteral("Cancel"));
  EXPECT_EQ(AppLocalizations::translate(u"no_table_has_this_key"), QStringLiteral("no_table_has_this_key"));
  // An empty key comes back empty, as a missing key comes back as itself. QString equality treats
  // null and empty as the same, so this does not tell them apart.
  EXPECT_EQ(AppLocalizations::instance().text(QString()), QString());
}

TEST_F(AppLocalizationsTest, LoadingALanguageReplacesTheTableAndAnnouncesIt) {
  AppLocalizations& localizations = AppLocalizations::instance();
  int changed = 0;
  QObject counting;  // ends the connection with the test
  // Sender and receiver live in the same thread, so the lambda runs inside load() and the count is
  // final when load() returns.
  QObject::connect(&localizations, &AppLocalizations::languageChanged, &counting, [&changed] { ++changed; });
  const int revision = localizations.revision();

  ASSERT_TRUE(localizations.load(QStringLiteral("de")));
  EXPECT_EQ(changed, 1);
  // Only a difference is required; how far the revision moves is left open.
  EXPECT_NE(localizations.revision(), revision);
  EXPECT_EQ(localizations.languageCode(), QStringLiteral("de"));
  EXPECT_EQ(AppLocalizations::translate("cancel"), QStringLiteral("Abbrechen"));
  EXPECT_FALSE(localizations.isRightToLeft());
  // A key the table lacks still shows as itself in every language.
  EXPECT_EQ(AppLocalizations::translate("no_table_has_this_key"), QStringLiteral("no_table_has_this_key"));

  // The region is dropped before the table is chosen: "ar_EG" loads "ar", and that is also the
  // code reported afterwards.
  ASSERT_TRUE(localizations.load(QStringLiteral("ar_EG")));
  EXPECT_EQ(localizations.languageCode(), QStringLiteral("ar"));
  EXPECT_TRUE(localizations.isRightToLeft());
  EXPECT_EQ(AppLocalizations::translate("cancel"), QStringLiteral("إلغاء"));
}

TEST_F(AppLocalizationsTest, AnUnsupportedLanguageKeepsTheCurrentTable) {
  AppLocalizations& localizations = AppLocalizations::instance();
  // Starts from French because English is the state after reset: a failed load that fell back to
  // English would otherwise go unnoticed.
  ASSERT_TRUE(localizations.load(QStringLiteral("fr")));
  int changed = 0;
  QObject counting;
  QObject::connect(&localizations, &AppLocalizations::languageChanged, &counting, [&changed] { ++changed; });

  for (const QString& code : {QStringLiteral("ko"), QStringLiteral(""), QStringLiteral("x")}) {
    SCOPED_TRACE(code.toStdString());
    EXPECT_FALSE(localizations.load(code));
  }
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(localizations.languageCode(), QStringLiteral("fr"));
  EXPECT_EQ(AppLocalizations::translate("cancel"), QStringLiteral("Annuler"));
}

TEST(LanguageCodesTest, CanonicalFormAndSupport) {
  struct Case {
    const char* code;
    const char* canonical;
    bool supported;
  };
  // The canonical form does not depend on support: "iw" becomes "he" although no Hebrew is
  // offered. Case, region, script and surrounding spaces are dropped, and the three-letter "deu"
  // shortens to "de".
  const Case cases[] = {
      {"en", "en", true},       {"en_US", "en", true},  {"EN-us", "en", true}, {"zh_Hans_CN", "zh", true},
      {"ar", "ar", true},       {"hi", "hi", true},     {"iw", "he", false},   {"he", "he", false},
      {"ko", "ko", false},      {"", "", false},        {"deu", "de", true},   {" fr ", "fr", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(AppLocalizations::canonicalLanguageCode(QString::fromUtf8(c.code)), QString::fromUtf8(c.canonical));
    EXPECT_EQ(AppLocalizations::isSupported(QString::fromUtf8(c.code)), c.supported);
  }
}

TEST(LanguageCodesTest, TheElevenLanguagesInTheirOrderAndOwnNames) {
  const QStringList expectedCodes = {QStringLiteral("en"), QStringLiteral("ar"), QStringLiteral("fr"),
                                     QStringLiteral("pl"), QStringLiteral("pt"), QStringLiteral("es"),
                                     QStringLiteral("de"), QStringLiteral("hi"), QStringLiteral("ja"),
                                     QStringLiteral("it"), QStringLiteral("zh")};
  EXPECT_EQ(AppLocalizations::supportedLanguageCodes(), expectedCodes);
  // Positions count from 0 in the order above, so 1 is "ar" and 7 is "hi"; reordering the
  // languages means changing these indexes too.
  EXPECT_EQ(AppLocalizations::supportedLanguages().at(1).name, QStringLiteral("العربية"));
  EXPECT_EQ(AppLocalizations::supportedLanguages().at(7).name, QStringLiteral("हिन्दी"));
  // Each offered language has its table.
  for (const QString& code : expectedCodes) {
    SCOPED_TRACE(code.toStdString());
    EXPECT_TRUE(AppLocalizations::instance().load(code));
  }
  // The loop ends with "zh" loaded, and this test has no fixture to put the starting language
  // back.
  AppLocalizations::instance().reset();
}

}  // namespace
}  // namespace ktr
