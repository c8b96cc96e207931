// The language screen as the operator sees it: a page of the settings on the page frame, every
// language in its own name, the one in use highlighted, the server's default marked, the
// confirmation, and the choice stored.

#include <QColor>
#include <QFont>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/settings/localization/language_selection_page_state.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/tests/qml_test_support.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"

namespace ktr {
namespace {

using app_testing::run;

class LanguageSelectionPageTest : public app_testing::StartupWorldTest {
 protected:
  void SetUp() override {
    StartupWorldTest::SetUp();
    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE));
    QObject::connect(&LanguageProvider::instance(), &LanguageProvider::localeChanged, &receiver_,
                     [] { AppLocalizations::instance().load(LanguageProvider::instance().locale()); });
  }
  void TearDown() override {
    Navigator::instance().clear();
    view_.reset();
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
    AppAssets::setFolder(QString());
    StartupWorldTest::TearDown();
  }

  // The screen as the Navigator's page, in a window of `width` × `height`.
  void show(int width = 480, int height = 800) {
    Navigator::instance().reset({QStringLiteral("LanguageSelectionPage"), {}, {}}, QString(routes::kChooseLanguage));
    view_ = std::make_unique<QQuickView>();
    addUiKitImageProviders(*view_->engine());
    QObject::connect(view_->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings_ << w; });
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(width, height);
    // The page the route table names for the route.
    view_->setSource(
        Navigator::screenComponent(RouteManager::getRouteFromName(routes::kChooseLanguage)->screen).value_or(QUrl()));
    ASSERT_EQ(view_->status(), QQuickView::Ready);
    view_->rootObject()->setSize(QSizeF(width, height));
    // Never shown, as the kit's tests keep theirs (drawn offscreen, the software renderer keeps
    // the frame's pictures after the window): the list makes its rows when told to lay out.
    QMetaObject::invokeMethod(find(QStringLiteral("languageList")), "forceLayout");
    keltrin::testing::spinUntil([this] { return row(QStringLiteral("zh")) != nullptr; }, 3000);
  }

  // Through the visual tree: a list's rows are its content item's children there.
  QQuickItem* find(const QString& name) const { return findIn(view_->contentItem(), name); }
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
  QObject* dialog() const { return view_->findChild<QObject*>(QStringLiteral("confirmLanguageDialog")); }
  LanguageSelectionPageState* state() const {
    return view_->rootObject()->property("pageState").value<LanguageSelectionPageState*>();
  }

  QObject receiver_;
  std::unique_ptr<QQuickView> view_;
  QList<QQmlError> warnings_;
};

// A page of the page base: its state and frame, the title sized by the width and a way back.
TEST_F(LanguageSelectionPageTest, TheScreenIsAPageOfTheSettingsOnThePageFrame) {
  show(720, 1280);
  ASSERT_NE(state(), nullptr);
  EXPECT_TRUE(state()->isMounted());
  EXPECT_EQ(state()->mode(), Mode::settings);
  EXPECT_EQ(state()->badgeScanHandlingMode(), BadgeScanHandlingMode::disabled);
  EXPECT_NE(find(QStringLiteral("backButton")), nullptr);
  const QQuickItem* title = find(QStringLiteral("pageTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_NEAR(title->property("font").value<QFont>().pixelSize(), 720 * 0.048, 1);
}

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
  // A right-to-left name on a left-to-right screen reads in the screen's direction: behind a
  // LEFT-TO-RIGHT MARK.
  EXPECT_EQ(rowText(QStringLiteral("ar")), QStringLiteral("\u200Eالعربية"));
  EXPECT_TRUE(highlighted(QStringLiteral("de")));
  EXPECT_FALSE(highlighted(QStringLiteral("fr")));
  EXPECT_EQ(find(QStringLiteral("pageTitle"))->property("text").toString(), QStringLiteral("Sprache wählen"));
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
  const QQuickItem* title = find(QStringLiteral("pageTitle"));
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Keltrin Demo"));
  EXPECT_EQ(title->property("color").value<QColor>(), QColor(Qt::red));
}

}  // namespace
}  // namespace ktr
