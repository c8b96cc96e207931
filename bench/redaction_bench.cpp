// How the redaction of a diagnostic text grows with the text. Every log line, report and reply
// body passes through redactSecrets, and a reply or a payload can be long and shaped by a peer,
// so the time must grow with the text and no faster.
//
// Shapes that each form of a secret's name and value meets, each at two sizes eight times apart,
// redacted in interleaved runs (bench/growth_bench.h): many secrets whose values are nested
// objects, one secret's object never closed, many look-alike names that are no secret's, one
// run of name characters without a separator, quotes and backslashes in long runs, secret XML
// elements never closed, a sentence of secret words, and long runs where a matcher that
// backtracks stalls or gives up (an encoded secret name repeated, a long encoding, a long run of
// a scheme's characters, many Authorization parameters).
//
// Then the long texts that a matcher giving up let a secret through in, at 1, 4 and 8 MiB
// characters: an encoded secret name repeated over the whole text ("pwd%3Dpwd%3D..."), and an
// encoded secret followed by a long tail (5 MiB in the report). Each is redacted in the same
// interleaved turns as two baselines of the same size: a plain text with nothing like a secret
// in it, redacted, and a bare scan of the shape's own characters. Printed: min / median / max of
// each, the ratio of the shape's median to each baseline's, and the growth of each from 1 MiB.
//
// The tool exits with 1 when a shape grows faster than twice the linear rate, and with 2 when a
// secret is left in the redacted text.
//
//   keltrin_redaction_bench [small-characters=65536] [runs=7] [only shapes whose name holds this]

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "bench/growth_bench.h"
#include "ktr_server_sync/logging/redaction.h"

namespace {

using keltrin::bench::kGrowthRatio;
using keltrin::bench::spread;
using keltrin::bench::threadCpuMillis;

constexpr qsizetype kMiB = 1024 * 1024;

struct Shape {
  const char* name;
  std::function<QString(qsizetype characters)> text;
};

// `unit` repeated up to about `characters`, between `head` and `tail`.
QString repeated(qsizetype characters, const QString& unit, const QString& head = QString(),
                 const QString& tail = QString()) {
  return head + unit.repeated(std::max<qsizetype>(1, characters / unit.size())) + tail;
}


// A shape of a long text against its baselines: `text` holds a secret whose value `redacted`
// must show in its place.
struct LongText {
  const char* name;
  std::function<QString(qsizetype characters)> text;
  std::function<bool(const QString& redacted)> redacted;
};

// A text of `characters` with nothing like a secret in it: words, blanks and punctuation.
QString plainText(qsizetype characters) {
  return repeated(characters, QStringLiteral("The reader at the north door read 42 badges, 3 refused; all well. "))
      .left(characters);
}

// What a bare pass over the text costs: every character read once, each compared with the
// characters a secret's value ends at.
volatile qsizetype g_scanSink = 0;
void bareScan(const QString& text) {
  qsizetype stops = 0;
  for (const QChar c : text) stops += c == u'%' || c == u'&' || c == u' ' || c == u'"';
  g_scanSink = stops;
}

// The long texts at 1, 4 and 8 MiB characters, each redacted in turns with its baselines. Nothing
// when a secret is left; otherwise whether each larger text took at most twice as much more than
// the 1 MiB one as the text grew, or as the bare scan's time grew (processor minima, as
// bench/growth_bench.h compares them).
std::optional<bool> measureLongTexts(int runs, const QString& only) {
  using keltrin::bench::Clock;
  using keltrin::bench::millisSince;
  const std::vector<LongText> shapes = {
      {"pwd%3D repeated",
       [](qsizetype n) -> QString { return repeated(n, QStringLiteral("pwd%3D")); },
       [](const QString& redacted) { return redacted == QStringLiteral("pwd%3D<redacted>"); }},
      {"an encoded secret, then a long tail",
       [](qsizetype n) -> QString {
         QString text = QStringLiteral("GET /login?next=%2Fapi%3Ftoken%3DSECRETVALUE");
         text += QString(n - text.size(), u'x');
         return text;
       },
       [](const QString& redacted) {
         return redacted == QStringLiteral("GET /login?next=%2Fapi%3Ftoken%3D<redacted>");
       }},
  };
  const qsizetype sizes[] = {1 * kMiB, 4 * kMiB, 8 * kMiB};
  std::printf("\nLong texts against a plain text of the same size and a bare scan of the same characters, "
              "%d interleaved runs (processor time)\n",
              runs);
  bool linear = true;
  for (const LongText& shape : shapes) {
    if (!QString::fromLatin1(shape.name).contains(only)) continue;
    std::printf("%s\n", shape.name);
    double smallest[3] = {0, 0, 0};
    for (const qsizetype size : sizes) {
      const QString text = shape.text(size);
      const QString plain = plainText(text.size());
      std::vector<double> times[3];
      std::vector<double> wall;
      for (int run = 0; run < runs; ++run) {
        double start = threadCpuMillis();
        const Clock::time_point wallStart = Clock::now();
        const QString redacted = ktr::redactSecrets(text);
        times[0].push_back(threadCpuMillis() - start);
        wall.push_back(millisSince(wallStart));
        if (!shape.redacted(redacted)) {
          std::fprintf(stderr, "%s at %lld characters: the secret was not redacted\n", shape.name,
                       static_cast<long long>(text.size()));
          return std::nullopt;
        }
        start = threadCpuMillis();
        const bool plainKept = ktr::redactSecrets(plain) == plain;
        times[1].push_back(threadCpuMillis() - start);
        start = threadCpuMillis();
        bareScan(text);
        times[2].push_back(threadCpuMillis() - start);
        if (!plainKept) {
          std::fprintf(stderr, "The plain text of %lld characters was changed\n", static_cast<long long>(plain.size()));
          return std::nullopt;
        }
      }
      const auto [min, median, max] = spread(times[0]);
      const auto plainSpread = spread(times[1]);
      const auto scanSpread = spread(times[2]);
      const auto wallSpread = spread(wall);
      if (size == sizes[0]) smallest[0] = min, smallest[1] = plainSpread.min, smallest[2] = scanSpread.min;
      const double growth = min / smallest[0];
      const double scanGrowth = scanSpread.min / std::max(smallest[2], 1e-3);
      std::printf("  %2lld MiB  shape    min %8.1f ms  median %8.1f ms  max %8.1f ms  (wall median %8.1f ms)\n",
                  static_cast<long long>(size / kMiB), min, median, max, wallSpread.median);
      std::printf("          plain    min %8.1f ms  median %8.1f ms  max %8.1f ms\n", plainSpread.min,
                  plainSpread.median, plainSpread.max);
      std::printf("          scan     min %8.1f ms  median %8.1f ms  max %8.1f ms\n", scanSpread.min,
                  scanSpread.median, scanSpread.max);
      std::printf("          median ratio to plain %.2f, to scan %.0f\n", median / plainSpread.median,
                  median / std::max(scanSpread.median, 1e-3));
      std::printf("          min growth from 1 MiB for %lldx the text: shape %.1f, plain %.1f, scan %.1f\n",
                  static_cast<long long>(size / sizes[0]), growth, plainSpread.min / smallest[1], scanGrowth);
      // Linear when it grows as the text does, or no faster than the bare scan of the same
      // characters grew on this machine in the same turns (caches and memory grow costlier too).
      if (growth > 2.0 * std::max(double(size / sizes[0]), scanGrowth)) linear = false;
    }
  }
  std::printf(linear ? "Every long text is redacted in time linear in its length.\n"
                     : "A long text grows faster than its length: the redaction is not linear.\n");
  return linear;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  keltrin::bench::keepFreedMemory();
  const qsizetype small = argc > 1 ? std::atoll(argv[1]) : 65536;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
  if (small < 1024 || runs < 1) {
    std::fprintf(stderr, "usage: keltrin_redaction_bench [small-characters>=1024] [runs>=1] [shape]\n");
    return 2;
  }

  const std::vector<Shape> shapes = {
      {"secrets whose values are nested objects",
       [](qsizetype n) -> QString {
         return repeated(n, QStringLiteral(R"({"authToken":{"access":"S1","list":[{"pwd":"S2"}]},"door":4},)"),
                         QStringLiteral("["), QStringLiteral("{}]"));
       }},
      {"one secret's object never closed",
       [](qsizetype n) -> QString { return repeated(n, QStringLiteral("{\"a\":["), QStringLiteral("{\"token\":")); }},
      {"look-alike names that are no secret's",
       [](qsizetype n) -> QString {
         return repeated(n, QStringLiteral("\"passenger\": 1, bypass=2 passport: 3 <keyboard>x</keyboard> "));
       }},
      {"one run of name characters",
       [](qsizetype n) -> QString {
         return repeated(n, QStringLiteral("a_b-c.d"), QString(), QStringLiteral("password"));
       }},
      {"quotes and backslashes in long runs",
       [](qsizetype n) -> QString {
         return repeated(n / 2, QStringLiteral("\"")) +
                repeated(n / 2, QStringLiteral("\\"), QString(), QStringLiteral("\"token\\\":"));
       }},
      {"secret elements never closed",
       [](qsizetype n) -> QString { return repeated(n, QStringLiteral("<password1><token a=\"1\">")); }},
      {"a sentence of secret words",
       [](qsizetype n) -> QString { return repeated(n, QStringLiteral("the password token secret credential ")); }},
      {"an encoded secret name repeated", [](qsizetype n) -> QString { return repeated(n, QStringLiteral("pwd%3D")); }},
      {"a name after a long encoding",
       [](qsizetype n) -> QString {
         return repeated(n, QStringLiteral("25"), QStringLiteral("a=%"), QStringLiteral("3Fpwd%253DS1%2526door%253D4"));
       }},
      {"a long run of a scheme's characters",
       [](qsizetype n) -> QString {
         return repeated(n, QStringLiteral("a."), QString(), QStringLiteral(" http://admin:S1@host/"));
       }},
      {"many Authorization parameters",
       [](qsizetype n) -> QString {
         return repeated(n, QStringLiteral("a=\"b\\\\\", "), QStringLiteral("Authorization: Digest "),
                         QStringLiteral("response=\"S1\""));
       }},
  };

  std::printf("Redacting diagnostic texts: about %lld and %lld characters, %d interleaved runs\n",
              static_cast<long long>(small), static_cast<long long>(small * kGrowthRatio), runs);
  bool linear = true;
  for (const Shape& shape : shapes) {
    if (!QString::fromLatin1(shape.name).contains(only)) continue;
    const QString texts[2] = {shape.text(small), shape.text(small * kGrowthRatio)};
    const std::pair<long long, const char*> sizes[2] = {{texts[0].size(), "characters"},
                                                        {texts[1].size(), "characters"}};
    const std::optional<bool> grewLinearly = keltrin::bench::measureGrowth(
        shape.name, sizes, runs, [&](int size) { return !ktr::redactSecrets(texts[size]).isEmpty(); });
    if (!grewLinearly) return 2;
    linear = linear && *grewLinearly;
  }
  std::printf(linear ? "Every shape is redacted in time linear in its text.\n"
                     : "A shape grows faster than its text: the redaction is not linear.\n");

  const std::optional<bool> longTextsLinear = measureLongTexts(runs, only);
  if (!longTextsLinear) return 2;
  return linear && *longTextsLinear ? 0 : 1;
}
