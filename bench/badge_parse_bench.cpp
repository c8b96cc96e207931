// How reading a badge layout grows with the layout. A layout comes from the server and is read
// again on every profile change, so a hostile one must cost time in proportion to its size and
// no more.
//
// Four shapes of layout, each at two sizes eight times apart, read through the real path (the
// parse and the JSON cache the profile change stores, BadgeParser(xml).toJson()) in interleaved
// runs: labels nested deep around one long text, a text spread over as many levels, many plain
// labels, and many labels sharing their values by reference (bench/growth_bench.h). The tool exits
// with 1 when a shape grows faster than twice the linear rate.
//
//   keltrin_badge_parse_bench [small-bytes=65536] [runs=7] [only shapes whose name holds this]
//
// A larger layout past the bounds of a layout is refused as it is read rather than read: the label
// shapes hold an object for every 300 characters or so, more drawing objects than a layout may
// (BadgeParser::kMostDrawingObjects) past about 320 KiB of small-bytes; the deep nesting holds
// more elements than it may (kMostElementsAndAttributes) past about 850 KiB; and past 2 MiB every
// larger layout is longer than a layout may be (kMostCharacters).

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/growth_bench.h"
#include "keltrin2/badge_layout/badge_parser.h"

namespace {

using keltrin::bench::kGrowthRatio;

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  keltrin::bench::keepFreedMemory();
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
              static_cast<long long>(smallBytes), static_cast<long long>(smallBytes * kGrowthRatio), runs);
  bool linear = true;
  for (const Shape& shape : shapes) {
    if (!QString::fromLatin1(shape.name).contains(only)) continue;
    const QString layouts[2] = {shape.layout(smallBytes), shape.layout(smallBytes * kGrowthRatio)};
    const std::pair<long long, const char*> sizes[2] = {{layouts[0].size(), "characters"},
                                                        {layouts[1].size(), "characters"}};
    const std::optional<bool> grewLinearly = keltrin::bench::measureGrowth(shape.name, sizes, runs, [&](int size) {
      try {
        return !ktr::BadgeParser(layouts[size]).toJson().isEmpty();
      } catch (const ktr::BadgeLayoutError& error) {
        std::fprintf(stderr, "%s: the layout does not read: %s\n", shape.name, error.what());
        return false;
      }
    });
    if (!grewLinearly) return 2;
    linear = linear && *grewLinearly;
  }
  std::printf(linear ? "Every shape reads in time linear in its layout.\n"
                     : "A shape grows faster than its layout: the read is not linear.\n");
  return linear ? 0 : 1;
}
