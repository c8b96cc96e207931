// A granted result as the operator sees it, with and without the server's badge layout: the
// program's QML offscreen on the entry/exit screen, a read handed to the result screen, until the
// first frame that shows the result has been swapped: (a) the painted badge of a layout of about
// 30 objects (labels, rectangles, Base64 pictures and the holder's photo) rebuilt from its JSON
// cache, (b) the same result in the normal view. Runs are interleaved (a, b, a, b, ...) after a
// warm-up; the first turn of each is reported apart as the cold one. The decision itself is the
// same fixed granted result for both, so that the figures compare the screens alone.
//
//   keltrin_badge_layout_bench [turns=500]

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/app_folder.h"
#include "bench/bench_stats.h"
#include "keltrin2/badge_layout/badge_parser.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "keltrin2/validation/screen/user_validation_page_state.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/testing/coro_wait.h"
#include "vane/secure_store.h"

namespace {

using keltrin::bench::percentile;
using SteadyClock = keltrin::bench::Clock;

// Blocks until the coroutine has finished and hands back its result, so that main() can call the
// asynchronous preference setters one after another, each done before the next step relies on it.
template <class T>
T run(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}
QString s(const char* text) { return QString::fromLatin1(text); }

// A 64 x 64 single-colour PNG encoded in memory. The hue moves 36 degrees per variant, so variants
// 1 to 7 get hues 36 to 252 and no two pictures of the layout share the same Base64 text.
QString pictureBase64(int variant) {
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(QColor::fromHsv(variant * 36 % 360, 160, 220));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QString::fromLatin1(bytes.toBase64());
}

// A layout of 30 objects: 12 labels (placeholders among them), 10 rectangles, 7 pictures and the
// holder's photo.
ktr::BadgeParser benchLayout() {
  ktr::BadgeParser layout;
  // Everything placed below stays within 323.52 by 204: the last label ends at 8 + 11 * 24 + 22 =
  // 294, the last rectangle at 9 * 32 + 6 = 294, the lower row of pictures at 256 + 40 = 296, and
  // the rightmost picture at 152 + 40 = 192.
  layout.badge = ktr::BadgeObject{s("Bench"), 323.52, 204};
  for (int i = 0; i < 12; ++i) {
    ktr::LabelDrawingObject label;
    label.x = 6;
    label.y = 8 + i * 24;
    label.width = 192;
    label.height = 22;
    label.zOrder = 2;
    // Four labels of each kind: two placeholders, one placeholder, none. The last holds a
    // backslash followed by an n, two characters and not a line break.
    label.drawingText = i % 3 == 0 ? s("[@first_name] [@last_name]") : i % 3 == 1 ? s("Badge [@badge_no]") : s("Line\\nTwo");
    label.fontSize = 10 + i % 4;
    label.foreColor = 0xFF202020u;
    label.backColor = 0x00FFFFFFu;
    label.textAlignment = i % 2 ? s("Center") : s("Left");
    layout.labels << label;
  }
  for (int i = 0; i < 10; ++i) {
    ktr::RectangleDrawingObject rectangle;
    rectangle.x = 0;
    rectangle.y = i * 32;
    rectangle.width = 204;
    rectangle.height = 6;
    // The objects overlap (rectangle 1 covers y 32 to 38, label 1 starts at y 32), so each kind
    // has its own level: rectangles 0, pictures 1, labels 2.
    rectangle.zOrder = 0;
    rectangle.backColor = 0xFF2E7D32u;
    layout.rectangles << rectangle;
  }
  for (int i = 0; i < 8; ++i) {
    ktr::ImageDrawingObject image;
    // Four columns and two rows: picture 5 lands at x = 8 + 1 * 48 = 56, y = 200 + 1 * 56 = 256.
    image.x = 8 + (i % 4) * 48;
    image.y = 200 + (i / 4) * 56;
    image.width = 40;
    image.height = 40;
    image.zOrder = 1;
    image.source = i == 0 ? s("[@picture]") : pictureBase64(i);
    image.stretch = i % 2 ? s("Uniform") : s("Fill");
    layout.images << image;
  }
  return layout;
}

ktr::UserActivityObject grantedResult() {
  ktr::UserActivityObject activity;
  activity.mode = ktr::Mode::entry;
  activity.validationStatus = ktr::ValidationStatus::ACCESS_GRANTED;
  activity.accessStatus = ktr::AccessStatus::accessGranted;
  activity.userId = 1;
  activity.badgeId = 1;
  activity.badgeNo = s("1001");
  activity.firstName = s("Ava");
  activity.lastName = s("Thompson");
  return activity;
}

// The program's window and the stopwatch around it. open() arms waiting_, the frameSwapped handler
// disarms it at the first frame that satisfies shown(), and spinUntil() runs the events in
// between. Call home() before each open(), so that the previous result is no longer on screen to
// be taken for the new one.
class Screen {
 public:
  Screen() {
    // Before setSource(), since the QML may ask for these images while it loads.
    ktr::addUiKitImageProviders(*view_.engine());
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    view_.resize(720, 1280);
    view_.setSource(QUrl(QStringLiteral("qrc:/keltrin/Main.qml")));
    view_.show();
    // With view_ as the context object the handler runs in the view's own thread, the one that
    // calls open(), so the flags need no lock.
    QObject::connect(&view_, &QQuickWindow::frameSwapped, &view_, [this] {
      if (waiting_ && shown()) {
        shownAt_ = SteadyClock::now();
        waiting_ = false;
      }
    });
  }
  bool ready() const { return view_.status() == QQuickView::Ready; }

  bool home() {
    ktr::Navigator::instance().resetTo(ktr::routes::kEntryExit);
    return spinUntil([this] { return find("entryExitBanner") != nullptr; });
  }

  // The milliseconds from handing the read to the result screen until a frame that shows the
  // result was swapped; negative when none came.
  double open(bool badge) {
    // Both flags are set before the navigation, so a frame swapped while it is still under way is
    // judged by the right view and not missed.
    wantBadge_ = badge;
    waiting_ = true;
    const auto start = SteadyClock::now();
    ktr::navigation::navigateToValidation(ktr::BadgeScanData{.badgeType = s("raw_keyboard_input"), .badgeData = s("1001")},
                                          std::nullopt, ktr::Mode::entry);
    if (!spinUntil([this] { return !waiting_; })) return -1;
    // Taken from the handler's time stamp, so events handled after the frame are not counted.
    return std::chrono::duration<double, std::milli>(shownAt_ - start).count();
  }

 private:
  // Walks the visual tree from the root with a stack of its own. isVisible() is false when an
  // ancestor is hidden too, so an item on a hidden page is not found.
  QQuickItem* find(const char* name) const {
    std::vector<QQuickItem*> pending{view_.rootObject()};
    while (!pending.empty()) {
      QQuickItem* item = pending.back();
      pending.pop_back();
      if (!item) continue;
      if (item->objectName() == QLatin1String(name) && item->isVisible()) return item;
      for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
    return nullptr;
  }
  // The normal view counts only once its title has text: a frame with the result view still blank
  // does not stop the clock.
  bool shown() const {
    if (wantBadge_) return find("badgeView") != nullptr;
    const QQuickItem* title = find("statusTitle");
    return find("resultView") != nullptr && title && !title->property("text").toString().isEmpty();
  }
  // Polls without sleeping, so no wake-up delay enters the times, and gives up after 10 seconds.
  template <class Done>
  static bool spinUntil(Done done) {
    const auto limit = SteadyClock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (SteadyClock::now() > limit) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      // processEvents() leaves deleteLater() objects alone when no event loop is running, so
      // without this the screens of past turns could pile up.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
  }

  QQuickView view_;
  bool waiting_ = false;
  bool wantBadge_ = false;
  SteadyClock::time_point shownAt_;
};

// Only the id changes between turns; the stored layout stays. 1 is the id given after g= in
// custom_badge_layouts, -1 selects the normal view.
void setLayout(bool on) {
  run(ktr::PreferenceHelper::instance().setInt(s("granted_badge_layout_id"), on ? 1 : -1));
}

// Needs at least one time, as the minimum and maximum are dereferenced; main() ensures it by
// raising turns to 1 or more.
void print(const char* name, const std::vector<double>& times, double cold) {
  std::printf("%-28s cold %7.2f ms   p50 %7.2f ms   p99 %7.2f ms   (min %.2f, max %.2f, n=%zu)\n", name, cold,
              percentile(times, 0.5), percentile(times, 0.99), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), times.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Both variables must be set before the application object is built. A platform chosen by the
  // caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt otherwise delays each requested update by a few milliseconds, which would be added to both
  // cases.
  qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
  const int turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

  // Declared before the screen, so the database and preferences folder outlives the window that
  // uses them.
  const keltrin::bench::AppFolder appFolder;
  auto& preferences = ktr::PreferenceHelper::instance();
  run(preferences.setBool(s("is_demo_mode"), false));
  run(preferences.setBool(s("disable_login"), true));
  run(preferences.setString(s("startup_mode"), s("ENTRY")));
  // A long display time: the screen stays until the next turn replaces it.
  run(preferences.setInt(s("result_display_time"), 600000));
  run(preferences.setString(s("custom_badge_layouts"), s("&u=-1&g=1&d=-1")));
  run(preferences.setString(s("granted_bp"), benchLayout().toJson()));
  // A constant row, so the placeholder query needs no user in the empty database.
  run(preferences.setString(s("granted_badge_layout_query"), s("SELECT 'Ava' AS first_name")));
  ktr::AppAssets::setFolder(s(KELTRIN_DATA_DIR "/vane_assets"));
  ktr::UserValidationPageState::setValidatorForTests(
      [](ktr::UserValidationPageState::ValidationRequest) -> QCoro::Task<std::optional<ktr::UserActivityObject>> {
        co_return grantedResult();
      });

  // Must come before Screen, whose constructor loads the QML that uses these types.
  ktr::registerApplicationQmlTypes();
  Screen screen;
  if (!screen.ready() || !screen.home()) {
    std::fprintf(stderr, "the entry/exit screen did not show\n");
    return 1;
  }
  std::printf("Granted result screen, 720 x 1280 offscreen, until its first frame; layout of %d objects\n",
              benchLayout().getDrawingCount());
  double coldBadge = -1;
  double coldPlain = -1;
  std::vector<double> badge, plain;
  const int warmUp = 20;
  // Turn -1 is the cold one, 0 to 19 warm up and are dropped, and 20 onwards are kept: with 500
  // turns the loop runs 521 times and each list gets 500 times.
  for (int turn = -1; turn < warmUp + turns; ++turn) {
    for (const bool withLayout : {true, false}) {
      // The switch of layout and the return home happen before open() starts its clock.
      setLayout(withLayout);
      if (!screen.home()) return 1;
      const double ms = screen.open(withLayout);
      if (ms < 0) {
        std::fprintf(stderr, "no result frame (%s)\n", withLayout ? "badge" : "plain");
        return 1;
      }
      if (turn < 0) {
        (withLayout ? coldBadge : coldPlain) = ms;
      } else if (turn >= warmUp) {
        (withLayout ? badge : plain).push_back(ms);
      }
    }
  }
  print("(a) badge layout", badge, coldBadge);
  print("(b) normal view (baseline)", plain, coldPlain);
  // For example, 12 ms against 10 ms prints 1.20. The goal is only shown; the exit code does not
  // depend on it.
  const double ratio = percentile(badge, 0.99) / percentile(plain, 0.99);
  std::printf("p99 ratio (a)/(b): %.2f (goal <= 1.5)\n", ratio);
  ktr::UserValidationPageState::setValidatorForTests({});
  return 0;
}
