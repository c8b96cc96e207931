// keltrin-screenshot: starts a program on the current X display, waits, and saves a PNG of the
// whole screen. Run it inside a virtual display (tools/screenshot.sh does) so a reviewer can see
// a screen without one.
//
//   keltrin-screenshot --after SECONDS --out FILE.png -- PROGRAM [ARGUMENTS...]

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTimer>

#include <iostream>

int main(int argc, char** argv) {
  // The screen is grabbed from the X server itself: the offscreen platform has nothing to grab.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication application(argc, argv);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Saves a PNG of the screen some seconds after starting a program."));
  parser.addHelpOption();
  parser.addOption({QStringLiteral("after"), QStringLiteral("Seconds to wait before the picture."), QStringLiteral("seconds"),
                    QStringLiteral("4")});
  parser.addOption({QStringLiteral("out"), QStringLiteral("The PNG file to write."), QStringLiteral("file"),
                    QStringLiteral("screenshot.png")});
  parser.addPositionalArgument(QStringLiteral("program"), QStringLiteral("The program and its arguments, after --."));
  parser.process(application);

  QStringList command = parser.positionalArguments();
  bool secondsOk = false;
  const double seconds = parser.value(QStringLiteral("after")).toDouble(&secondsOk);
  if (command.isEmpty() || !secondsOk || seconds < 0) {
    std::cerr << parser.helpText().toStdString();
    return 2;
  }

  QProcess program;
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  program.setProcessEnvironment(environment);
  program.setProgram(command.takeFirst());
  program.setArguments(command);
  program.start();
  if (!program.waitForStarted()) {
    std::cerr << "Cannot start " << program.program().toStdString() << ": " << program.errorString().toStdString() << '\n';
    return 1;
  }

  int result = 0;
  QObject::connect(&program, &QProcess::finished, &application, [&](int code, QProcess::ExitStatus) {
    std::cerr << program.program().toStdString() << " ended with " << code << " before the picture was taken\n";
    result = 1;
    application.quit();
  });
  QTimer::singleShot(int(seconds * 1000), &application, [&] {
    QObject::disconnect(&program, &QProcess::finished, nullptr, nullptr);
    const QString out = parser.value(QStringLiteral("out"));
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    if (picture.isNull() || !picture.save(out, "PNG")) {
      std::cerr << "Cannot write " << out.toStdString() << '\n';
      result = 1;
    } else {
      std::cout << out.toStdString() << '\n';
    }
    program.terminate();
    if (!program.waitForFinished(5000)) program.kill();
    application.quit();
  });
  QGuiApplication::exec();
  return result;
}
