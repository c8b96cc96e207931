// Tr as QML reads it: a binding written Tr.t("key") shows the current language's text and follows
// a change of language without being touched.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/localization_qml.h"

namespace ktr {
namespace {

// Creates a QML object whose properties are bound to Tr, switches the language from C++ through
// AppLocalizations, and reads the properties back. Nothing assigns them after creation, so a new
// value can only come from a binding that ran again.
constexpr char kTexts[] = R"(
import QtQuick
import Keltrin

QtObject {
    property string cancel: Tr.t("cancel")
    property string missing: Tr.t("no_table_has_this_key")
    property string composed: Tr.t("default") + " / " + Tr.t("ok")
    property bool rightToLeft: Tr.rightToLeft
    property string language: Tr.language
}
)";

class TrQmlTest : public ::testing::Test {
 protected:
  // The order matters: the types are registered before the import of Keltrin is resolved, the
  // table is reset before the bindings first run, and warnings are collected before anything can
  // raise one.
  void SetUp() override {
    registerLocalizationQmlTypes();
    AppLocalizations::instance().reset();
    QObject::connect(&engine_, &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings_ << w; });
    QQmlComponent component(&engine_);
    component.setData(kTexts, QUrl(QStringLiteral("qrc:/keltrin/localization/tests/Texts.qml")));
    object_.reset(component.create());
    // A fatal failure in SetUp keeps the test body from running, so value() is not reached with a
    // null object.
    ASSERT_NE(object_, nullptr) << component.errorString().toStdString();
  }
  void TearDown() override {
    // A binding that fails only warns and leaves its property unset; this turns each such warning
    // into a test failure.
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
    // The object goes before the table is reset, so its bindings do not run once more for English.
    object_.reset();
    AppLocalizations::instance().reset();
  }

  // A misspelt property name gives an empty string, not an error.
  QString value(const char* name) const { return object_->property(name).toString(); }

  QQmlEngine engine_;
  QList<QQmlError> warnings_;
  // Declared after engine_ and so destroyed before it.
  std::unique_ptr<QObject> object_;
};

TEST_F(TrQmlTest, BindingsShowTheTextsAndFollowALanguageChange) {
  EXPECT_EQ(value("cancel"), QStringLiteral("Cancel"));
  EXPECT_EQ(value("missing"), QStringLiteral("no_table_has_this_key"));
  EXPECT_EQ(value("composed"), QStringLiteral("default / OK"));
  EXPECT_EQ(value("language"), QStringLiteral("en"));
  EXPECT_FALSE(object_->property("rightToLeft").toBool());

  ASSERT_TRUE(AppLocalizations::instance().load(QStringLiteral("es")));
  EXPECT_EQ(value("cancel"), QStringLiteral("Cancelar"));
  // In English "default" reads the same as its key; here both halves differ from their keys, which
  // shows that both were looked up.
  EXPECT_EQ(value("composed"), QStringLiteral("predeterminado / Aceptar"));
  EXPECT_EQ(value("missing"), QStringLiteral("no_table_has_this_key"));

  ASSERT_TRUE(AppLocalizations::instance().load(QStringLiteral("ar")));
  EXPECT_EQ(value("cancel"), QStringLiteral("إلغاء"));
  EXPECT_EQ(value("language"), QStringLiteral("ar"));
  EXPECT_TRUE(object_->property("rightToLeft").toBool());
}

TEST_F(TrQmlTest, TheSameSingletonServesEveryEngine) {
  // Screens and tests make engines of their own; each sees the process's one table.
  QQmlEngine other;
  QQmlComponent component(&other);
  component.setData(kTexts, QUrl(QStringLiteral("qrc:/keltrin/localization/tests/Other.qml")));
  std::unique_ptr<QObject> second(component.create());
  ASSERT_NE(second, nullptr) << component.errorString().toStdString();
  // Both objects exist before this one load, so both must update through their live bindings.
  ASSERT_TRUE(AppLocalizations::instance().load(QStringLiteral("ja")));
  EXPECT_EQ(second->property("cancel").toString(), QStringLiteral("キャンセル"));
  EXPECT_EQ(value("cancel"), QStringLiteral("キャンセル"));
}

}  // namespace
}  // namespace ktr
