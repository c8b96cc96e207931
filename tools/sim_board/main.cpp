// keltrin-sim-board: the door-controller board simulator as a program, for trying a reader in
// board mode by hand against 127.0.0.1. It prints each request's method and path, the status it
// answered and, for a relay command, the board's verdict with the command's direction and card;
// never the ciphertext or the reader's number.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextStream>

#include "tools/sim_board/sim_board.h"

namespace {

// One stream, built on first use, serves both the startup line and the request lines. It buffers,
// so a line reaches a pipe or console at once only when its writer ends it with Qt::endl.
QTextStream& out() {
  static QTextStream stream(stdout);
  return stream;
}

// Builds the part of a log line that follows the status of a relay command. Only the two captured
// fields and the verdict are copied out of the plaintext, so whatever else it holds stays off the
// console. With "direction=in&wiegand=0x1A0200C9" in the plaintext, the result is "in 0x1A0200C9:
// " followed by the verdict.
QString commandSummary(const keltrin::sim::BoardRequest& request) {
  // The plaintext is optional and must be tested before it is dereferenced below. Without it the
  // verdict stands alone.
  if (!request.plaintext) return request.verdict;
  // The pattern is not anchored, so the pair may sit anywhere in the plaintext, but the two fields
  // must be adjacent and in this order. Being static, it is compiled once.
  static const QRegularExpression fields(QStringLiteral("direction=(\\w+)&wiegand=(0x[0-9A-Fa-f]+)"));
  const QRegularExpressionMatch match = fields.match(*request.plaintext);
  if (!match.hasMatch()) return request.verdict;
  return match.captured(1) + QLatin1Char(' ') + match.captured(2) + QStringLiteral(": ") + request.verdict;
}

}  // namespace

// Returns 2 when the key is unusable, 1 when the board cannot listen, and otherwise the event
// loop's exit code. The application object comes first because the parser and the event loop both
// rely on it.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("keltrin-sim-board"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Door-controller board simulator on 127.0.0.1: /status, /random and /send_wiegand. The board key is read "
      "from the environment variable KELTRIN_SIM_BOARD_KEY (up to 16 characters), so it stays off the command line."));
  parser.addHelpOption();
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (default 8081)."),
                                QStringLiteral("N"), QStringLiteral("8081"));
  const QCommandLineOption statusBody(QStringLiteral("status-body"), QStringLiteral("Body of the /status answer."),
                                      QStringLiteral("text"), QStringLiteral("OK"));
  const QCommandLineOption challenge(QStringLiteral("challenge"),
                                     QStringLiteral("fresh (default), zero, digitless, twenty-digits or error."),
                                     QStringLiteral("kind"), QStringLiteral("fresh"));
  // May be given several times, once per path. It has no default, so without it no status is
  // overridden.
  const QCommandLineOption status(QStringLiteral("status"),
                                  QStringLiteral("Answer a path with a status instead, such as /send_wiegand=403."),
                                  QStringLiteral("path=code"));
  const QCommandLineOption trickle(QStringLiteral("trickle-ms"),
                                   QStringLiteral("Write relay answers a little every N ms."), QStringLiteral("N"),
                                   QStringLiteral("0"));
  const QCommandLineOption trickleBytes(QStringLiteral("trickle-bytes"),
                                        QStringLiteral("How many bytes each trickle writes (default 1)."),
                                        QStringLiteral("N"), QStringLiteral("1"));
  const QCommandLineOption oversize(QStringLiteral("oversize"),
                                    QStringLiteral("Add N filler bytes to relay answers."), QStringLiteral("N"),
                                    QStringLiteral("0"));
  const QCommandLineOption keepOpen(QStringLiteral("keep-open"),
                                    QStringLiteral("Leave the connection open after a relay answer."));
  const QCommandLineOption noLength(QStringLiteral("no-content-length"),
                                    QStringLiteral("Send relay answers without a Content-Length."));
  const QCommandLineOption refuse(QStringLiteral("refuse"),
                                  QStringLiteral("Refuse a card, by its Wiegand hex (such as 0x1A0200C9)."),
                                  QStringLiteral("hex"));
  parser.addOptions({port, statusBody, challenge, status, trickle, trickleBytes, oversize, keepOpen, noLength, refuse});
  // Ends the process itself on --help or an unknown option, so the code below sees only a command
  // line that parsed.
  parser.process(app);

  keltrin::sim::SimBoard::Options options;
  options.port = quint16(parser.value(port).toUInt());
  options.key = qEnvironmentVariable("KELTRIN_SIM_BOARD_KEY");
  // An unset variable reads as an empty string, so this one test covers both unset and empty.
  if (options.key.isEmpty() || options.key.size() > 16) {
    QTextStream(stderr) << "Set KELTRIN_SIM_BOARD_KEY to the board key (1 to 16 characters).\n";
    return 2;
  }
  options.statusBody = parser.value(statusBody).toUtf8();
  const QString kind = parser.value(challenge);
  using Challenge = keltrin::sim::SimBoard::Challenge;
  // Any text not named here, including the default "fresh", ends up as a fresh challenge.
  options.challenge = kind == QLatin1String("zero")            ? Challenge::zero
                      : kind == QLatin1String("digitless")     ? Challenge::digitless
                      : kind == QLatin1String("twenty-digits") ? Challenge::twentyDigits
                      : kind == QLatin1String("error")         ? Challenge::error
                                                               : Challenge::fresh;
  for (const QString& entry : parser.values(status)) {
    // Splits at the first '=': "/send_wiegand=403" gives the path "/send_wiegand" and the code
    // 403. Text that is not a number becomes 0.
    options.statusForPath.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1).toInt());
  }
  options.trickleMs = parser.value(trickle).toInt();
  options.trickleBytes = parser.value(trickleBytes).toLongLong();
  options.oversizeBytes = parser.value(oversize).toLongLong();
  options.keepOpen = parser.isSet(keepOpen);
  options.omitContentLength = parser.isSet(noLength);
  // Each card is stored exactly as typed, with no change to its case or its 0x prefix.
  for (const QString& card : parser.values(refuse)) options.refusedCards.insert(card);

  keltrin::sim::SimBoard board;
  // Connected before the board starts, so that even the first request is printed.
  QObject::connect(&board, &keltrin::sim::SimBoard::requestReceived, &app,
                   [](const keltrin::sim::BoardRequest& request) {
                     out() << request.method << ' ' << request.path << ' ' << request.version << " -> "
                           << request.status;
                     // Other paths carry no command, so their lines stop after the status.
                     if (request.path == QLatin1String("/send_wiegand")) out() << ' ' << commandSummary(request);
                     out() << Qt::endl;
                   });
  if (!board.start(options)) {
    QTextStream(stderr) << "Cannot listen on 127.0.0.1:" << options.port << '\n';
    return 1;
  }
  // Asks the board for its port instead of repeating the option, so the line shows what the board
  // itself reports.
  out() << "Board simulator on http://127.0.0.1:" << board.port() << Qt::endl;
  return app.exec();
}
