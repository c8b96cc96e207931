// The package's own texts: the fall-back rules, and the eleven tables against each other (every
// key in every language, really translated, placeholders and trailing blanks kept, a layout that
// merges cleanly).

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "guard_tour_feature/core/config/guard_tour_config.h"
#include "guard_tour_feature/core/config/guard_tour_strings.h"

namespace gt {
namespace {

TEST(GuardTourStringsTest, FallBackToEnglishThenToTheKey) {
  GuardTourConfig config;
  config.languageCode = QStringLiteral("ko");
  EXPECT_EQ(gtTranslate(config, QStringLiteral("gt_tour_complete")), QStringLiteral("Tour Complete"));
  config.languageCode = QStringLiteral("de");
  EXPECT_EQ(gtTranslate(config, QStringLiteral("gt_tour_complete")), QStringLiteral("Rundgang Abgeschlossen"));
  EXPECT_EQ(gtTranslate(config, QStringLiteral("gt_no_such_text")), QStringLiteral("gt_no_such_text"));
  // The upload-cancel questions have words of their own in Spanish and Arabic only; the other
  // languages ask them in English.
  EXPECT_EQ(gtTranslate(config, QStringLiteral("gt_confirm_cancel_failed_title")), QStringLiteral("Remove Failed Media?"));
  config.languageCode = QStringLiteral("es");
  EXPECT_NE(gtTranslate(config, QStringLiteral("gt_confirm_cancel_failed_title")), QStringLiteral("Remove Failed Media?"));
  // Codes are compared exactly.
  EXPECT_EQ(GuardTourStrings::get(QStringLiteral("DE"), QStringLiteral("gt_tour_complete")), QStringLiteral("Tour Complete"));
  EXPECT_EQ(GuardTourStrings::get(QStringLiteral("de-DE"), QStringLiteral("gt_tour_complete")),
            QStringLiteral("Tour Complete"));

  // A key a language lacks takes the English text.
  const GuardTourStrings::Tables tables{
      {QStringLiteral("en"), {{QStringLiteral("gt_a"), QStringLiteral("A")}, {QStringLiteral("gt_b"), QStringLiteral("B")}}},
      {QStringLiteral("de"), {{QStringLiteral("gt_a"), QStringLiteral("Ä")}}},
  };
  EXPECT_EQ(GuardTourStrings::lookup(tables, QStringLiteral("de"), QStringLiteral("gt_a")), QStringLiteral("Ä"));
  EXPECT_EQ(GuardTourStrings::lookup(tables, QStringLiteral("de"), QStringLiteral("gt_b")), QStringLiteral("B"));
  EXPECT_EQ(GuardTourStrings::lookup(tables, QStringLiteral("de"), QStringLiteral("gt_c")), QStringLiteral("gt_c"));
  EXPECT_EQ(GuardTourStrings::lookup({}, QStringLiteral("de"), QStringLiteral("gt_a")), QStringLiteral("gt_a"));
}

TEST(GuardTourStringsTest, TellingRowsOfTheOtherLanguages) {
  struct Case {
    const char* language;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"es", "gt_tour_complete", "Recorrido Completado"},
      {"de", "gt_tour_complete", "Rundgang Abgeschlossen"},
      {"it", "gt_tour_complete", "Ronda Completata"},
      {"es", "gt_checkpoint_of", "Punto {0} de {1}"},
      {"de", "gt_checkpoint_of", "Kontrollpunkt {0} von {1}"},
      {"fr", "gt_checkpoint_of", "Point {0} sur {1}"},
      {"fr", "gt_hours_short", "h"},
      {"pt", "gt_hours_short", "h"},
      {"de", "gt_hours_short", "Std"},
      {"en", "gt_start_confirm_prefix", "Are you sure you want to start "},
      {"en", "gt_next_colon", "Next: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuardTourStrings::get(QString::fromLatin1(c.language), QString::fromLatin1(c.key)), QString::fromUtf8(c.text))
        << c.language << " " << c.key;
  }
}

TEST(GuardTourStringsTest, EveryKeyInEveryLanguageReallyTranslated) {
  const GuardTourStrings::Tables& tables = GuardTourStrings::tables();
  const GuardTourStrings::Table english = tables.value(QStringLiteral("en"));
  ASSERT_EQ(english.size(), 164);
  ASSERT_EQ(GuardTourStrings::languageCodes().size(), 11);
  // The four upload-cancel questions exist in English, Spanish and Arabic only.
  const QStringList askedInEnglish{QStringLiteral("gt_confirm_cancel_uploading_title"),
                                   QStringLiteral("gt_confirm_cancel_uploading_message"),
                                   QStringLiteral("gt_confirm_cancel_failed_title"),
                                   QStringLiteral("gt_confirm_cancel_failed_message")};
  const QStringList withOwnUploadCancelTexts{QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("ar")};
  static const QRegularExpression placeholder(QStringLiteral(R"(\{\d\})"));
  for (const QString& code : GuardTourStrings::languageCodes()) {
    SCOPED_TRACE(code.toStdString());
    const GuardTourStrings::Table table = tables.value(code);
    const bool ownUploadCancelTexts = withOwnUploadCancelTexts.contains(code);
    EXPECT_EQ(table.size(), english.size() - (ownUploadCancelTexts ? 0 : askedInEnglish.size()));
    int sameAsEnglish = 0;
    for (auto it = english.begin(); it != english.end(); ++it) {
      if (!ownUploadCancelTexts && askedInEnglish.contains(it.key())) {
        EXPECT_FALSE(table.contains(it.key())) << "asked in English: " << it.key().toStdString();
        continue;
      }
      ASSERT_TRUE(table.contains(it.key())) << "missing " << it.key().toStdString();
      const QString text = table.value(it.key());
      EXPECT_TRUE(it.key().startsWith(QStringLiteral("gt_")));
      EXPECT_FALSE(text.trimmed().isEmpty()) << it.key().toStdString();
      // The same placeholders, and a text that leads into a name keeps its blank.
      QStringList ours, theirs;
      for (auto m = placeholder.globalMatch(text); m.hasNext();) ours << m.next().captured();
      for (auto m = placeholder.globalMatch(it.value()); m.hasNext();) theirs << m.next().captured();
      ours.sort();
      theirs.sort();
      EXPECT_EQ(ours, theirs) << it.key().toStdString();
      EXPECT_EQ(text.endsWith(QLatin1Char(' ')), it.value().endsWith(QLatin1Char(' '))) << it.key().toStdString();
      if (code != u"en" && text == it.value()) ++sameAsEnglish;
    }
    // A few texts read the same as in English ("Video", "<1 min"); a table mostly equal to
    // English was copied instead of translated.
    EXPECT_LE(sameAsEnglish * 10, english.size()) << sameAsEnglish << " texts are the English ones";
  }
}

TEST(GuardTourStringsTest, TablesKeepTheirMergeFriendlyLayout) {
  static const QRegularExpression entry(QStringLiteral(R"re(^  "(gt_[a-z0-9_]+)": "(?:[^"\\]|\\.)*"(,?)$)re"));
  for (const QString& code : GuardTourStrings::languageCodes()) {
    SCOPED_TRACE(code.toStdString());
    QFile file(QStringLiteral(GT_SOURCE_DIR "/assets/l10n/") + code + QStringLiteral(".json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(QJsonDocument::fromJson(bytes).isObject());
    ASSERT_TRUE(bytes.endsWith("}\n"));
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    lines.removeLast();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), QStringLiteral("{"));
    EXPECT_EQ(lines.last(), QStringLiteral("}"));
    QString previousKey;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
      const QRegularExpressionMatch match = entry.match(lines.at(i));
      ASSERT_TRUE(match.hasMatch()) << "line " << i + 1 << ": " << lines.at(i).toStdString();
      EXPECT_EQ(match.captured(2).isEmpty(), i + 2 == lines.size()) << "line " << i + 1;
      EXPECT_LT(previousKey, match.captured(1)) << "line " << i + 1 << ": keys in order, each once";
      previousKey = match.captured(1);
    }
  }
}

// The bar's item that ends a tour before its last point says so: it never reads as the Cancel of
// every dialog, nor as the Finish that stands in its place once every point is scanned.
TEST(GuardTourStringsTest, TheQuitItemReadsApartFromCancelAndFinishInEveryLanguage) {
  for (const QString& language : GuardTourStrings::languageCodes()) {
    const QString quit = GuardTourStrings::get(language, QStringLiteral("gt_tab_quit"));
    for (const char* other : {"gt_cancel", "gt_tab_finish"}) {
      EXPECT_NE(quit.toCaseFolded(), GuardTourStrings::get(language, QString::fromLatin1(other)).toCaseFolded())
          << language.toStdString() << ": \"" << quit.toStdString() << "\" reads as " << other;
    }
  }
}

// The map screens bind to holds every key, by the same rule as a single look-up.
TEST(GuardTourStringsTest, TheTextMapFollowsTheLookUp) {
  for (const char* language : {"ar", "de", "xx"}) {
    const QVariantMap texts = GuardTourStrings::textMap(QString::fromLatin1(language));
    EXPECT_EQ(texts.size(), GuardTourStrings::tables().value(QStringLiteral("en")).size()) << language;
    for (const char* key : {"gt_cancel", "gt_exited_inactivity", "gt_start_confirm_prefix"}) {
      EXPECT_EQ(texts.value(QString::fromLatin1(key)).toString(),
                GuardTourStrings::get(QString::fromLatin1(language), QString::fromLatin1(key)))
          << language << " " << key;
    }
  }
  EXPECT_EQ(GuardTourStrings::textMap(QStringLiteral("xx")).value(QStringLiteral("gt_cancel")).toString(),
            QStringLiteral("Cancel"));
}

}  // namespace
}  // namespace gt
