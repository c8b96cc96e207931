// The board mode end to end, from the program's own start-up: a reader set up as a standalone
// board reader opens on the board screen (the program's QML, offscreen), probes the board
// simulator on 127.0.0.1, and a badge typed into the keyboard wedge is granted by a real exchange
// with the board, which then holds the command it deciphered; a card the board refuses is denied.

#include <QFont>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/mode/ondrel/ondrel_http_service.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/test_support/recording_player.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/tests/qml_test_support.h"
#include "keltrin2/wiegand/wiegand_input_parser.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "tools/sim_board/sim_board.h"
#include "tools/testing/key_input.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

const QString kKey = QStringLiteral("E2eBoardKey-0007");

class BoardModeEndToEndTest : public app_testing::StartupWorldTest {
 protected:
  BoardModeEndToEndTest() { loadDatabaseOnSetUp_ = false; }

  void SetUp() override {
    StartupWorldTest::SetUp();
    keltrin::sim::SimBoard::Options options;
    options.key = kKey;
    ASSERT_TRUE(board_.start(options));
    // A standalone board reader, as its settings screen leaves it.
    app_testing::run(prefs().setBool(s("is_demo_mode"), false));
    app_testing::run(prefs().setBool(s("ondrel_standalone_enabled"), true));
    app_testing::run(prefs().setString(s("ondrel_ip"), s("127.0.0.1")));
    app_testing::run(prefs().setString(s("ondrel_port"), QString::number(board_.port())));
    app_testing::run(prefs().setString(s("ondrel_key"), kKey));
    app_testing::run(prefs().setBool(s("ondrel_debug"), true));
    app_testing::run(prefs().flush());

    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    PlatformPlugins::replace<vane::AudioPlayer>(player_);
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    FileLogger::instance().setCollaborators({folder_.filePath(s("documents")), folder_.filePath(s("data")), {}, nullptr});

    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(720, 1280);
    environment_.preferencesFile = folder_.filePath(s("prefs.json"));
    environment_.assetsFolder = s(KELTRIN_DATA_DIR "/vane_assets");
    AppAssets::setFolder(environment_.assetsFolder);
    environment_.secureStore = secureStore_;
    environment_.qmlEngine = view_->engine();
    environment_.showRoot = [this] {
      view_->setSource(QUrl(s("qrc:/keltrin/Main.qml")));
      return view_->status() == QQuickView::Ready;
    };
  }

  void TearDown() override {
    removePlatformErrorHook();
    Navigator::instance().clear();
    app_testing::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    board_.stop();
    PlatformPlugins::replace<vane::AudioPlayer>(nullptr);
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    AppAssets::setFolder(QString());
    FileLogger::instance().reset();
    StartupWorldTest::TearDown();
  }

  QQuickItem* item(const QString& name) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->rootObject(), items);
    for (QQuickItem* found : items) {
      if (found->objectName() == name && found->isVisible()) return found;
    }
    return nullptr;
  }
  QString text(const char* name) const {
    QQuickItem* found = item(s(name));
    return found ? found->property("text").toString() : QString();
  }
  bool showing(const char* name) const { return item(s(name)) != nullptr; }
  // A visible item of the window's overlay (toasts, dialogs).
  QQuickItem* overlayItem(const QString& name) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->contentItem(), items);
    for (QQuickItem* found : items) {
      if (found->objectName() == name && found->isVisible()) return found;
    }
    return nullptr;
  }

  std::unique_ptr<QQuickView> view_;
  AppEnvironment environment_;
  keltrin::sim::SimBoard board_;
  std::shared_ptr<app_testing::RecordingPlayer> player_ = std::make_shared<app_testing::RecordingPlayer>();
};

TEST_F(BoardModeEndToEndTest, AStandaloneBoardReaderGrantsABadgeByARealExchange) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("ondrelBanner"); }, 20000)) << "no board screen";
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/ondrel"));
  ASSERT_TRUE(waitUntil([this] { return text("boardStatusText") == s("Board Online"); }, 10000))
      << text("boardStatusText").toStdString();
  EXPECT_EQ(text("boardAddress"), s("Server: 127.0.0.1:") + QString::number(board_.port()));
  EXPECT_FALSE(board_.requestsTo(s("/status")).isEmpty());

  keltrin::testing::typeBadge(*view_, s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "no result";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  const QList<keltrin::sim::BoardRequest> commands = board_.requestsTo(s("/send_wiegand"));
  ASSERT_EQ(commands.size(), 1);
  EXPECT_EQ(commands.first().verdict, s("granted"));
  const QString card = WiegandInputParser::badgeNumberToWiegandHex(1001, 1);
  EXPECT_TRUE(commands.first().plaintext.value_or(QString()).endsWith(s("&direction=entry&wiegand=") + card));
  ASSERT_TRUE(waitUntil([this] { return !player_->played.isEmpty(); }, 5000));
  EXPECT_EQ(player_->played.first(), s("success.wav"));
  // The debug setting shows the board's reply for five seconds at the bottom, in 14-point text.
  QQuickItem* reply = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (reply = overlayItem(s("toastText"))) != nullptr; }, 5000)) << "no reply toast";
  EXPECT_TRUE(reply->property("text").toString().startsWith(s("Ondrel Response: ")))
      << reply->property("text").toString().toStdString();
  EXPECT_EQ(reply->property("font").value<QFont>().pixelSize(), 14);
  QObject* toast = view_->contentItem()->findChild<QObject*>(s("toastHost"));
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->property("duration").toInt(), 5000);
  EXPECT_GT(toast->property("y").toReal(), view_->height() / 2.0) << "at the bottom";

  // The standalone board mode shows a result for five seconds, then its screen again.
  ASSERT_TRUE(waitUntil([this] { return showing("ondrelBanner"); }, 15000)) << "the result stayed";

  board_.options().refusedCards.insert(WiegandInputParser::badgeNumberToWiegandHex(1002, 1));
  keltrin::testing::typeBadge(*view_, s("1002"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  EXPECT_EQ(text("statusTitle"), s("Access Denied"));
  EXPECT_EQ(board_.requestsTo(s("/send_wiegand")).last().verdict, s("refused: card refused"));
}

// In Arabic the panel's last check reads right to left, its date and time in their own order.
TEST_F(BoardModeEndToEndTest, InArabicTheLastChecksDateKeepsItsOrder) {
  app_testing::run(prefs().setString(s("selected_language"), s("ar")));
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("ondrelBanner"); }, 20000)) << "no board screen";
  static const QRegularExpression stamp(s("(\\d{4}-\\d{2}-\\d{2}) (\\d{2}:\\d{2}:\\d{2})"));
  QRegularExpressionMatch match;
  ASSERT_TRUE(waitUntil([this, &match] { return (match = stamp.match(text("boardLastCheck"))).hasMatch(); }, 10000));
  // Laid out as the label lays it out: a right-to-left paragraph.
  const QString shown = text("boardLastCheck");
  QTextLayout layout(shown, item(s("boardLastCheck"))->property("font").value<QFont>());
  QTextOption option;
  option.setTextDirection(Qt::RightToLeft);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(4000);
  layout.endLayout();
  // Where each part's second character is drawn (at a run's first one the position is the
  // neighbouring run's edge).
  const auto drawnAt = [&line](qsizetype start) { return line.cursorToX(int(start) + 1); };
  EXPECT_LT(drawnAt(match.capturedStart(1)), drawnAt(match.capturedStart(2))) << "the time is drawn before the date";
  EXPECT_LT(drawnAt(match.capturedStart(2)), drawnAt(shown.indexOf(s("\u0622"))))
      << "the date is not at the end of the Arabic line";
}

}  // namespace
}  // namespace ktr
