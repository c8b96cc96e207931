// Runs a fuzz target's entry point over stored inputs: every file of the folders and files named
// on the command line. The ordinary build replays the regression corpus this way, so an input
// that once failed keeps being checked under the sanitizers of the test build.

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replay(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
    return 1;
  }
  const QByteArray bytes = file.readAll();
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  int failures = 0;
  int inputs = 0;
  for (const QString& argument : app.arguments().mid(1)) {
    if (QFileInfo(argument).isDir()) {
      QDirIterator files(argument, QDir::Files, QDirIterator::Subdirectories);
      while (files.hasNext()) {
        failures += replay(files.next());
        ++inputs;
      }
    } else {
      failures += replay(argument);
      ++inputs;
    }
  }
  std::printf("%d inputs replayed\n", inputs);
  return failures == 0 && inputs > 0 ? 0 : 1;
}
