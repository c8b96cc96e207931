// The active tour's map while the guard pans and zooms it, in Qt Quick's software renderer: the
// map screen's own QML (GuardTourImageMap.qml) over the active tour's own state, loaded through
// the tour state machine and the map data from an application database, with 200 checkpoints
// pinned on a 1000 x 700 site plan. Each frame moves the view one step (a zoom about a point
// and a pan, as a pinch does), and the time from the step to the frame's swap is taken. The
// baseline is the same window in the same run over a route of 200 checkpoints that have no place
// on the plan: the same image, status box and frames, without pins. Runs alternate between the
// two; the goal is no frame over 16 ms with the pins. The checkpoints' names run from short to
// long, as a site's do: pins of many widths, which look alike (and share a painted picture) no
// more often than a site's.
//
// Frames are told apart by what a zoom does to the pins (GuardTourMapPin's rules): up to about
// 1.82 the pins shrink and their border with them; then the border holds its least width while
// the pins go on shrinking; from about 2.57 the pins hold their least size.
//
//   keltrin_guard_tour_map_bench [runs=5] [frames=120]
//
// With KELTRIN_BENCH_TRACE=N, every frame over N ms is printed with its zoom, its parts (the
// zoom step in the map's state and QML, the scene graph's update, the drawing) and the pin
// pictures it painted. With KELTRIN_BENCH_SHOTS naming a folder, the map with pins is saved
// there first as PNG files, at a few zooms, landscape and upright, for comparing its looks
// before and after a change.

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSGRendererInterface>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

#include "bench/app_folder.h"
#include "bench/bench_stats.h"
#include "guard_tour_feature/bloc/guard_tour/guard_tour_bloc.h"
#include "guard_tour_feature/data/adapters/ktr_database_adapter.h"
#include "guard_tour_feature/presentation/guard_tour_map_pins.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/mode/guard_tour/guard_tour_points_state.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"

namespace {

using keltrin::bench::Clock;
using keltrin::bench::millisSince;
using keltrin::bench::spread;

QString s(const char* text) { return QString::fromUtf8(text); }

constexpr int kPins = 200;
constexpr double kFrameBudgetMs = 16;

struct Frame {
  double zoom = 1;
  double ms = 0;
};

// A tour start that always succeeds: the bench measures the map, not the tour's records.
class JoiningHook final : public gt::GuardTourBlocOverride {
 public:
  QCoro::Task<void> onJoinGuardTour(qint64, gt::GuardTourEmitter emit) override {
    emit(gt::GuardTourJoinSuccess{});
    co_return;
  }
  QCoro::Task<void> onFinishGuardTour(qint64, QString, gt::GuardTourEmitter) override { co_return; }
  QCoro::Task<void> onQuitGuardTour(qint64, QString, gt::GuardTourEmitter) override { co_return; }
  QCoro::Task<void> onConfirmScan(std::optional<qint64>, qint64, std::optional<qint64>) override { co_return; }
  QCoro::Task<QString> normalizeScanData(QString raw) override { co_return raw; }
};

QString sitePlan() {
  QImage image(1000, 700, QImage::Format_RGB32);
  image.fill(QColor(0xEE, 0xF2, 0xE6));
  QPainter painter(&image);
  painter.setPen(QPen(QColor(0x47, 0x55, 0x69), 4));
  for (int i = 0; i < 12; ++i) {
    painter.setBrush(QColor::fromHsv(30 * i, 40, 240));
    painter.drawRect(QRectF(40 + (i % 4) * 240, 40 + (i / 4) * 220, 200, 180));
  }
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QString::fromLatin1(bytes.toBase64());
}

// A site's names, from a short one to one longer than a pin shows: with the number, pins of
// every width the rules give.
QString checkpointName(qint64 id) {
  static const char* const places[] = {"Gate",           "Lobby",          "North fence",       "Loading dock",
                                       "Boiler house",   "Car park ramp",  "Server room door",  "West stairwell",
                                       "Roof access hatch", "Visitor reception desk", "Warehouse aisle B",
                                       "Emergency exit east wing corridor"};
  return QStringLiteral("%1 %2").arg(s(places[id % std::size(places)])).arg(id);
}

// Route 1: 200 named checkpoints pinned on map view 1. Route 2: 200 checkpoints without names
// or places on the same view (no pins, no warning).
void seed(ktr::DatabaseInterface& database) {
  QJsonArray references;
  for (const auto& [x, y, lat, lng] : {std::tuple{0, 0, 46.52, 6.63}, std::tuple{1000, 0, 46.52, 6.6313},
                                       std::tuple{0, 700, 46.5137, 6.63}}) {
    references.append(QJsonObject{{s("point"), QJsonObject{{s("X"), x}, {s("Y"), y}}},
                                  {s("ref_loc_lat"), lat},
                                  {s("ref_loc_lng"), lng}});
  }
  database.rawInsert(s("INSERT INTO maps (id, name, ba_image, reference_points) VALUES (1, 'Plan', ?, ?)"),
                     {sitePlan(), QString::fromUtf8(QJsonDocument(references).toJson(QJsonDocument::Compact))});
  database.rawInsert(s("INSERT INTO map_views (id, name, map_id) VALUES (1, 'Plan', 1)"), {});
  for (const qint64 route : {1, 2}) {
    database.rawInsert(s("INSERT INTO guard_tour_routes (id, name, order_type, active, primary_map_view_id) "
                         "VALUES (?, ?, 1, 1, 1)"),
                       {route, route == 1 ? s("Pinned") : s("Unpinned")});
  }
  for (int i = 0; i < 2 * kPins; ++i) {
    const qint64 id = i + 1;
    const bool pinned = i < kPins;
    database.rawInsert(s("INSERT INTO checkpoints (id, name, scan_code, primary_map_view_id) VALUES (?, ?, ?, ?)"),
                       {id, pinned ? checkpointName(id) : QString(),
                        QStringLiteral("CP%1").arg(id), pinned ? 1 : 2});
    database.rawInsert(s("INSERT INTO guard_tour_route_checkpoints (id, guard_tour_route_id, checkpoint_id, \"order\", "
                         "seconds_to_next) VALUES (?, ?, ?, ?, 60)"),
                       {id, pinned ? 1 : 2, id, id});
    if (!pinned) continue;
    database.rawInsert(s("INSERT INTO map_view_objects (id, map_view_id, record_id, map_loc_x, map_loc_y) "
                         "VALUES (?, 1, ?, ?, ?)"),
                       {id, id, QString::number(25 + (i % 20) * 48), QString::number(20 + (i / 20) * 68)});
  }
}

template <class Done>
bool spinUntil(Done done) {
  const auto limit = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return true;
}

// One route's map in a window of its own.
class MapWindow {
 public:
  // Each window's tour has a state machine of its own, as each tour page has.
  MapWindow(const std::shared_ptr<gt::GuardTourRepository>& repository, qint64 tourId) {
    auto context = std::make_shared<ktr::GuardTourScreenContext>();
    context->bloc = std::make_shared<gt::GuardTourBloc>(std::make_shared<JoiningHook>(), repository);
    context->repository = repository;
    context->tourId = tourId;
    context->tourName = s("Bench");
    state_.start(context);
    ktr::addUiKitImageProviders(*view_.engine());
    view_.resize(1280, 592);
    QQmlComponent component(view_.engine(), QUrl(s("qrc:/keltrin/mode/guard_tour/GuardTourImageMap.qml")));
    QObject* made = component.createWithInitialProperties(
        {{s("map"), QVariant::fromValue(state_.map())}, {s("texts"), state_.texts()}, {s("primary"), QColor(Qt::black)}});
    map_.reset(qobject_cast<QQuickItem*>(made));
    if (!map_) {
      std::printf("The map's QML did not load: %s\n", qPrintable(component.errorString()));
      return;
    }
    map_->setParentItem(view_.contentItem());
    map_->setSize(QSizeF(1280, 592));
    view_.show();
    QObject::connect(&view_, &QQuickWindow::frameSwapped, &view_, [this] { swapped_ = true; }, Qt::DirectConnection);
    // Where a frame's time goes, for the trace.
    QObject::connect(&view_, &QQuickWindow::beforeSynchronizing, &view_, [this] { syncStart_ = Clock::now(); },
                     Qt::DirectConnection);
    QObject::connect(&view_, &QQuickWindow::afterSynchronizing, &view_, [this] { renderStart_ = Clock::now(); },
                     Qt::DirectConnection);
  }
  ~MapWindow() { map_.reset(); }

  bool ready() {
    if (!map_ || !spinUntil([this] { return state_.hasPoints(); })) return false;
    state_.map()->toggleMapView();
    if (!spinUntil([this] { return state_.map()->hasImage(); }) || !frame()) return false;
    viewer_ = findViewer(map_.get());
    return viewer_ != nullptr;
  }
  int pins() const { return state_.map()->pins(1, 1).size(); }

  // Each frame of a pinch in and out with a pan: its zoom and its milliseconds.
  std::vector<Frame> gesture(int frames) {
    std::vector<Frame> times;
    for (int f = 0; f < frames; ++f) {
      const double phase = double(f) / frames;
      const double zoom = 1 + 3 * std::sin(M_PI * phase);
      const quint64 painted = gt::MessagePinItem::picturesPainted();
      const auto start = Clock::now();
      if (!zoomTo(zoom, 0.3 + 0.4 * phase)) return {};
      times.push_back({zoom, millisSince(start)});
      if (qEnvironmentVariableIsSet("KELTRIN_BENCH_TRACE") &&
          times.back().ms > qEnvironmentVariableIntValue("KELTRIN_BENCH_TRACE")) {
        const auto between = [](Clock::time_point from, Clock::time_point to) {
          return std::chrono::duration<double, std::milli>(to - from).count();
        };
        std::printf("    frame %d (zoom %.2f): %.1f ms (step %.1f, sync %.1f, render %.1f), %llu pin pictures painted\n",
                    f, zoom, times.back().ms, between(start, stepped_), between(syncStart_, renderStart_),
                    between(renderStart_, Clock::now()),
                    static_cast<unsigned long long>(gt::MessagePinItem::picturesPainted() - painted));
      }
    }
    return times;
  }

  // The window as it draws the map at each of `zooms`, in `folder`, named by `label` and zoom.
  bool saveShots(const QString& folder, const QString& label, QSize size, std::initializer_list<double> zooms) {
    view_.resize(size);
    map_->setSize(size);
    if (!frame()) return false;
    bool saved = true;
    for (const double zoom : zooms) {
      if (!zoomTo(zoom, 0.5)) return false;
      const QString name = QStringLiteral("%1/map_%2_zoom_%3.png").arg(folder, label).arg(zoom, 0, 'f', 2);
      saved = view_.grabWindow().save(name) && saved;
      std::printf("  %s\n", qPrintable(name));
    }
    return zoomTo(1, 0.5) && saved;
  }

 private:
  static QQuickItem* findViewer(QQuickItem* item) {
    if (item->objectName() == QLatin1String("mapViewer")) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findViewer(child)) return found;
    }
    return nullptr;
  }
  // One zoom step about a point at `across` of the view's width, and its frame.
  bool zoomTo(double zoom, double across) {
    QMetaObject::invokeMethod(viewer_, "zoomAt", Q_ARG(QVariant, zoom), Q_ARG(QVariant, viewer_->width() * across),
                              Q_ARG(QVariant, viewer_->height() * 0.5));
    stepped_ = Clock::now();
    return frame();
  }
  bool frame() {
    swapped_ = false;
    view_.update();
    return spinUntil([this] { return swapped_; });
  }

  ktr::GuardTourPointsViewState state_;
  QQuickView view_;
  std::unique_ptr<QQuickItem> map_;
  QQuickItem* viewer_ = nullptr;
  bool swapped_ = false;
  Clock::time_point stepped_, syncStart_, renderStart_;
};

void show(const char* label, const std::vector<double>& values) {
  if (values.empty()) return;
  const keltrin::bench::Spread figures = spread(values);
  std::printf("  %-46s %8.2f %8.2f %8.2f ms\n", label, figures.min, figures.median, figures.max);
}

// A span of zooms over which the pins' rules do one thing.
struct ZoomBand {
  const char* label;
  bool (*holds)(double zoom);
};

double pinBorder(double pinScale) { return gt::MessagePinPainter::forPin(0, false, false, 10, pinScale).borderWidth; }
bool borderShrinks(double zoom) { return pinBorder(gt::GuardTourMapPin::pinScale(zoom)) > pinBorder(0); }
bool pinsAtLeastSize(double zoom) {
  return gt::GuardTourMapPin::pinScale(zoom) <= gt::GuardTourMapPin::pinScale(std::numeric_limits<double>::max());
}

const ZoomBand kBands[] = {
    {"zoom 1 to 1.82, pins and border shrink", borderShrinks},
    {"zoom 1.82 to 2.57, border at its least width",
     [](double zoom) { return !borderShrinks(zoom) && !pinsAtLeastSize(zoom); }},
    {"zoom 2.57 to 4, pins at their least size", pinsAtLeastSize},
};

std::vector<double> timesIn(const std::vector<Frame>& frames, const ZoomBand& band) {
  std::vector<double> times;
  for (const Frame& frame : frames) {
    if (band.holds(frame.zoom)) times.push_back(frame.ms);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(s("Material"));
  QLoggingCategory::setFilterRules(s("*.debug=false\n*.info=false"));
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 120;

  const keltrin::bench::AppFolder appFolder;
  ktr::AppAssets::setFolder(s(KELTRIN_DATA_DIR "/vane_assets"));
  seed(ktr::database_helper::server());
  ktr::registerApplicationQmlTypes();
  auto repository = std::make_shared<gt::GuardTourRepository>(
      std::make_shared<gt::KtrDatabaseAdapter>(ktr::database_helper::server()));
  MapWindow pinned(repository, 1);
  MapWindow bare(repository, 2);
  if (!pinned.ready() || !bare.ready() || pinned.pins() != kPins || bare.pins() != 0) {
    std::printf("The maps did not show (%d and %d pins)\n", pinned.pins(), bare.pins());
    return 1;
  }
  if (const QString folder = qEnvironmentVariable("KELTRIN_BENCH_SHOTS"); !folder.isEmpty()) {
    QDir().mkpath(folder);
    const QSize landscape(1280, 592);
    if (!pinned.saveShots(folder, s("landscape"), landscape, {1, 1.5, 2.2, 3.5}) ||
        !pinned.saveShots(folder, s("portrait"), QSize(720, 1152), {1, 2.2}) ||
        !pinned.saveShots(folder, s("landscape"), landscape, {})) {
      std::printf("The map's pictures were not saved\n");
      return 1;
    }
  }
  std::vector<Frame> withPins, without;
  std::vector<double> longestWith, longestWithout;
  for (int run = 0; run < runs; ++run) {
    const std::vector<Frame> a = pinned.gesture(frames);
    const std::vector<Frame> b = bare.gesture(frames);
    if (a.empty() || b.empty()) {
      std::printf("A frame did not come\n");
      return 1;
    }
    withPins.insert(withPins.end(), a.begin(), a.end());
    without.insert(without.end(), b.begin(), b.end());
    const auto longest = [](const std::vector<Frame>& gestureFrames) {
      return std::max_element(gestureFrames.begin(), gestureFrames.end(),
                              [](const Frame& x, const Frame& y) { return x.ms < y.ms; })
          ->ms;
    };
    longestWith.push_back(longest(a));
    longestWithout.push_back(longest(b));
  }
  std::printf("%d runs of %d frames of a pinch and pan, software renderer:        min   median      max\n", runs,
              frames);
  bool met = true;
  for (const ZoomBand& band : kBands) {
    const std::vector<double> with = timesIn(withPins, band);
    if (with.empty()) continue;
    const bool bandMet = spread(with).max <= kFrameBudgetMs;
    met = met && bandMet;
    std::printf(" %s (%zu frames): goal none over %.0f ms: %s\n", band.label, with.size(), kFrameBudgetMs,
                bandMet ? "met" : "NOT met");
    show("frame, map with 200 pins", with);
    show("baseline: frame, same map without pins", timesIn(without, band));
  }
  std::printf(" every zoom:\n");
  show("longest frame of a run, with pins", longestWith);
  show("baseline: longest frame of a run, without", longestWithout);
  std::printf("  longest frame with pins / without (medians of the runs): %.2f x; goal: none over %.0f ms: %s\n",
              spread(longestWith).median / spread(longestWithout).median, kFrameBudgetMs, met ? "met" : "NOT met");
  return 0;
}
