// keltrin-sim-ble-reader: a Bluetooth LE badge reader for trying the program by hand on a machine
// without one. Start it, then the program with KELTRIN_BLE_SIMULATOR=127.0.0.1:<port>; the
// program finds the reader bonded under its name and connects to it, and its "Find Reader" lists
// it among the devices a scan hears (beside a heart-rate band, which is no reader). Commands on standard input
// make the reader act: a badge tag, a battery report, serial text, a lost link.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>

#include "tools/sim_ble_reader/sim_ble_reader.h"

namespace {

// The stream is built on first use and shared by every caller, so all lines go through one buffer
// in the order they were said.
QTextStream& out() {
  static QTextStream stream(stdout);
  return stream;
}

// Qt::endl flushes as well as ending the line, so a message shows at once even when standard
// output is a pipe or a file.
void say(const QString& line) { out() << line << Qt::endl; }

// Printed at start, for an unknown command and in the --help text, so a change to the words that
// command() accepts belongs here too.
constexpr const char* kHelp =
    "Commands:\n"
    "  tag <text>          a badge read\n"
    "  battery <percent>   a battery report\n"
    "  charging on|off     a power report\n"
    "  serial <text>       text from the reader's serial port\n"
    "  drop                the link is lost\n"
    "  quit";

// Splits the line at its first space only, so the argument keeps its own spaces: "tag AB 12" gives
// the word "tag" and the text "AB 12". A tag or serial command without text falls through to the
// help, while an empty line does nothing.
void command(keltrin::sim::SimBleReader& reader, const QString& line) {
  const QString word = line.section(u' ', 0, 0);
  const QString rest = line.section(u' ', 1);
  if (word == QLatin1String("tag") && !rest.isEmpty()) {
    reader.sendTag(rest);
  } else if (word == QLatin1String("battery")) {
    reader.sendBattery(rest.toInt());
  } else if (word == QLatin1String("charging")) {
    // Any argument but "on" counts as off. Power is reported as good in both cases.
    reader.sendBatteryStatus(rest == QLatin1String("on"), true);
  } else if (word == QLatin1String("serial") && !rest.isEmpty()) {
    reader.sendSerialText(rest.toUtf8());
  } else if (word == QLatin1String("drop")) {
    reader.dropLink();
  } else if (word == QLatin1String("quit")) {
    QCoreApplication::quit();
  } else if (!word.isEmpty()) {
    say(QString::fromLatin1(kHelp));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("keltrin-sim-ble-reader"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "A simulated Bluetooth LE badge reader on 127.0.0.1, reached by the program started with "
      "KELTRIN_BLE_SIMULATOR=127.0.0.1:<port>.\n\n") + QString::fromLatin1(kHelp));
  parser.addHelpOption();
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (default 47800)."),
                                QStringLiteral("N"), QStringLiteral("47800"));
  const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("The reader's name (default \"TesselBLE Sim\")."),
                                QStringLiteral("text"), QStringLiteral("TesselBLE Sim"));
  const QCommandLineOption mac(QStringLiteral("mac"), QStringLiteral("Its address (default C0:FF:EE:00:00:01)."),
                               QStringLiteral("address"), QStringLiteral("C0:FF:EE:00:00:01"));
  const QCommandLineOption battery(QStringLiteral("battery"),
                                   QStringLiteral("The level it reports on connecting (default 87; -1: none)."),
                                   QStringLiteral("percent"), QStringLiteral("87"));
  const QCommandLineOption notBonded(QStringLiteral("not-bonded"),
                                     QStringLiteral("Not bonded: the program does not connect to it by itself."));
  const QCommandLineOption adapterOff(QStringLiteral("adapter-off"), QStringLiteral("The adapter is switched off."));
  const QCommandLineOption askAdapter(
      QStringLiteral("ask-adapter"),
      QStringLiteral("The program asks for the adapter's state at every connect and waits for the answer, instead of "
                     "being told it once and answering it at once, as Qt does over BlueZ."));
  parser.addOptions({port, name, mac, battery, notBonded, adapterOff, askAdapter});
  // Handles --help and unknown options itself by printing a message and ending the process, so the
  // code below sees only options that parsed.
  parser.process(app);

  keltrin::sim::SimBleReader reader;
  keltrin::sim::SimBleReader::Options options;
  // Text that is no number becomes 0, which makes the server take a free port. The start message
  // prints the reader's own address, so it shows the port really in use.
  options.port = quint16(parser.value(port).toUInt());
  options.name = parser.value(name);
  options.mac = parser.value(mac).toUpper();
  // A negative level means that no report is sent when the program subscribes; 0 is a real level
  // and is reported.
  const int level = parser.value(battery).toInt();
  options.batteryOnConnect = level < 0 ? std::nullopt : std::optional<int>(level);
  options.bonded = !parser.isSet(notBonded);
  options.adapterOn = !parser.isSet(adapterOff);
  options.announcesAdapter = !parser.isSet(askAdapter);
  // A scan by hand lasts long enough to be seen.
  options.scanMs = 3000;
  QObject::connect(&reader, &keltrin::sim::SimBleReader::note, &reader, &say);
  // Nothing is printed about the reader until this succeeds, since the address is known only once
  // the server listens.
  if (!reader.start(options)) {
    say(QStringLiteral("Cannot listen on port ") + parser.value(port));
    return 1;
  }
  say(QStringLiteral("Reader \"%1\" (%2) on %3").arg(options.name, options.mac, reader.address()));
  say(QString::fromLatin1(kHelp));

  // Standard input is watched from the event loop, so waiting for a command never holds up the
  // socket traffic and timers of the reader.
  QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
  QTextStream in(stdin);
  QObject::connect(&input, &QSocketNotifier::activated, &reader, [&] {
    const QString line = in.readLine();
    // A null line is the end of input, unlike an empty one. The descriptor stays readable from
    // then on, so the notifier is switched off to keep it from firing without end; the reader
    // itself goes on serving.
    if (line.isNull()) {
      input.setEnabled(false);
      return;
    }
    command(reader, line.trimmed());
  });
  return app.exec();
}
