// The eleven language tables against each other and against the sources: every key a source uses
// is in every table, every table has the same keys, and each table keeps the layout that lets
// parallel additions merge cleanly (a flat object, keys in order, one per line, two spaces).

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include "keltrin2/localization/app_localizations.h"

namespace ktr {
namespace {

const QString kSourceDir = QStringLiteral(KELTRIN_SOURCE_DIR);

QString tableFile(const QString& code) {
  return kSourceDir + QStringLiteral("/keltrin2/assets/l10n/") + code + QStringLiteral(".json");
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The keys written in one of the forms the application translates: Tr.t("key") in QML,
// AppLocalizations::translate("key") and textKey("key") in C++.
QSet<QString> keysUsedIn(QString text) {
  // Line comments name the forms to explain them; "//" after a ":" belongs to an address.
  static const QRegularExpression lineComment(QStringLiteral(R"((^|\s)//[^\n]*)"));
  text.replace(lineComment, QStringLiteral("\\1"));
  static const QRegularExpression forms(QStringLiteral(
      R"re((?:\bTr\.t|\bAppLocalizations::translate|\btextKey)\(\s*(?:u8?|u)?(?:"([^"\\\n]+)"|'([^'\\\n]+)')\s*\))re"));
  QSet<QString> keys;
  for (auto it = forms.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    keys.insert(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
  }
  return keys;
}

// Key -> the files that use it, over the application's sources (tests excluded: they name keys
// that no table has on purpose).
QMap<QString, QStringList> keysUsedInSources() {
  QMap<QString, QStringList> uses;
  for (const char* folder : {"keltrin2", "ktr_server_sync", "guard_tour_feature", "corvitag_ble"}) {
    QDirIterator files(kSourceDir + QLatin1Char('/') + QLatin1String(folder),
                       {QStringLiteral("*.qml"), QStringLiteral("*.js"), QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      const QString relative = QDir(kSourceDir).relativeFilePath(path);
      if (relative.contains(QStringLiteral("/tests/")) || relative.contains(QStringLiteral("/fuzz/"))) continue;
      for (const QString& key : keysUsedIn(QString::fromUtf8(readFile(path)))) uses[key] << relative;
    }
  }
  return uses;
}

QJsonObject table(const QString& code) { return QJsonDocument::fromJson(readFile(tableFile(code))).object(); }

TEST(LocalizationKeysTest, TheScannerFindsEveryForm) {
  const QString sample = QStringLiteral(R"(
      Label { text: Tr.t("qml_key") + Tr.t( 'single_quoted' ) }
      const QString a = AppLocalizations::translate("cpp_key");
      const QString b = AppLocalizations::translate(u"utf16_key");
      showToast(textKey("data_key"));
      Tr.t(model.key)  // assembled at run time: not a literal
      myTr.t("not_ours")
      // Tr.t("in_a_comment")
      load(QUrl("qrc://x")); Tr.t("after_an_address")
  )");
  const QSet<QString> expected = {QStringLiteral("qml_key"), QStringLiteral("single_quoted"),
                                  QStringLiteral("cpp_key"), QStringLiteral("utf16_key"),
                                  QStringLiteral("data_key"), QStringLiteral("after_an_address")};
  EXPECT_EQ(keysUsedIn(sample), expected);
}

TEST(LocalizationKeysTest, EveryKeyUsedInTheSourcesIsInEveryTable) {
  const QMap<QString, QStringList> uses = keysUsedInSources();
  for (const QString& code : AppLocalizations::supportedLanguageCodes()) {
    const QJsonObject texts = table(code);
    ASSERT_FALSE(texts.isEmpty()) << tableFile(code).toStdString();
    for (auto it = uses.begin(); it != uses.end(); ++it) {
      EXPECT_TRUE(texts.contains(it.key())) << "\"" << it.key().toStdString() << "\" (used in "
                                            << it.value().join(QStringLiteral(", ")).toStdString()
                                            << ") is missing from l10n/" << code.toStdString() << ".json";
    }
  }
}

TEST(LocalizationKeysTest, EveryTableHasTheKeysOfTheEnglishOneWithTexts) {
  const QJsonObject english = table(QStringLiteral("en"));
  ASSERT_FALSE(english.isEmpty());
  const QStringList englishKeys = english.keys();
  for (const QString& code : AppLocalizations::supportedLanguageCodes()) {
    SCOPED_TRACE(code.toStdString());
    const QJsonObject texts = table(code);
    for (const QString& key : englishKeys) {
      EXPECT_TRUE(texts.contains(key)) << "missing \"" << key.toStdString() << "\"";
    }
    int copiedFromEnglish = 0;
    for (auto it = texts.begin(); it != texts.end(); ++it) {
      EXPECT_TRUE(english.contains(it.key())) << "\"" << it.key().toStdString() << "\" is not in en.json";
      EXPECT_TRUE(it.value().isString() && !it.value().toString().trimmed().isEmpty())
          << "\"" << it.key().toStdString() << "\" has no text";
      if (code != QStringLiteral("en") && it.value() == english.value(it.key())) ++copiedFromEnglish;
    }
    // A few texts read the same in English (OK, a name); a table mostly equal to English was
    // copied instead of translated.
    EXPECT_LE(copiedFromEnglish * 2, texts.size()) << copiedFromEnglish << " texts are the English ones";
  }
}

// The Portuguese table is written in Brazilian Portuguese ("Apresente seu crachá"): a screen that
// mixes in the European forms reads as two products. Each row is a European form and the word the
// table uses instead.
TEST(LocalizationKeysTest, ThePortugueseTableIsBrazilianThroughout) {
  struct Form {
    const char* european;  // a pattern, matched as whole words without regard to case
    const char* brazilian;
  };
  const Form forms[] = {
      {"utilizador(es)?", "usuário"},
      {"regist(o|ar|ad[oa]s?)", "registro, registrar, registrado"},
      {"liga(ção|ções)", "conexão"},
      {"introduza", "digite"},
      {"palavra-passe", "senha"},
      {"definições", "configurações"},
      {"apelido", "sobrenome"},
      {"controlo", "controle"},
      {"monitorizad[oa]s?", "monitorado"},
      {"carta de condução", "carteira de motorista"},
      {"condutor", "motorista"},
      {"a (verificar|validar|carregar)", "verificando, validando, carregando"},
      {"ecrã", "tela"},
      {"ficheiros?", "arquivo"},
      {"guardar", "salvar"},
      {"repor", "redefinir"},
  };
  const QJsonObject texts = table(QStringLiteral("pt"));
  ASSERT_FALSE(texts.isEmpty());
  for (const Form& form : forms) {
    const QRegularExpression pattern(
        QStringLiteral("(^|[^\\w-])(") + QString::fromUtf8(form.european) + QStringLiteral(")($|[^\\w-])"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    ASSERT_TRUE(pattern.isValid()) << form.european;
    for (auto it = texts.begin(); it != texts.end(); ++it) {
      const QRegularExpressionMatch match = pattern.match(it.value().toString());
      EXPECT_FALSE(match.hasMatch()) << "\"" << it.key().toStdString() << "\": \""
                                     << it.value().toString().toStdString() << "\" says \""
                                     << match.captured(2).toStdString() << "\" where the table says \""
                                     << form.brazilian << "\"";
    }
  }
}

TEST(LocalizationKeysTest, TablesKeepTheirMergeFriendlyLayout) {
  static const QRegularExpression entry(QStringLiteral(R"re(^  "((?:[^"\\]|\\.)+)": "(?:[^"\\]|\\.)*"(,?)$)re"));
  for (const QString& code : AppLocalizations::supportedLanguageCodes()) {
    SCOPED_TRACE(code.toStdString());
    const QByteArray bytes = readFile(tableFile(code));
    QJsonParseError error;
    ASSERT_TRUE(QJsonDocument::fromJson(bytes, &error).isObject()) << error.errorString().toStdString();
    ASSERT_TRUE(bytes.endsWith("}\n")) << "the file ends with \"}\" and a line break";
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    lines.removeLast();  // after the final line break
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), QStringLiteral("{"));
    EXPECT_EQ(lines.last(), QStringLiteral("}"));
    QString previousKey;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
      const QRegularExpressionMatch match = entry.match(lines.at(i));
      ASSERT_TRUE(match.hasMatch()) << "line " << i + 1 << " is not one \"key\": \"text\" entry with two spaces: "
                                    << lines.at(i).toStdString();
      const bool last = i + 2 == lines.size();
      EXPECT_EQ(match.captured(2).isEmpty(), last) << "line " << i + 1 << ": a comma after every entry but the last";
      EXPECT_LT(previousKey, match.captured(1)) << "line " << i + 1 << ": keys in alphabetical order, each once";
      previousKey = match.captured(1);
    }
  }
}

}  // namespace
}  // namespace ktr
