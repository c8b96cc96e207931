// The reader's language between the operator and the server, on real preferences: the server's
// language from its culture code, switching, and the rule that keeps the operator's own choice.

#include <gtest/gtest.h>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/language_provider.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/test_support/startup_test_support.h"

namespace ktr {
namespace {

using app_testing::run;

class LocaleHelperTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    LocaleHelper::setToast([this](const QString& key) { toasts_ << key; });
    // As the root does: what is announced is shown from then on.
    QObject::connect(&LanguageProvider::instance(), &LanguageProvider::localeChanged, &receiver_, [this] {
      announced_ << LanguageProvider::instance().locale();
      AppLocalizations::instance().load(LanguageProvider::instance().locale());
    });
  }

  void store(const QString& language, bool isDefault) {
    run(prefs().setString(QStringLiteral("selected_language"), language));
    run(prefs().setBool(QStringLiteral("is_default_language"), isDefault));
  }
  QString storedLanguage() { return prefs().getString(QStringLiteral("selected_language")); }
  bool storedIsDefault() { return prefs().getBool(QStringLiteral("is_default_language")); }

  QObject receiver_;  // ends the connection with the test
  QStringList toasts_;
  QStringList announced_;
};

TEST_F(LocaleHelperTest, TheServersLanguageIsTheCultureCodesFirstTwoLetters) {
  const QList<QPair<QString, QString>> cases = {
      {QStringLiteral("fr-FR"), QStringLiteral("fr")}, {QStringLiteral("de"), QStringLiteral("de")},
      {QStringLiteral("zh_CN"), QStringLiteral("zh")}, {QStringLiteral("PT-br"), QStringLiteral("pt")},
      {QStringLiteral(""), QStringLiteral("en")},      {QStringLiteral("k"), QStringLiteral("k")},
  };
  for (const auto& [cultureCode, language] : cases) {
    SCOPED_TRACE(cultureCode.toStdString());
    EXPECT_EQ(LocaleHelper::getLocaleSetOnServer(cultureCode), language);
  }
  // Without a code given, the reader profile's.
  run(prefs().setString(QStringLiteral("culture_code"), QStringLiteral("ja-JP")));
  EXPECT_EQ(LocaleHelper::getLocaleSetOnServer(), QStringLiteral("ja"));
}

TEST_F(LocaleHelperTest, TheServersLanguageDoesNotOverrideTheOperatorsChoice) {
  struct Step {
    const char* cultureCode;
    const char* language;  // stored afterwards
    bool isDefault;        // stored afterwards
    int announcements;     // language changes announced so far
  };
  // Nothing stored, and the server's language is the one shown: stored as the default, and
  // nothing is announced, which would rebuild every screen for the same texts.
  ASSERT_EQ(AppLocalizations::instance().languageCode(), QStringLiteral("en"));
  run(LocaleHelper::checkAndSetLocaleIfNeeded(QStringLiteral("en-GB")));
  EXPECT_EQ(storedLanguage(), QStringLiteral("en"));
  EXPECT_TRUE(storedIsDefault());
  EXPECT_TRUE(announced_.isEmpty());

  // The server's default becomes French: the reader follows.
  run(LocaleHelper::checkAndSetLocaleIfNeeded(QStringLiteral("fr-FR")));
  EXPECT_EQ(storedLanguage(), QStringLiteral("fr"));
  EXPECT_TRUE(storedIsDefault());
  EXPECT_EQ(announced_, QStringList({QStringLiteral("fr")}));
  EXPECT_EQ(AppLocalizations::instance().languageCode(), QStringLiteral("fr"));

  // The operator chooses German on the language screen, then profiles keep arriving.
  run(LocaleHelper::updateLanguage(QStringLiteral("de"), false));
  const Step steps[] = {
      {"fr", "de", false, 2},  // the operator's choice stays
      {"de-AT", "de", true, 2},  // the server now says German: it becomes the default, no switch
      {"fr", "fr", true, 3},  // the server's default moves to French and the reader follows
      {"fr", "fr", true, 3},  // the same again changes nothing
      {"", "en", true, 4},    // an empty code means English
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.cultureCode);
    run(LocaleHelper::checkAndSetLocaleIfNeeded(QString::fromLatin1(step.cultureCode)));
    EXPECT_EQ(storedLanguage(), QString::fromLatin1(step.language));
    EXPECT_EQ(storedIsDefault(), step.isDefault);
    EXPECT_EQ(announced_.size(), step.announcements);
  }
  EXPECT_TRUE(toasts_.isEmpty());
}

TEST_F(LocaleHelperTest, AnUnsupportedServerLanguageLeavesTheLanguageAndSaysSoEachTime) {
  store(QStringLiteral("de"), true);
  for (int profile = 0; profile < 2; ++profile) run(LocaleHelper::checkAndSetLocaleIfNeeded(QStringLiteral("ko-KR")));
  EXPECT_EQ(toasts_, QStringList({QStringLiteral("locale_not_supported"), QStringLiteral("locale_not_supported")}));
  EXPECT_EQ(storedLanguage(), QStringLiteral("de"));
  EXPECT_TRUE(storedIsDefault());
  EXPECT_TRUE(announced_.isEmpty());

  // A code of one letter names no language the reader offers.
  run(prefs().remove(QStringLiteral("selected_language")));
  run(LocaleHelper::checkAndSetLocaleIfNeeded(QStringLiteral("e")));
  EXPECT_EQ(toasts_.size(), 3);
  EXPECT_FALSE(prefs().contains(QStringLiteral("selected_language")));
}

TEST_F(LocaleHelperTest, ChoosingTheLanguageInUseStoresItAndAnnouncesItAgain) {
  run(LocaleHelper::updateLanguage(QStringLiteral("it"), false));
  run(LocaleHelper::updateLanguage(QStringLiteral("it"), true));
  EXPECT_EQ(announced_, QStringList({QStringLiteral("it"), QStringLiteral("it")}));
  EXPECT_TRUE(storedIsDefault());
}

TEST_F(LocaleHelperTest, TheProviderRunsInTheStoredLanguageElseTheOneItHolds) {
  LanguageProvider& provider = LanguageProvider::instance();
  EXPECT_EQ(provider.locale(), QStringLiteral("en"));
  provider.changeLanguage(QStringLiteral("pl"));
  EXPECT_EQ(provider.locale(), QStringLiteral("pl"));
  store(QStringLiteral("hi"), false);
  EXPECT_EQ(provider.locale(), QStringLiteral("hi"));
}

TEST_F(LocaleHelperTest, TheSynchronisationDialogsTextsFollowTheLanguage) {
  ASSERT_TRUE(AppLocalizations::instance().load(QStringLiteral("de")));
  const QMap<QString, QString> texts = LocaleHelper::getStringResourcesForSync();
  EXPECT_EQ(texts.value(QStringLiteral("title")), QStringLiteral("Download vom Server"));
  EXPECT_EQ(texts.value(QStringLiteral("cancel")), QStringLiteral("Abbrechen"));
  EXPECT_EQ(texts.value(QStringLiteral("Connecting")), QStringLiteral("Verbindung wird hergestellt..."));
}

TEST_F(LocaleHelperTest, TheServerLinksDialogsReadInTheLanguageAndInEnglishAsTheLinkWordsThem) {
  struct Case {
    const char* sha1;
    bool pinned;
  };
  const Case cases[] = {{"aa:bb:cc", false}, {"aa:bb:cc", true}, {"", false}};
  const auto request = [](const Case& row) {
    return CertConfirmationRequest{QStringLiteral("reader.example:30001"), QString::fromLatin1(row.sha1),
                                   QStringLiteral("/CN=Example CA"), QStringLiteral("cn=reader.example")};
  };
  // English: word for word what the server link writes.
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.sha1) + (row.pinned ? " pinned" : ""));
    const CertConfirmationTexts link = CertPinningHelper::confirmationTexts(request(row), row.pinned);
    const CertConfirmationTexts shown = LocaleHelper::localizedCertificateConfirmation(link);
    EXPECT_EQ(shown.title, link.title);
    EXPECT_EQ(shown.body, link.body);
    EXPECT_EQ(shown.cancelLabel, link.cancelLabel);
    EXPECT_EQ(shown.acceptLabel, link.acceptLabel);
  }
  const CheckServerDialogState::Texts english = LocaleHelper::checkServerDialogTexts();
  const CheckServerDialogState::Texts link;
  EXPECT_EQ(english.title, link.title);
  EXPECT_EQ(english.available, link.available);
  EXPECT_EQ(english.notAvailable, link.notAvailable);
  EXPECT_EQ(english.cancel, link.cancel);
  EXPECT_EQ(english.ok, link.ok);

  ASSERT_TRUE(AppLocalizations::instance().load(QStringLiteral("es")));
  const CertConfirmationTexts first =
      LocaleHelper::localizedCertificateConfirmation(CertPinningHelper::confirmationTexts(request(cases[0]), false));
  EXPECT_EQ(first.title, QStringLiteral("Confiar en el certificado del servidor"));
  EXPECT_EQ(first.body, QStringLiteral("Huella digital: AA:BB:CC\n\nEmisor: Example CA\nSujeto: reader.example\n\n"
                                       "¿Confía en este certificado?"));
  EXPECT_EQ(first.cancelLabel, QStringLiteral("Cancelar"));
  EXPECT_EQ(first.acceptLabel, QStringLiteral("Confiar y guardar"));
  const CertConfirmationTexts changed =
      LocaleHelper::localizedCertificateConfirmation(CertPinningHelper::confirmationTexts(request(cases[1]), true));
  EXPECT_EQ(changed.title, QStringLiteral("El certificado del servidor cambió"));
  EXPECT_EQ(changed.acceptLabel, QStringLiteral("Confiar y actualizar"));
  const CheckServerDialogState::Texts spanish = LocaleHelper::checkServerDialogTexts();
  EXPECT_EQ(spanish.title, QStringLiteral("Comprobando el servidor"));
  EXPECT_EQ(spanish.available, QStringLiteral("Servidor disponible"));
  EXPECT_EQ(spanish.notAvailable, QStringLiteral("Servidor no disponible"));
  EXPECT_EQ(spanish.cancel, QStringLiteral("Cancelar"));
  EXPECT_EQ(spanish.ok, QStringLiteral("Aceptar"));
}

}  // namespace
}  // namespace ktr
