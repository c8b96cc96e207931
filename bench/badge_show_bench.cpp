// What a badge layout costs at the bounds of a layout, from the server's XML to a painted badge:
// reading it (BadgeParser(xml).toJson(), as a profile change stores it) and showing it (the
// cache read back, its label texts filled in, its pictures decoded and the whole painted into a
// 1280 x 720 picture, as the result screen's painted item does). Each hostile shape is as large
// as the bounds let a layout be, or past one of them; the baseline is a badge of 30 objects. The
// runs of a shape and of the baseline are interleaved; each prints its time as min/median/max and
// the memory it added to the process (its peak resident size over the size before it, what
// earlier runs freed given back first).
//
//   keltrin_badge_show_bench [runs=5] [only shapes whose name holds this]
//
// A layout past a bound is refused where the program refuses it: its figures are the cost of
// finding that out, and the refusal is printed.

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "bench/bench_stats.h"
#include "keltrin2/badge_layout/badge_painter.h"
#include "keltrin2/badge_layout/badge_parser.h"
#include "tools/testing/coro_wait.h"

namespace {

using keltrin::bench::Clock;
using keltrin::bench::millisSince;
using keltrin::bench::spread;

const QSize kArea(1280, 720);
const double kBadgeWidth = 204;
const double kBadgeHeight = 323.52;

// --- The process's memory: the peak is reset before each run, so that each reports its own ----

long long statusKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
  }
  return -1;
}

void resetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// --- Layouts in the server's XML ------------------------------------------------------------------

QString badge(const QString& objects) {
  return QStringLiteral(
             "<BadgeVM xmlns:i=\"i\" xmlns:z=\"z\" xmlns:d5p1=\"d\"><Title>Bench</Title>"
             "<d2p1:DrawingVM><Size><Height>%1</Height><Width>%2</Width></Size></d2p1:DrawingVM>%3</BadgeVM>")
      .arg(kBadgeHeight)
      .arg(kBadgeWidth)
      .arg(objects);
}

QString color(const char* name, int a, int r, int g, int b) {
  return QStringLiteral(
             "<%1><d5p1:Color><d5p1:A>%2</d5p1:A><d5p1:R>%3</d5p1:R><d5p1:G>%4</d5p1:G><d5p1:B>%5</d5p1:B>"
             "</d5p1:Color></%1>")
      .arg(QLatin1String(name))
      .arg(a)
      .arg(r)
      .arg(g)
      .arg(b);
}

QString box(double x, double y, double width, double height, int z) {
  return QStringLiteral(
             "<Name>o</Name><IsVisible>true</IsVisible><ZOrder>%1</ZOrder><Size><Height>%2</Height>"
             "<Width>%3</Width></Size><Location><X>%4</X><Y>%5</Y></Location>")
      .arg(z)
      .arg(height)
      .arg(width)
      .arg(x)
      .arg(y);
}

// A fully described label: every value a label can have.
QString label(const QString& text, double x, double y, double width, double height, qint64 fontSize = 12) {
  return QStringLiteral(
             "<DrawingObject i:type=\"Label\">%1<Text>%2</Text><FontSize>%3</FontSize>"
             "<FontFamilyAsString>Sans</FontFamilyAsString><FontWeightAsString>Bold</FontWeightAsString>"
             "<FontStyleAsString>Italic</FontStyleAsString><TextDecoration>Underline</TextDecoration>"
             "<VerticalAlignment>Center</VerticalAlignment><TextAlignment>Center</TextAlignment>%4%5"
             "</DrawingObject>")
      .arg(box(x, y, width, height, 2), text)
      .arg(fontSize)
      .arg(color("Stroke", 255, 33, 33, 33), color("Fill", 128, 200, 230, 201));
}

QString rectangle(double x, double y, double width, double height) {
  return QStringLiteral(
             "<DrawingObject i:type=\"Rectangle\">%1<BorderThickness>1</BorderThickness>"
             "<CornerRadius>2</CornerRadius>%2%3</DrawingObject>")
      .arg(box(x, y, width, height, 1), color("Fill", 128, 46, 125, 50), color("Stroke", 255, 0, 0, 0));
}

QString image(const QString& source, double x, double y, double width, double height, const char* stretch) {
  return QStringLiteral("<DrawingObject i:type=\"Image\">%1<Source>%2</Source><Stretch>%3</Stretch></DrawingObject>")
      .arg(box(x, y, width, height, 0), source, QLatin1String(stretch));
}

QString pictureBase64(const QSize& size, const QColor& fill) {
  QImage picture(size, QImage::Format_ARGB32);
  picture.fill(fill);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return QString::fromLatin1(bytes.toBase64());
}

// Words of a name's length, as a long text of a badge would hold them.
QString words(qsizetype characters) {
  QString text;
  text.reserve(characters + 8);
  while (text.size() < characters) text += QStringLiteral("Thompson ");
  text.truncate(characters);
  return text;
}

// The label text a layout may hold at most, over this many labels.
qsizetype mostTextPerLabel(qsizetype labels) {
  return ktr::BadgeParser::kMostLabelCharacters / labels;
}

QString manyObjects(qsizetype count, const std::function<QString(qsizetype)>& object) {
  QString objects;
  for (qsizetype i = 0; i < count; ++i) objects += object(i);
  return objects;
}

struct Shape {
  const char* name;
  std::function<QString()> xml;
};

// A badge as a site draws it: 12 labels, 10 bands, 7 pictures and the holder's photo.
QString ordinaryBadge() {
  QString objects;
  for (int i = 0; i < 12; ++i) {
    objects += label(i % 2 ? QStringLiteral("[@first_name] [@last_name]") : QStringLiteral("Badge [@badge_no]\\nLab"),
                     6, 8 + i * 24, 192, 22, 10 + i % 4);
  }
  for (int i = 0; i < 10; ++i) objects += rectangle(0, i * 32, 204, 6);
  for (int i = 0; i < 7; ++i) {
    objects += image(pictureBase64(QSize(64, 64), QColor::fromHsv(i * 36, 160, 220)), 8 + (i % 4) * 48,
                     200 + (i / 4) * 56, 40, 40, i % 2 ? "Uniform" : "Fill");
  }
  objects += image(QStringLiteral("[@picture]"), 150, 250, 48, 60, "Uniform");
  return badge(objects);
}

const qsizetype kMostObjects = ktr::BadgeParser::kMostDrawingObjects;
// The largest square picture the layout's pictures may hold together, in distinct colours.
QString largestPicture(int variant) {
  const int side = int(std::sqrt(double(ktr::BadgeParser::kMostPicturePixels)));
  return pictureBase64(QSize(side, side), QColor::fromHsv(variant * 37 % 360, 200, 200));
}
// Below what a 1280 x 720 area shows of the badge: drawn nowhere.
const double kBelowTheArea = 200;

std::vector<Shape> shapes() {
  return {
      {"everything at its bound at once: all the text in a box 5 px wide, the largest picture, 62 more "
       "objects over the whole area, the other objects below it",
       [] {
         QString objects = label(words(mostTextPerLabel(1)), 0, 0, 5 * kBadgeWidth / kArea.width(), 20);
         objects += image(largestPicture(0), 0, 0, kBadgeWidth, kBadgeHeight, "Fill");
         const QString small = pictureBase64(QSize(8, 8), Qt::darkCyan);
         for (int i = 0; i < 61; ++i) objects += image(small, 0, 0, kBadgeWidth, kBadgeHeight, "Fill");
         objects += rectangle(0, 0, kBadgeWidth, kBadgeHeight);
         objects +=
             manyObjects(kMostObjects - 64, [](qsizetype) { return rectangle(0, kBelowTheArea, kBadgeWidth, 20); });
         return badge(objects);
       }},
      {"one label of all the text a layout may hold, in a box 5 px wide",
       [] { return badge(label(words(mostTextPerLabel(1)), 0, 0, 5 * kBadgeWidth / kArea.width(), 20)); }},
      {"one label of all the text a layout may hold, in a box 600 px wide",
       [] { return badge(label(words(mostTextPerLabel(1)), 0, 0, 600 * kBadgeWidth / kArea.width(), 20)); }},
      {"one picture of as many pixels as a layout's pictures may hold",
       [] { return badge(image(largestPicture(0), 0, 0, kBadgeWidth, kBadgeHeight, "Uniform")); }},
      {"one picture of noise that takes all the text a layout may hold",
       [] {
         QImage noise(1770, 1770, QImage::Format_ARGB32);
         QRandomGenerator random(7);
         for (int y = 0; y < noise.height(); ++y) {
           auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
           for (int x = 0; x < noise.width(); ++x) line[x] = random.generate();
         }
         QByteArray bytes;
         QBuffer buffer(&bytes);
         buffer.open(QIODevice::WriteOnly);
         noise.save(&buffer, "PNG");
         return badge(image(QString::fromLatin1(bytes.toBase64()), 0, 0, kBadgeWidth, kBadgeHeight, "Uniform"));
       }},
      {"4 pictures of that many pixels each (the text of a layout can hold 80)",
       [] {
         QString objects;
         for (int i = 0; i < 4; ++i) objects += image(largestPicture(i), 0, 0, kBadgeWidth, kBadgeHeight, "Uniform");
         return badge(objects);
       }},
      {"10000 labels sharing all the text a layout may hold, over the whole badge",
       [] {
         return badge(manyObjects(kMostObjects, [](qsizetype) {
           return label(words(mostTextPerLabel(kMostObjects)), 0, 0, kBadgeWidth, kBadgeHeight);
         }));
       }},
      {"10000 labels of one letter in the largest font",
       [] {
         return badge(manyObjects(kMostObjects, [](qsizetype) {
           return label(QStringLiteral("W"), 0, 0, 1, 1, std::numeric_limits<qint64>::max());
         }));
       }},
      {"10000 half-transparent rectangles over the whole badge",
       [] {
         return badge(manyObjects(kMostObjects, [](qsizetype) { return rectangle(0, 0, kBadgeWidth, kBadgeHeight); }));
       }},
      {"10000 pictures stretched over the whole badge",
       [] {
         const QString picture = pictureBase64(QSize(8, 8), Qt::darkCyan);
         return badge(manyObjects(
             kMostObjects, [&picture](qsizetype) { return image(picture, 0, 0, kBadgeWidth, kBadgeHeight, "Fill"); }));
       }},
      {"10000 fully described labels of 800 characters",
       [] { return badge(manyObjects(kMostObjects, [](qsizetype) { return label(words(800), 6, 8, 192, 22); })); }},
  };
}

struct Costs {
  std::vector<double> millis;
  std::vector<double> addedMiB;
  QString refusal;
  void add(double ms, double mib) {
    millis.push_back(ms);
    addedMiB.push_back(mib);
  }
};

// Runs `step` once, with its time and the memory it added.
template <class F>
void measure(Costs& costs, F&& step) {
  // What earlier runs freed goes back to the system: this run's pages are its own.
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  const long long before = statusKiB("VmRSS:");
  resetPeak();
  const Clock::time_point start = Clock::now();
  try {
    step();
  } catch (const ktr::BadgeLayoutError& error) {
    costs.refusal = QString::fromUtf8(error.what());
  }
  const double ms = millisSince(start);
  costs.add(ms, double(statusKiB("VmHWM:") - before) / 1024.0);
}

QString read(const QString& xml) {
  return ktr::BadgeParser(xml).toJson();
}

QMap<QString, QString> placeholders() {
  return {{QStringLiteral("[@first_name]"), QStringLiteral("Ava")},
          {QStringLiteral("[@last_name]"), QStringLiteral("Thompson")},
          {QStringLiteral("[@badge_no]"), QStringLiteral("1001")}};
}

// The result screen's path from the stored cache to a painted badge.
void show(const QString& json, const QByteArray& photo) {
  ktr::PaintedBadge painted;
  painted.layout = ktr::BadgeParser::fromJson(json);
  painted.placeholders = placeholders();
  ktr::badge_painter::labelTexts(painted);
  painted.layout.images =
      keltrin::testing::waitFor(ktr::BadgeParser::convertImagesToUiImages(painted.layout.images, photo));
  QImage picture(kArea, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&picture);
  if (const std::optional<QString> refusal = ktr::badge_painter::paint(painter, kArea, painted)) {
    throw ktr::BadgeLayoutError(refusal->toStdString());
  }
}

void print(const char* what, const Costs& costs) {
  const auto [min, median, max] = spread(costs.millis);
  const auto [minMiB, medianMiB, maxMiB] = spread(costs.addedMiB);
  std::printf("  %-22s %9.1f / %9.1f / %9.1f ms   %7.1f / %7.1f / %7.1f MiB%s%s\n", what, min, median, max, minMiB,
              medianMiB, maxMiB, costs.refusal.isEmpty() ? "" : "   refused: ", qPrintable(costs.refusal));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  if (runs < 1) {
    std::fprintf(stderr, "usage: keltrin_badge_show_bench [runs>=1] [shape]\n");
    return 2;
  }
  const QByteArray photo = QByteArray::fromBase64(pictureBase64(QSize(240, 320), QColor(120, 90, 70)).toLatin1());
  const QString baselineXml = ordinaryBadge();
  const QString baselineJson = read(baselineXml);

  std::printf(
      "Badge layouts at the bounds, %d interleaved runs; min / median / max of the time and of the memory "
      "added (Release figures are the ones that count)\n",
      runs);
  for (const Shape& shape : shapes()) {
    if (!QString::fromLatin1(shape.name).contains(only)) continue;
    const QString xml = shape.xml();
    QString json;
    Costs reading, showing, baseReading, baseShowing;
    for (int run = 0; run < runs; ++run) {
      measure(baseReading, [&] { read(baselineXml); });
      measure(reading, [&] { json = read(xml); });
      measure(baseShowing, [&] { show(baselineJson, photo); });
      if (!json.isEmpty()) measure(showing, [&] { show(json, photo); });
      ktr::badge_images::resetCachesForTests();
    }
    std::printf("%s (%lld characters)\n", shape.name, static_cast<long long>(xml.size()));
    print("read", reading);
    print("read, baseline", baseReading);
    if (!showing.millis.empty()) print("show", showing);
    print("show, baseline", baseShowing);
  }
  return 0;
}
