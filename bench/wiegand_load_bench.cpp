// How loading Wiegand definitions grows with the text. A definitions text comes from outside (the
// reader profile, a file chosen in the settings) and is loaded on the UI thread at start-up, so a
// hostile one must cost time in proportion to its size and no more.
//
// Four shapes of hostile text, each at two sizes eight times apart, loaded through the real path
// (WiegandFormatFactory::loadFromText) in interleaved runs: one section of many distinct keys, one
// of many distinct fields, one of many distinct multi-piece fields, and many sections
// (bench/growth_bench.h). The tool exits with 1 when a shape grows faster than twice the linear
// rate.
//
//   keltrin_wiegand_load_bench [small-bytes=131072] [runs=7] [only shapes whose name holds this]

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/growth_bench.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"

namespace {

using keltrin::bench::kGrowthRatio;

const QString kHead = QStringLiteral("[Big]\nenabled=true\nreverse byte order=true\nnumber bits=26\n");

struct Shape {
  const char* name;
  // The text's head, and the line numbered `i` that repeats until the text has its size.
  QString head;
  std::function<QString(int)> line;
};

QString textOf(const Shape& shape, qsizetype bytes, int* lines) {
  QString text = shape.head;
  *lines = 0;
  while (text.size() < bytes) text += shape.line((*lines)++);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  keltrin::bench::keepFreedMemory();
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
              static_cast<long long>(smallBytes), static_cast<long long>(smallBytes * kGrowthRatio), runs);
  bool linear = true;
  for (const Shape& shape : shapes) {
    if (!QString::fromLatin1(shape.name).contains(only)) continue;
    int lines[2] = {};
    const QString texts[2] = {textOf(shape, smallBytes, &lines[0]), textOf(shape, smallBytes * kGrowthRatio, &lines[1])};
    const std::pair<long long, const char*> sizes[2] = {{lines[0], "lines"}, {lines[1], "lines"}};
    const std::optional<bool> grewLinearly = keltrin::bench::measureGrowth(shape.name, sizes, runs, [&](int size) {
      QString error;
      if (!ktr::WiegandFormatFactory::loadFromText(texts[size], &error)) {
        std::fprintf(stderr, "%s: the text does not load: %s\n", shape.name, qPrintable(error));
        return false;
      }
      ktr::WiegandFormatFactory::clearWiegandFormatsEnabled();
      return true;
    });
    if (!grewLinearly) return 2;
    linear = linear && *grewLinearly;
  }
  std::printf(linear ? "Every shape loads in time linear in its text.\n"
                     : "A shape grows faster than its text: the load is not linear.\n");
  return linear ? 0 : 1;
}
