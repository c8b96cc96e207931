// The language screen as the operator sees it: every language in its own name, the one in use
// highlighted, the server's default marked, the confirmation, and the choice stored.

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/localization/language_selection_page_state.h"
#include "keltrin2/localization/localization_qml.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/test_support/startup_test_support.h"

namespace ktr {
namespace {

using app_testing::run;

constexpr char kHost[] = R"(
import QtQuick
import QtQuick.Controls

Window {
    width: 480
    height: 800
    visible: true

    LanguageSelectionPage {
        anchors.fill: parent
    }
}
)";

class LanguageSelectionPageTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    if (QQuickStyle::name() != QStringLiteral("Material")) QQuickStyle::setStyle(QStringLiteral("Material"));
    registerLocalizationQmlTypes();
    QObject::connect(&LanguageProvider::instance(), &LanguageProvider::localeChanged, &receiver_,
                     [] { AppLocalizations::instance().load(LanguageProvider::instance().locale()); });
  }
  void TearDown() override {
    window_.reset();
    engine_.reset();
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
    StartupWorldTest::TearDown();
  }

  void show() {
    engine_ = std::make_unique<QQmlEngine>();
    QObject::connect(engine_.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings_ << w; });
    QQmlComponent component(engine_.get());
    // Beside the page in the resources, so its name resolves as in the application.
    component.setData(kHost, QUrl(QStringLiteral("qrc:/keltrin/localization/LanguageSelectionPageHost.qml")));
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    keltrin::testing::spinUntil([this] { return row(QStringLiteral("zh")) != nullptr; }, 3000);
  }

  // Through the visual tree: a list's rows are its content item's children there.
  QQuickItem* find(const QString& name) const { return findIn(window_->contentItem(), name); }
  static QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findIn(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* row(const QString& code) const { return find(QStringLiteral("language_") + code); }
  QString rowText(const QString& code) const {
    return row(code)->property("contentItem").value<QQuickItem*>()->property("text").toString();
  }
  bool highlighted(const QString& code) const {
    const auto* background = row(code)->property("background").value<QQuickItem*>();
    return background->property("color").value<QColor>() == QColor(QStringLiteral("#6495ED"));
  }
  QObject* dialog() const { return window_->findChild<QObject*>(QStringLiteral("confirmLanguageDialog")); }

  QObject receiver_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  QList<QQmlError> warnings_;
};

TEST_F(LanguageSelectionPageTest, ListsTheLanguagesMarksTheDefaultAndHighlightsTheOneInUse) {
  run(prefs().setString(QStringLiteral("culture_code"), QStringLiteral("fr-CA")));
  ASSERT_TRUE(AppLocalizations::instance().load(QStringLiteral("de")));
  show();
  EXPECT_EQ(Model::instance().currentMode, Mode::settings);
  for (const SupportedLanguage& language : AppLocalizations::supportedLanguages()) {
    SCOPED_TRACE(language.code.toStdString());
    ASSERT_NE(row(language.code), nullptr);
    EXPECT_EQ(row(language.code)->height(), 50);
  }
  EXPECT_EQ(rowText(QStringLiteral("fr")), QStringLiteral("Français (Standard)"));
  EXPECT_EQ(rowText(QStringLiteral("de")), QStringLiteral("Deutsch"));
  EXPECT_EQ(rowText(QStringLiteral("ar")), QStringLiteral("العربية"));
  EXPECT_TRUE(highlighted(QStringLiteral("de")));
  EXPECT_FALSE(highlighted(QStringLiteral("fr")));
  EXPECT_EQ(find(QStringLiteral("titleLabel"))->property("text").toString(), QStringLiteral("Sprache wählen"));
}

TEST_F(LanguageSelectionPageTest, TheServersLanguageInUseIsBothHighlightedAndMarked) {
  run(prefs().setString(QStringLiteral("culture_code"), QStringLiteral("en-GB")));
  show();
  EXPECT_EQ(rowText(QStringLiteral("en")), QStringLiteral("English (default)"));
  EXPECT_TRUE(highlighted(QStringLiteral("en")));
}

TEST_F(LanguageSelectionPageTest, ChoosingAsksFirstThenStoresAndSwitches) {
  run(prefs().setString(QStringLiteral("culture_code"), QStringLiteral("it")));
  show();
  ASSERT_TRUE(QMetaObject::invokeMethod(row(QStringLiteral("ja")), "clicked"));
  ASSERT_TRUE(keltrin::testing::spinUntil([this] { return dialog()->property("opened").toBool(); }));
  EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Confirm Language Change"));
  const auto* message = dialog()->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->property("text").toString(), QStringLiteral("Do you want to change the language to 日本語?"));

  // Declining changes nothing.
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog(), "reject"));
  keltrin::testing::spinFor(50);
  EXPECT_FALSE(prefs().contains(QStringLiteral("selected_language")));
  EXPECT_EQ(AppLocalizations::instance().languageCode(), QStringLiteral("en"));

  // The operator's own choice: not the server's default.
  ASSERT_TRUE(QMetaObject::invokeMethod(row(QStringLiteral("ja")), "clicked"));
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog(), "accept"));
  ASSERT_TRUE(keltrin::testing::spinUntil([] { return AppLocalizations::instance().languageCode() == QStringLiteral("ja"); }));
  EXPECT_EQ(prefs().getString(QStringLiteral("selected_language")), QStringLiteral("ja"));
  EXPECT_FALSE(prefs().getBool(QStringLiteral("is_default_language")));
  // The screen follows at once.
  EXPECT_TRUE(highlighted(QStringLiteral("ja")));
  EXPECT_EQ(rowText(QStringLiteral("it")), QStringLiteral("Italiano (デフォルト)"));

  // The server's language is stored as the default.
  ASSERT_TRUE(QMetaObject::invokeMethod(row(QStringLiteral("it")), "clicked"));
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog(), "accept"));
  ASSERT_TRUE(keltrin::testing::spinUntil([] { return AppLocalizations::instance().languageCode() == QStringLiteral("it"); }));
  EXPECT_TRUE(prefs().getBool(QStringLiteral("is_default_language")));
}

TEST_F(LanguageSelectionPageTest, InDemoModeTheTitleNamesTheDemoInRed) {
  enterDemoMode();
  show();
  const QQuickItem* title = find(QStringLiteral("titleLabel"));
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Keltrin Demo"));
  EXPECT_EQ(title->property("color").value<QColor>(), QColor(Qt::red));
}

}  // namespace
}  // namespace ktr
