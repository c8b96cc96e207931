// How reading a badge layout grows with the layout. A layout comes from the server and is read
// again on every profile change, so a hostile one must cost time in proportion to its size and
// no more.
//
// Four shapes of layout, each at two sizes eight times apart, read through the real path (the
// parse and the JSON cache the profile change stores, BadgeParser(xml).toJson()) in interleaved
// runs: labels nested deep around one long text, a text spread over as many levels, many plain
// labels, and many labels sharing their values by reference. Each size's min/median/max is
// printed with the ratio of the medians: about 8 when the read is linear in the layout, about 64
// when it is quadratic. The tool exits with 1 when a ratio passes twice the linear one.
//
//   keltrin_badge_parse_bench [small-bytes=65536] [runs=7] [only shapes whose name holds this]

#include <QCoreApplication>
#include <QString>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "bench/bench_stats.h"
#include "keltrin2/badge_layout/badge_parser.h"

namespace {

using keltrin::bench::Clock;
using keltrin::bench::millisSince;
using keltrin::bench::spread;

constexpr int kSizeRatio = 8;

QString badge(const QString& objects) {
  return QStringLiteral(
             "<BadgeVM xmlns:i=\"i\" xmlns:z=\"z\" xmlns:d5p1=\"d\"><Title>Bench</Title>"
             "<d2p1:DrawingVM><Size><Height>323.52</Height><Width>204</Width></Size></d2p1:DrawingVM>%1</BadgeVM>")
      .arg(objects);
}

QString label(int i, const QString& name, const QString& text) {
  return QStringLiteral(
             "<DrawingObject i:type=\"Label\">%1<IsVisible>true</IsVisible><ZOrder>%2</ZOrder>"
             "<Size><Height>20</Height><Width>180</Width></Size><Location><X>6</X><Y>%3</Y></Location>%4"
             "<FontSize>12</FontSize><TextAlignment>Center</TextAlignment></DrawingObject>")
      .arg(name)
      .arg(i % 5)
      .arg(i % 300)
      .arg(text);
}

struct Shape {
  const char* name;
  // The layout of about `bytes` characters.
  std::function<QString(qsizetype bytes)> layout;
};

// Half the bytes in levels of nesting, half in the one text at the bottom.
QString deepAroundOneText(qsizetype bytes) {
  const qsizetype levels = bytes / 2 / 7;
  QString inner = label(0, QStringLiteral("<Name>deep</Name>"),
                        QStringLiteral("<Text>") + QString(bytes / 2, QLatin1Char('x')) + QStringLiteral("</Text>"));
  QString xml;
  xml.reserve(bytes + 1024);
  for (qsizetype i = 0; i < levels; ++i) xml += QStringLiteral("<Group>");
  xml += inner;
  for (qsizetype i = 0; i < levels; ++i) xml += QStringLiteral("</Group>");
  return badge(xml);
}

// Every level opens with a few characters of text of its own.
QString textAtEveryLevel(qsizetype bytes) {
  const qsizetype levels = bytes / 24;
  QString xml;
  xml.reserve(bytes + 1024);
  for (qsizetype i = 0; i < levels; ++i) xml += QStringLiteral("<Group>level text ");
  xml += label(0, QStringLiteral("<Name>deep</Name>"), QStringLiteral("<Text>bottom</Text>"));
  for (qsizetype i = 0; i < levels; ++i) xml += QStringLiteral("</Group>");
  return badge(xml);
}

QString manyLabels(qsizetype bytes) {
  QString xml;
  for (int i = 0; xml.size() < bytes; ++i) {
    xml += label(i, QStringLiteral("<Name>label %1</Name>").arg(i),
                 QStringLiteral("<Text>[@first_name] [@last_name] line %1</Text>").arg(i));
  }
  return badge(xml);
}

QString sharedByReference(qsizetype bytes) {
  QString xml = label(0, QStringLiteral("<Name z:Id=\"n\">shared name</Name>"),
                      QStringLiteral("<Text z:Id=\"t\">[@first_name] [@last_name]</Text>"));
  for (int i = 1; xml.size() < bytes; ++i) {
    xml += label(i, QStringLiteral("<Name z:Ref=\"n\"/>"), QStringLiteral("<Text z:Ref=\"t\"/>"));
  }
  return badge(xml);
}

// The time this thread has run, unlike the wall clock not stretched by other work on the machine.
double threadCpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
#ifdef __GLIBC__
  // Memory freed by one run stays with the process for the next, so that what grows is the work
  // and not the kernel's paging in of a larger heap.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 256 << 20);
#endif
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  const qsizetype smallBytes = argc > 1 ? std::atoll(argv[1]) : 65536;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
  if (smallBytes < 4096 || runs < 1) {
    std::fprintf(stderr, "usage: keltrin_badge_parse_bench [small-bytes>=4096] [runs>=1] [shape]\n");
    return 2;
  }

  const std::vector<Shape> shapes = {
      {"deep nesting around one long text", deepAroundOneText},
      {"text at every level of the nesting", textAtEveryLevel},
      {"many labels", manyLabels},
      {"labels sharing values by reference", sharedByReference},
  };

  std::printf("Reading badge layouts: about %lld and %lld characters, %d interleaved runs\n",
              static_cast<long long>(smallBytes), static_cast<long long>(smallBytes * kSizeRatio), runs);
  bool linear = true;
  for (const Shape& shape : shapes) {
    if (!QString::fromLatin1(shape.name).contains(only)) continue;
    const QString layouts[2] = {shape.layout(smallBytes), shape.layout(smallBytes * kSizeRatio)};
    std::vector<double> millis[2];
    std::vector<double> cpu[2];
    for (int run = 0; run < runs; ++run) {
      for (int size = 0; size < 2; ++size) {
        const Clock::time_point start = Clock::now();
        const double cpuStart = threadCpuMillis();
        try {
          const QString json = ktr::BadgeParser(layouts[size]).toJson();
          if (json.isEmpty()) return 2;
        } catch (const ktr::BadgeLayoutError& error) {
          std::fprintf(stderr, "%s: the layout does not read: %s\n", shape.name, error.what());
          return 2;
        }
        cpu[size].push_back(threadCpuMillis() - cpuStart);
        millis[size].push_back(millisSince(start));
      }
    }
    std::printf("%s\n", shape.name);
    for (int size = 0; size < 2; ++size) {
      for (const auto& [what, values] : {std::pair{"wall", &millis[size]}, std::pair{"cpu ", &cpu[size]}}) {
        const auto [min, median, max] = spread(*values);
        std::printf("  %9lld characters, %s: min %9.2f ms  median %9.2f ms  max %9.2f ms\n",
                    static_cast<long long>(layouts[size].size()), what, min, median, max);
      }
    }
    const double ratio = spread(cpu[1]).median / spread(cpu[0]).median;
    std::printf("  cpu median ratio %.1f for %dx the layout (linear: about %d)\n", ratio, kSizeRatio, kSizeRatio);
    if (ratio > 2.0 * kSizeRatio) linear = false;
  }
  std::printf(linear ? "Every shape reads in time linear in its layout.\n"
                     : "A shape grows faster than its layout: the read is not linear.\n");
  return linear ? 0 : 1;
}
