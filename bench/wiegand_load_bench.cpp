// How loading Wiegand definitions grows with the text. A definitions text comes from outside (the
// reader profile, a file chosen in the settings) and is loaded on the UI thread at start-up, so a
// hostile one must cost time in proportion to its size and no more.
//
// Four shapes of hostile text, each at two sizes eight times apart, loaded through the real path
// (WiegandFormatFactory::loadFromText) in interleaved runs: one section of many distinct keys, one
// of many distinct fields, one of many distinct multi-piece fields, and many sections. Each size's
// min/median/max is printed with the ratio of the medians: about 8 when the load is linear in the
// text, about 64 when it is quadratic. The tool exits with 1 when a ratio passes twice the linear
// one.
//
//   keltrin_wiegand_load_bench [small-bytes=131072] [runs=7] [only shapes whose name holds this]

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
#include "keltrin2/wiegand/wiegand_format_factory.h"

namespace {

using keltrin::bench::Clock;
using keltrin::bench::millisSince;
using keltrin::bench::spread;

constexpr int kSizeRatio = 8;

const QString kHead = QStringLiteral("[Big]\nenabled=true\nreverse byte order=true\nnumber bits=26\n");

struct Shape {
  const char* name;
  // The text's head, and the line numbered `i` that repeats until the text has its size.
  QString head;
  std::function<QString(int)> line;
};

// The time this thread has run, unlike the wall clock not stretched by other work on the machine.
double threadCpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QString textOf(const Shape& shape, qsizetype bytes, int* lines) {
  QString text = shape.head;
  *lines = 0;
  while (text.size() < bytes) text += shape.line((*lines)++);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
#ifdef __GLIBC__
  // Memory freed by one run stays with the process for the next: otherwise every run pays the
  // kernel again for fresh pages, a cost that grows with the size of the heap rather than with the
  // work, and the growth of the work is what is measured.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 256 << 20);
#endif
  // A hostile text is what is measured, not the console.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  const qsizetype smallBytes = argc > 1 ? std::atoll(argv[1]) : 131072;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
  if (smallBytes < 1024 || runs < 1) {
    std::fprintf(stderr, "usage: keltrin_wiegand_load_bench [small-bytes>=1024] [runs>=1] [shape]\n");
    return 2;
  }

  const std::vector<Shape> shapes = {
      {"distinct keys in one section", kHead, [](int i) { return QStringLiteral("unused key %1=x\n").arg(i); }},
      {"distinct fields in one section", kHead,
       [](int i) { return QStringLiteral("field %1=Field %1, 0, 1, LEFT_TO_RIGHT\n").arg(i); }},
      {"distinct fields of pieces in one section", kHead,
       [](int i) { return QStringLiteral("field %1=Field %1 (1), 0, 1, LEFT_TO_RIGHT\n").arg(i); }},
      {"distinct sections", QString(),
       [](int i) { return QStringLiteral("[S%1]\nenabled=false\nreverse byte order=true\nnumber bits=26\n").arg(i); }},
  };

  std::printf("Loading Wiegand definitions: %lld and %lld bytes, %d interleaved runs\n",
              static_cast<long long>(smallBytes), static_cast<long long>(smallBytes * kSizeRatio), runs);
  bool linear = true;
  for (const Shape& shape : shapes) {
    if (!QString::fromLatin1(shape.name).contains(only)) continue;
    int lines[2] = {};
    const QString texts[2] = {textOf(shape, smallBytes, &lines[0]), textOf(shape, smallBytes * kSizeRatio, &lines[1])};
    std::vector<double> millis[2];
    std::vector<double> cpu[2];
    for (int run = 0; run < runs; ++run) {
      for (int size = 0; size < 2; ++size) {
        const Clock::time_point start = Clock::now();
        const double cpuStart = threadCpuMillis();
        QString error;
        if (!ktr::WiegandFormatFactory::loadFromText(texts[size], &error)) {
          std::fprintf(stderr, "%s: the text does not load: %s\n", shape.name, qPrintable(error));
          return 2;
        }
        cpu[size].push_back(threadCpuMillis() - cpuStart);
        millis[size].push_back(millisSince(start));
        ktr::WiegandFormatFactory::clearWiegandFormatsEnabled();
      }
    }
    std::printf("%s\n", shape.name);
    for (int size = 0; size < 2; ++size) {
      for (const auto& [what, values] : {std::pair{"wall", &millis[size]}, std::pair{"cpu ", &cpu[size]}}) {
        const auto [min, median, max] = spread(*values);
        std::printf("  %8d lines, %s: min %9.2f ms  median %9.2f ms  max %9.2f ms\n", lines[size], what, min, median,
                    max);
      }
    }
    const double ratio = spread(cpu[1]).min / spread(cpu[0]).min;
    std::printf("  cpu min ratio %.1f for %dx the text (linear: about %d)\n", ratio, kSizeRatio, kSizeRatio);
    if (ratio > 2.0 * kSizeRatio) linear = false;
  }
  std::printf(linear ? "Every shape loads in time linear in its text.\n"
                     : "A shape grows faster than its text: the load is not linear.\n");
  return linear ? 0 : 1;
}
