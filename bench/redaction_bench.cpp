// How the redaction of a diagnostic text grows with the text. Every log line, report and reply
// body passes through redactSecrets, and a reply or a payload can be long and shaped by a peer,
// so the time must grow with the text and no faster.
//
// Shapes that each form of a secret's name and value meets, each at two sizes eight times apart,
// redacted in interleaved runs (bench/growth_bench.h): many secrets whose values are nested
// objects, one secret's object never closed, many look-alike names that are no secret's, one
// run of name characters without a separator, quotes and backslashes in long runs, secret XML
// elements never closed, and a sentence of secret words. The tool exits with 1 when a shape
// grows faster than twice the linear rate.
//
//   keltrin_redaction_bench [small-characters=65536] [runs=7] [only shapes whose name holds this]

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/growth_bench.h"
#include "ktr_server_sync/logging/redaction.h"

namespace {

using keltrin::bench::kGrowthRatio;

struct Shape {
  const char* name;
  std::function<QString(qsizetype characters)> text;
};

// `unit` repeated up to about `characters`, between `head` and `tail`.
QString repeated(qsizetype characters, const QString& unit, const QString& head = QString(),
                 const QString& tail = QString()) {
  return head + unit.repeated(std::max<qsizetype>(1, characters / unit.size())) + tail;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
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
  return linear ? 0 : 1;
}
