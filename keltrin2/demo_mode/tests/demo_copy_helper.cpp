// The demo copy crash test's victim: copies the asset over a demo file too small to keep, again
// and again, until it is killed; says "ready" after the first copy.
//
//   keltrin_demo_copy_helper <asset> <demo file>

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>

#include "keltrin2/demo_mode/demo_mode_utils.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <asset> <demo file>\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("keltrin.demo_mode.info=false"));
  const QString asset = QString::fromLocal8Bit(argv[1]);
  const QString file = QString::fromLocal8Bit(argv[2]);
  for (bool first = true;; first = false) {
    // What a reader left with a damaged demo file has: one the copy rule replaces.
    QFile small(file);
    if (!small.open(QIODevice::WriteOnly | QIODevice::Truncate) || small.write(QByteArray(100, 'x')) != 100) {
      std::fprintf(stderr, "keltrin_demo_copy_helper: cannot write %s\n", argv[2]);
      return 1;
    }
    small.close();
    ktr::demo_mode_utils::copyAssetIfNeeded(asset, file);
    if (first) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}
