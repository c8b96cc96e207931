// keltrin-sim-server: the access-control server simulator as a program, for trying a reader by
// hand against 127.0.0.1. It prints only what is safe to show on a shared screen: the method and
// path of each request, never a body, a query or a digest header value. The one exception is
// asked for: with a setup key it prints a setup code, which carries the device credential.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>
#include <optional>

#include "tools/sim_server/activities_endpoint.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/media_upload_endpoints.h"
#include "tools/sim_server/managed_files_endpoint.h"
#include "tools/sim_server/mdm_endpoints.h"
#include "tools/sim_server/reader_channel_endpoints.h"
#include "tools/sim_server/setup_code.h"
#include "tools/sim_server/sim_server.h"
#include "tools/sim_server/sim_tls.h"

namespace {

// Builds a command-line access-control simulator. main checks the options, gathers them into the
// list data set's settings and the server's options, installs the endpoints on one server, starts
// it, and then starts the reader stream. After that the event loop serves requests and the lines
// typed on standard input alike. Typed commands change the same endpoint objects the requests are
// answered from, and those that alter a table then announce it on the stream. Bad option values
// end the program with 2, a port that cannot be listened on with 1.
QTextStream& out() {
  static QTextStream stream(stdout);
  return stream;
}

// QTextStream holds text back in its own buffer, so messages end in Qt::endl, which flushes. A
// plain newline could leave a line unseen while the event loop waits.
QTextStream& err() {
  static QTextStream stream(stderr);
  return stream;
}

// Gives a digest as upper-case hexadecimal pairs joined by colons: the bytes 0a ff become "0A:FF".
QString colonHex(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex(':').toUpper());
}

// Maps the words of --reader-profile and of the console's profile command, matched exactly and
// case-sensitively. An unknown word gives nullopt rather than Profile::none, because "none" is
// itself a valid choice on the command line and must stay distinguishable from a typing error.
std::optional<keltrin::sim::ListsEndpoint::Profile> profileNamed(const QString& name) {
  using Profile = keltrin::sim::ListsEndpoint::Profile;
  if (name == QLatin1String("entry")) return Profile::entry;
  if (name == QLatin1String("questionnaire")) return Profile::questionnaire;
  if (name == QLatin1String("live")) return Profile::liveValidation;
  if (name == QLatin1String("badge")) return Profile::badgeLayout;
  if (name == QLatin1String("none")) return Profile::none;
  if (name == QLatin1String("login")) return Profile::operatorLogin;
  if (name == QLatin1String("guard")) return Profile::guardTour;
  if (name == QLatin1String("deferred")) return Profile::deferredEntry;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("keltrin-sim-server"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Access-control server simulator on 127.0.0.1. The digest prefix is read from the environment "
      "variable KELTRIN_SIM_DIGEST_PREFIX; without it credential digests are not checked."));
  parser.addHelpOption();
  // Defaults are given as text, so a value left out passes through the same conversion and range
  // check as one that was typed.
  const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (default 8080)."),
                                      QStringLiteral("N"), QStringLiteral("8080"));
  const QCommandLineOption tlsOption(QStringLiteral("tls"),
                                     QStringLiteral("Serve HTTPS with a fresh self-signed certificate for "
                                                    "127.0.0.1 and localhost."));
  const QCommandLineOption offsetOption(QStringLiteral("clock-offset-ms"),
                                        QStringLiteral("Shift the server's clock by N milliseconds."),
                                        QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption credentialOption(QStringLiteral("credential"),
                                            QStringLiteral("The device credential issued to the reader."),
                                            QStringLiteral("C"));
  const QCommandLineOption approveOption(QStringLiteral("approve"),
                                         QStringLiteral("Approve every managed device at once (its credential is the "
                                                        "--credential value) instead of leaving it pending."));
  const QCommandLineOption peopleOption(QStringLiteral("people"),
                                        QStringLiteral("People in the synchronised data set (default 300)."),
                                        QStringLiteral("N"), QStringLiteral("300"));
  const QCommandLineOption pageOption(QStringLiteral("users-per-page"),
                                      QStringLiteral("Users in one synchronisation page (default 1000)."),
                                      QStringLiteral("N"), QStringLiteral("1000"));
  const QCommandLineOption encryptionOption(QStringLiteral("zip-encryption"),
                                            QStringLiteral("How the synchronisation archive is protected: aes "
                                                           "(default) or zipcrypto."),
                                            QStringLiteral("KIND"), QStringLiteral("aes"));
  const QCommandLineOption picturesOption(QStringLiteral("pictures"),
                                          QStringLiteral("How pictures travel: archived (default), loose or none."),
                                          QStringLiteral("KIND"), QStringLiteral("archived"));
  const QCommandLineOption paddingOption(QStringLiteral("padding-mb"),
                                         QStringLiteral("Add N MiB of random bytes to every synchronisation archive, "
                                                        "for measuring large downloads (default 0)."),
                                         QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption streamPortOption(QStringLiteral("stream-port"),
                                            QStringLiteral("Port of the reader stream, the WebSocket that announces new "
                                                           "table versions and commands (default 8090)."),
                                            QStringLiteral("N"), QStringLiteral("8090"));
  const QCommandLineOption profileOption(
      QStringLiteral("reader-profile"),
      QStringLiteral("The profile the reader receives with its site (the Lab door, its holders, messages and "
                     "questionnaire): entry (default), questionnaire (entry, asking the questionnaire), live (live "
                     "validation), badge (entry, showing the sample badge layouts), login (entry, after an operator "
                     "logs in by badge), guard (guard tours and checkpoints, with a route of three checkpoints), "
                     "deferred (entry, the holder choosing the door after the read among the doors into the Lobby "
                     "and the Laboratory) or none (the reader keeps its own profile; no site)."),
      QStringLiteral("KIND"), QStringLiteral("entry"));
  const QCommandLineOption pollingOption(QStringLiteral("polling"),
                                         QStringLiteral("The profile switches the reader stream off: the reader polls "
                                                        "every --poll-minutes instead."));
  const QCommandLineOption pollMinutesOption(QStringLiteral("poll-minutes"),
                                             QStringLiteral("The profile's minutes between polls (default 1)."),
                                             QStringLiteral("N"), QStringLiteral("1"));
  const QCommandLineOption refuseOption(QStringLiteral("refuse-enrolment"),
                                        QStringLiteral("Refuse every enrolment on /reader_setup until the console's "
                                                       "accept (the console's refuse does the same later)."));
  const QCommandLineOption badgeLayoutOption(
      QStringLiteral("badge-layout"),
      QStringLiteral("With the badge profile, serve the layout XML in FILE as the layout of id N (1 granted, 2 denied, "
                     "3 unknown) in place of the sample; may be given once for each id."),
      QStringLiteral("N=FILE"));
  parser.addOption(badgeLayoutOption);
  parser.addOption(refuseOption);
  parser.addOptions({profileOption, pollingOption, pollMinutesOption, streamPortOption, portOption, tlsOption,
                     offsetOption, credentialOption, approveOption, peopleOption, pageOption, encryptionOption,
                     picturesOption, paddingOption});
  // process() handles --help and unknown options by ending the program itself, so the code below
  // sees only options that were added above. An option not added by this point would be refused as
  // unknown.
  parser.process(app);

  // Shared by the conversions that follow. Each one overwrites it, so it has to be tested before
  // the next conversion runs.
  bool valid = false;
  keltrin::sim::ListsEndpoint::Config listsConfig;
  // toInt returns 0 for text that is no number, and 0 people is an accepted size. Only the flag
  // tells "0" from "abc".
  listsConfig.people = parser.value(peopleOption).toInt(&valid);
  if (!valid || listsConfig.people < 0) {
    err() << "Invalid --people: " << parser.value(peopleOption) << Qt::endl;
    return 2;
  }
  listsConfig.usersPerPage = parser.value(pageOption).toInt(&valid);
  // A page must hold at least one user; with 0 the reader's users_offset could never move forward.
  if (!valid || listsConfig.usersPerPage < 1) {
    err() << "Invalid --users-per-page: " << parser.value(pageOption) << Qt::endl;
    return 2;
  }
  const int paddingMiB = parser.value(paddingOption).toInt(&valid);
  if (!valid || paddingMiB < 0) {
    err() << "Invalid --padding-mb: " << parser.value(paddingOption) << Qt::endl;
    return 2;
  }
  // Widened before multiplying: 2048 MiB is 2147483648 bytes, one more than a 32-bit int can hold.
  listsConfig.paddingBytes = qint64(paddingMiB) * 1024 * 1024;
  const QString encryption = parser.value(encryptionOption);
  if (encryption == QLatin1String("aes")) {
    listsConfig.encryption = keltrin::sim::ZipEncryption::aes256;
  } else if (encryption == QLatin1String("zipcrypto")) {
    listsConfig.encryption = keltrin::sim::ZipEncryption::zipCrypto;
  } else {
    err() << "Invalid --zip-encryption: " << encryption << Qt::endl;
    return 2;
  }
  const QString pictures = parser.value(picturesOption);
  if (pictures == QLatin1String("archived")) {
    listsConfig.pictures = keltrin::sim::ListsEndpoint::Pictures::archived;
  } else if (pictures == QLatin1String("loose")) {
    listsConfig.pictures = keltrin::sim::ListsEndpoint::Pictures::loose;
  } else if (pictures == QLatin1String("none")) {
    listsConfig.pictures = keltrin::sim::ListsEndpoint::Pictures::none;
  } else {
    err() << "Invalid --pictures: " << pictures << Qt::endl;
    return 2;
  }

  const std::optional<keltrin::sim::ListsEndpoint::Profile> profile = profileNamed(parser.value(profileOption));
  if (!profile) {
    err() << "Invalid --reader-profile: " << parser.value(profileOption) << Qt::endl;
    return 2;
  }
  listsConfig.profile = *profile;
  // Each value has the form id=path. For "2=denied.xml" the sign is at index 1, which gives id 2
  // and the path "denied.xml". The split is at the first "=", so a path may contain further ones.
  for (const QString& layout : parser.values(badgeLayoutOption)) {
    const qsizetype equals = layout.indexOf(QLatin1Char('='));
    const int id = layout.left(equals).toInt(&valid);
    QFile file(layout.mid(equals + 1));
    // The order matters: without "=" the index is -1 and the whole text was taken as both id and
    // path, so that case is turned down before a file is opened. An id that is no number also
    // stops the test before the open.
    if (equals < 0 || !valid || !file.open(QIODevice::ReadOnly)) {
      err() << "Invalid --badge-layout: " << layout << Qt::endl;
      return 2;
    }
    // insert replaces an earlier entry, so when the same id is given twice the last file wins.
    listsConfig.badgeLayoutTexts.insert(id, QString::fromUtf8(file.readAll()));
  }
  listsConfig.readerStream = !parser.isSet(pollingOption);
  // Checked even when the stream is on, because the console's "profile polling" can switch the
  // reader to polling later, and this interval then applies.
  listsConfig.dataUpdateFreq = parser.value(pollMinutesOption).toInt(&valid);
  if (!valid || listsConfig.dataUpdateFreq < 1) {
    err() << "Invalid --poll-minutes: " << parser.value(pollMinutesOption) << Qt::endl;
    return 2;
  }

  bool ok = false;
  const uint port = parser.value(portOption).toUInt(&ok);
  // toUInt already fails on a negative number. The upper bound guards the later cast to quint16,
  // where 65536 would silently become 0.
  if (!ok || port > 65535) {
    err() << "Invalid --port: " << parser.value(portOption) << Qt::endl;
    return 2;
  }
  // Only the number's form is checked, not its sign: -5000 is accepted and handed on as a negative
  // offset.
  const qint64 offsetMs = parser.value(offsetOption).toLongLong(&ok);
  if (!ok) {
    err() << "Invalid --clock-offset-ms: " << parser.value(offsetOption) << Qt::endl;
    return 2;
  }

  keltrin::sim::SimServer::Options options;
  options.port = static_cast<quint16>(port);
  options.deviceCredential = parser.value(credentialOption);
  // A deployment secret: only ever from the environment, never a default in the code.
  options.digestPrefix = qEnvironmentVariable("KELTRIN_SIM_DIGEST_PREFIX");
  // An empty prefix switches digest checking off everywhere at once: in the request log, reader
  // setup, the lists and the reader stream. They all take this one flag, so they cannot disagree.
  const bool checkDigests = !options.digestPrefix.isEmpty();
  // The deployment's setup key, also only from the environment: with it the simulator prints a
  // setup code, which carries a device credential the server then expects.
  const QString setupKey = qEnvironmentVariable("KELTRIN_SIM_SETUP_KEY");
  // A setup code has to carry some credential, so a fixed one stands in when --credential is
  // absent; a given --credential wins. This has to happen before the options are used below, so
  // that the server, reader setup and the printed code all name the same credential.
  if (!setupKey.isEmpty() && options.deviceCredential.isEmpty()) {
    options.deviceCredential = QStringLiteral("sim-setup-credential-1");
  }
  // Without --tls the optional stays empty, and the rest follows from that: the profile's
  // streamTls, the stream's own TLS setting and the ws or wss in the printed address. With it, one
  // certificate serves both the HTTP port and the stream.
  if (parser.isSet(tlsOption)) {
    options.tls = keltrin::sim::makeSelfSigned(QStringLiteral("Keltrin Simulator"),
                                               {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
  }

  keltrin::sim::SimServer server;
  server.setClockOffsetMs(offsetMs);
  // The log line is made of method and path, plus a verdict on the digest when checking is on and
  // the request carries the header under either of its two spellings. A request without that
  // header gets no verdict rather than a mismatch.
  QObject::connect(&server, &keltrin::sim::SimServer::requestReceived,
                   [&server, checkDigests](const keltrin::sim::SimRequest& request) {
                     QString line = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
                     if (checkDigests && (request.hasHeader("credential_2") || request.hasHeader("Credential-2"))) {
                       line += server.headerDigestValid(request) ? QStringLiteral("  [header digest ok]")
                                                                 : QStringLiteral("  [header digest MISMATCH]");
                     }
                     out() << line << Qt::endl;
                   });

  // The endpoints keep their state with the server's routes, so these objects only set them up.
  keltrin::sim::ActivitiesEndpoint activities(server);
  keltrin::sim::MediaUploadEndpoints media(server);
  keltrin::sim::LiveActivityEndpoint liveActivity(server);
  // The site's scripted badges: a refusal, then three answers the reader must not trust.
  {
    using Live = keltrin::sim::LiveActivityEndpoint;
    const auto& badges = keltrin::sim::ListsEndpoint::Site::kScriptedBadges;
    // The four calls follow the order of kScriptedBadges: 5009 is refused with id 9, 5010 gets
    // status code 4, 5011 malformed data and 5012 a body that is not JSON. Reordering that array
    // would change which badge gets which answer.
    liveActivity.setReplyForBadge(QString::fromLatin1(badges[0]),
                                  Live::decision(9, QStringLiteral("Not allowed at this door")));
    liveActivity.setReplyForBadge(QString::fromLatin1(badges[1]), Live::statusCode(4));
    liveActivity.setReplyForBadge(QString::fromLatin1(badges[2]), Live::malformedData());
    liveActivity.setReplyForBadge(QString::fromLatin1(badges[3]), Live::notJson());
  }
  keltrin::sim::ReaderSetupEndpoint readerSetup(server);
  readerSetup.setCheckDigests(checkDigests);
  // A refusal travels as a reply with status 200 and is recognisable only by its text, for example
  // "VALIDATION_ERROR: Enrolment refused". The option below and the console's refuse command both
  // build their reply here.
  const auto refusal = [](const QString& message) {
    return keltrin::sim::ReaderSetupEndpoint::text(200, ("VALIDATION_ERROR: " + message).toUtf8());
  };
  if (parser.isSet(refuseOption)) readerSetup.setReply(refusal(QStringLiteral("Enrolment refused")));
  // These fields are filled in this late because they depend on the digest prefix and on TLS. The
  // endpoint takes its configuration by value when constructed, so nothing set on listsConfig
  // afterwards would reach it.
  listsConfig.checkCredential = checkDigests;
  listsConfig.streamPort = static_cast<int>(parser.value(streamPortOption).toUInt());
  listsConfig.streamTls = options.tls.has_value();
  keltrin::sim::ListsEndpoint lists(server, listsConfig);
  // Reader id 1 is used throughout: here, in both approvals and in the setup code. With no
  // credential nothing is set as issued.
  if (!options.deviceCredential.isEmpty()) readerSetup.setIssued(options.deviceCredential, 1);
  // Managed devices register on the reader_setup path too, told apart from enrolment by badge
  // and password by the registration token in their query.
  keltrin::sim::MdmEndpoints::Config mdmConfig;
  mdmConfig.registerPath = QStringLiteral("/mdm/reader_setup");
  keltrin::sim::MdmEndpoints managedDevices(server, mdmConfig);
  // The handler belongs to managedDevices, so that object has to exist first; this is why the
  // forwarding is set here and not beside the rest of the reader setup.
  readerSetup.forwardRegistrations(managedDevices.registrationHandler());
  keltrin::sim::ManagedFilesEndpoint managedFiles(server);
  managedFiles.addFile(QStringLiteral("1"), QStringLiteral("welcome.txt"), QByteArrayLiteral("Welcome to Keltrin.\n"));
  if (parser.isSet(approveOption)) {
    keltrin::sim::MdmEndpoints::Approval approval;
    approval.decision = keltrin::sim::MdmEndpoints::Decision::approved;
    approval.credential = options.deviceCredential;
    approval.readerId = 1;
    managedDevices.setApproval(approval);
  }

  // Started after the endpoints above have installed their routes. Requests and console input are
  // handled once the event loop runs at the end of main.
  if (!server.start(options)) {
    err() << "Cannot listen on 127.0.0.1:" << port << Qt::endl;
    return 1;
  }

  // The reader stream announces the data set's versions; a person changes a table or queues a
  // command by typing on the simulator's console.
  const uint streamPort = parser.value(streamPortOption).toUInt(&ok);
  if (!ok || streamPort > 65535) {
    err() << "Invalid --stream-port: " << parser.value(streamPortOption) << Qt::endl;
    return 2;
  }
  keltrin::sim::ReaderChannelEndpoints channel(server);
  keltrin::sim::ReaderChannelEndpoints::Config streamConfig;
  streamConfig.tls = options.tls;
  streamConfig.checkCredential = checkDigests;
  // Condenses the versions of all tables into one SHA-1 value. The input is "table=version;" for
  // each table in the fixed order of tables(), so the value stays the same until some version
  // moves, as touch does. It captures lists by reference; lists is declared before channel and
  // therefore outlives it.
  streamConfig.versionsHash = [&lists] {
    QByteArray joined;
    for (const QString& table : lists.tables()) joined += (table + u'=' + lists.version(table) + u';').toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Sha1).toHex());
  };
  if (!channel.start(streamConfig, static_cast<quint16>(streamPort))) {
    err() << "Cannot listen for the reader stream on 127.0.0.1:" << streamPort << Qt::endl;
    return 1;
  }
  // Reports the length of a frame but not its text, in keeping with the rule that request contents
  // are not shown.
  QObject::connect(&channel, &keltrin::sim::ReaderChannelEndpoints::frameReceived, [](const QString& text) {
    out() << "reader stream: a frame of " << text.size() << " characters" << Qt::endl;
  });
  using Profile = keltrin::sim::ListsEndpoint::Profile;
  int commandId = 0;
  // Watches descriptor 0, standard input. It fires only from the event loop, so lines typed during
  // start-up wait in the descriptor until app.exec runs.
  QSocketNotifier console(0, QSocketNotifier::Read);
  // Keeps the bytes of an unfinished line between reads. They stay undecoded until the line is
  // whole, because a read can end in the middle of a multi-byte UTF-8 character.
  QByteArray typed;
  // Runs one typed line. Unknown words, and known ones whose argument fails the test in their
  // condition, fall through to the list of commands at the end.
  const auto runCommand = [&](const QString& line) {
    const QString word = line.section(u' ', 0, 0);
    // Takes everything after the first space, so an argument may hold spaces itself: "deny Not our
    // device" gives the word "deny" and the reason "Not our device".
    const QString argument = line.section(u' ', 1).trimmed();
    if (word == QLatin1String("touch") && lists.tables().contains(argument)) {
      // The version moves before the announcement, so that versionsHash already covers the new
      // one. The profile commands below keep the same order.
      lists.touch(argument);
      channel.announce();
      out() << "touched " << argument << "; announced to " << channel.openCount() << " reader(s)" << Qt::endl;
    } else if (word == QLatin1String("command") && !argument.isEmpty()) {
      // The counter is raised before use, so the first command gets id 1, and the id printed below
      // is the one that was queued.
      channel.queueCommand({{QStringLiteral("mdm_command"), true}, {QStringLiteral("command"), argument},
                            {QStringLiteral("id"), ++commandId}});
      out() << "queued command " << argument << " (id " << commandId << ")" << Qt::endl;
    } else if (word == QLatin1String("profile") && (argument == QLatin1String("stream") ||
                                                     argument == QLatin1String("polling"))) {
      const bool stream = argument == QLatin1String("stream");
      lists.setReaderStream(stream);
      channel.announce();
      out() << "the profile now " << (stream ? "uses the reader stream" : "polls") << "; announced to "
            << channel.openCount() << " reader(s)" << Qt::endl;
    } else if (word == QLatin1String("profile") && lists.config().profile != Profile::none &&
               profileNamed(argument).value_or(Profile::none) != Profile::none) {
      lists.setProfile(*profileNamed(argument));
      channel.announce();
      out() << "the reader's profile is now " << argument << "; announced to " << channel.openCount() << " reader(s)"
            << Qt::endl;
    } else if (word == QLatin1String("approve") || word == QLatin1String("deny") || word == QLatin1String("notice")) {
      // The administrator's decision on the last device that registered (or the GUID given), on
      // its approval socket and for its polls; a notice is shown by the waiting reader.
      const QString guid = word == QLatin1String("approve") && !argument.isEmpty()
                               ? argument
                               : managedDevices.registeredGuids().value(managedDevices.registeredGuids().size() - 1);
      if (word == QLatin1String("notice")) {
        // A notice only sends text to the waiting readers; the stored decision that polls are
        // answered from does not change.
        channel.sendApprovalText(argument.isEmpty() ? QStringLiteral("Pending review") : argument);
      } else if (word == QLatin1String("approve")) {
        keltrin::sim::MdmEndpoints::Approval approval;
        approval.decision = keltrin::sim::MdmEndpoints::Decision::approved;
        approval.credential = options.deviceCredential.isEmpty() ? QStringLiteral("approved-credential-1")
                                                                 : options.deviceCredential;
        approval.readerId = 1;
        // The stored approval, the server's credential and the one issued by reader setup are all
        // changed before the message goes out. A reader that acts on the message at once then
        // finds polls, digest checks and enrolment in agreement.
        managedDevices.setApproval(approval);
        server.setDeviceCredential(approval.credential);
        // The approved reader enrols with that credential next; it keeps it.
        readerSetup.setIssued(approval.credential, approval.readerId);
        channel.sendApprovalText(
            keltrin::sim::ReaderChannelEndpoints::approvalText(QStringLiteral("json"), guid, approval.credential, 1));
      } else {
        keltrin::sim::MdmEndpoints::Approval denial;
        denial.decision = keltrin::sim::MdmEndpoints::Decision::rejected;
        denial.denialReason = argument;
        // Replaces the decision for later polls, then tells the readers already waiting. The
        // server's credential is left as it is. Without an argument the reason is empty.
        managedDevices.setApproval(denial);
        channel.sendApprovalText(keltrin::sim::ReaderChannelEndpoints::denialText(QStringLiteral("json"), guid, argument));
      }
      out() << word << " sent to " << channel.approvalOpenCount() << " waiting reader(s)" << Qt::endl;
    } else if (word == QLatin1String("refuse")) {
      readerSetup.setReply(refusal(argument.isEmpty() ? QStringLiteral("Enrolment refused") : argument));
      out() << "enrolments on /reader_setup are refused from now on" << Qt::endl;
    } else if (word == QLatin1String("accept")) {
      readerSetup.useDefaultReply();
      out() << "enrolments on /reader_setup are accepted again" << Qt::endl;
    } else if (word == QLatin1String("media-fail")) {
      // "media-fail <single|init|chunk|complete> <401|404|413|429|500|503|hang|lost-reply|html|empty|invalid-session[-422|-503]> [times]"
      using Media = keltrin::sim::MediaUploadEndpoints;
      // For "media-fail chunk 503 2" this reads the kind "chunk", the failure "503" and the count
      // 2. A missing or non-numeric count leaves counted false and means one failure. If either
      // name is unknown nothing is armed and the usage is printed.
      const auto kind = Media::kindFromName(argument.section(u' ', 0, 0));
      const auto failure = Media::failureFromName(argument.section(u' ', 1, 1));
      bool counted = false;
      const int times = argument.section(u' ', 2, 2).toInt(&counted);
      if (kind && failure) {
        media.failNext(*kind, *failure, counted ? times : 1);
        out() << "the next media " << argument.section(u' ', 0, 0) << " request(s) fail with "
              << argument.section(u' ', 1, 1) << Qt::endl;
      } else {
        out() << "media-fail single|init|chunk|complete 401|404|413|429|500|503|hang|lost-reply|html|empty|invalid-session"
                 "|invalid-session-422|invalid-session-503 [times]"
              << Qt::endl;
      }
    } else if (word == QLatin1String("drop")) {
      channel.dropAll();
      out() << "dropped every reader stream" << Qt::endl;
    } else if (!line.isEmpty()) {
      out() << "commands: touch <table> (" << lists.tables().join(QStringLiteral(", "))
            << "), command <name>, profile stream|polling|entry|questionnaire|live|badge|login|deferred, drop, "
               "approve [guid], deny [reason], notice [text], refuse [message], accept, "
               "media-fail <request> <failure> [times]"
            << Qt::endl;
    }
  };
  // Every whole line that arrived, several at once when pasted. At the end of the input (a
  // simulator started in the background without a terminal) the console stops listening rather
  // than waking the loop for ever.
  QObject::connect(&console, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    // Reads the descriptor directly. A buffering stream could take in several lines at once and
    // keep some, and the notifier would not fire again for bytes that have already left the
    // descriptor. Input beyond 4096 bytes wakes it again.
    const ssize_t count = ::read(0, buffer, sizeof buffer);
    // Covers a read error as well as the end of input. A last line without a newline is not run.
    if (count <= 0) {
      console.setEnabled(false);
      return;
    }
    typed.append(buffer, count);
    // Runs the whole lines and keeps the rest: from "drop", newline, "acc" it runs drop and leaves
    // "acc" for the next read. The newline is removed with its line, and trimming also drops a
    // carriage return before it.
    for (qsizetype end = typed.indexOf('\n'); end >= 0; end = typed.indexOf('\n')) {
      runCommand(QString::fromUtf8(typed.left(end)).trimmed());
      typed.remove(0, end + 1);
    }
  });

  out() << "Listening on " << server.baseUrl() << Qt::endl;
  if (options.tls) {
    out() << "Certificate SHA-1 fingerprint: " << colonHex(options.tls->certificate.digest(QCryptographicHash::Sha1))
          << Qt::endl;
  }
  out() << "Endpoints: /utc_time, /activities/, /live_activity/, /reader_setup, /mdm/reader_setup (managed-device "
           "registration), /managed-devices/approval_status, /managed-devices/commands, /managed-devices/command_ack, "
           "/all_lists"
        << Qt::endl;
  out() << "Managed devices also register on /reader_setup (with their token), wait on /reader_stream in "
           "registration mode, and fetch files from /managed-devices/file (id 1: welcome.txt)"
        << Qt::endl;
  out() << "Reader stream on " << (options.tls ? "wss" : "ws") << "://127.0.0.1:" << channel.port()
        << "/reader_stream; type touch <table>, command <name>, "
           "profile stream|polling|entry|questionnaire|live|badge|login|deferred or drop"
        << Qt::endl;
  // Stays empty without TLS. The setup text receives it either way, while the provisioning text
  // leaves the certificate entry out.
  QString fingerprint;
  if (options.tls) fingerprint = colonHex(options.tls->certificate.digest(QCryptographicHash::Sha1));
  // Reader setup by code: a setup code, and a provisioning text for the approval flow.
  if (!setupKey.isEmpty()) {
    const QString code = keltrin::sim::makeSetupCode(
        keltrin::sim::setupText(server.baseUrl(), fingerprint, QStringLiteral("Simulator reader"),
                                options.deviceCredential, 1),
        setupKey);
    // An empty code signals a key that could not be used. That is only reported, and the simulator
    // goes on serving without a setup code.
    if (code.isEmpty()) {
      err() << "KELTRIN_SIM_SETUP_KEY is not hexadecimal: no setup code" << Qt::endl;
    } else {
      out() << "Setup code (scan it as a barcode on the setup screen): " << code << Qt::endl;
    }
  } else {
    out() << "KELTRIN_SIM_SETUP_KEY is not set: no setup code is printed." << Qt::endl;
  }
  QJsonObject provisioningExtras{{QStringLiteral("server_url"), server.baseUrl()},
                                 {QStringLiteral("registration_token"), QStringLiteral("sim-registration-token")}};
  if (!fingerprint.isEmpty()) provisioningExtras.insert(QStringLiteral("server_certificate"), fingerprint);
  // The server's own values sit inside Android's admin extras bundle, the part of a provisioning
  // code meant for the device's admin app. The compact form keeps the JSON on one line, so it can
  // be copied whole.
  const QJsonObject provisioning{
      {QStringLiteral("android.app.extra.PROVISIONING_ADMIN_EXTRAS_BUNDLE"), provisioningExtras}};
  out() << "Provisioning code (for the reader's PENDING_MDM_QR_JSON, or scanned as a barcode): "
        << QString::fromUtf8(QJsonDocument(provisioning).toJson(QJsonDocument::Compact)) << Qt::endl;
  if (!checkDigests) out() << "KELTRIN_SIM_DIGEST_PREFIX is not set: credential digests are not checked." << Qt::endl;
  if (offsetMs != 0) out() << "Clock offset: " << offsetMs << " ms" << Qt::endl;

  // The callbacks above hold references to main's local variables, which stay alive because main
  // does not return while the loop runs.
  return app.exec();
}
