/*
 * Drives certificate pinning from plain text and key checks up to complete flows against a
 * simulated TLS server. A recorder stands in for the operator's dialog, the toasts and the web
 * socket hooks and listens to the status stream; a test sets the answer first, acts, then compares
 * what was recorded with the flags and pins left in the preferences. Pinning state, hooks and
 * services are reached through static calls and singletons, so each step of a test builds on the
 * state the previous one left. Some effects arrive through the event loop, which is why tests
 * settle or spin before reading stores and counters.
 */
#include "ktr_server_sync/server/cert_pinning.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include <qcoro/qcorotimer.h>

#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/tests/server_test_support.h"
#include "tools/testing/log_capture.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace ktr {
namespace {

using keltrin::sim::SimServer;
using keltrin::sim::TlsIdentity;
using testing::closedPort;
using testing::run;
using testing::spinFor;
using testing::spinUntil;

// The simulator's host exactly as the preference keys spell it. It equals the address that
// selfSigned puts into the certificate.
const QString kLocal = QStringLiteral("127.0.0.1");

// Lets background steps and posted notifications run.
void settle() { spinFor(50); }

// Each call makes a new identity. The swap tests call it twice with the same names and rely on the
// two fingerprints being different.
TlsIdentity selfSigned() {
  return keltrin::sim::makeSelfSigned(QStringLiteral("Door Server"), {QStringLiteral("127.0.0.1")});
}

// Computed with Qt rather than with cert_utils, so expected values do not depend on the code under
// test. The result is 40 lower-case hex digits, the form in which a normalised pin is stored.
QString fingerprintOf(const TlsIdentity& identity) {
  return QString::fromLatin1(QCryptographicHash::hash(identity.certificate.toDer(), QCryptographicHash::Sha1).toHex());
}

// "SHA1/AB:CD:..." as some tools print a fingerprint.
QString decorated(const QString& fingerprint) {
  QStringList pairs;
  // Steps two digits at a time, so "a9993e" becomes the pairs A9, 99 and 3E, and a full
  // fingerprint gives 20 of them. An empty input adds no pair and leaves just the marker.
  for (int i = 0; i < fingerprint.size(); i += 2) pairs << fingerprint.mid(i, 2).toUpper();
  return QStringLiteral("SHA1/") + pairs.join(QLatin1Char(':'));
}

// What the operator and the reader stream were asked to do.
struct Recorder {
  // Read after the delay has passed, so the value that counts is the one set when the dialog
  // closes, not when it opens.
  bool answer = true;
  // Zero answers without suspending. A positive value keeps the dialog open that long, which lets
  // a test make a second request meanwhile.
  int dialogDelayMs = 0;
  // The failure is thrown after the texts were recorded, so a failed dialog still counts in shown.
  bool dialogFails = false;
  QList<CertConfirmationTexts> shown;
  QStringList toasts;
  // These counters are raised by the hooks installed in SetUp. The first three hooks return tasks
  // and go through countCall; the clear hook is a plain function and increments directly.
  int streamStops = 0;
  int streamResets = 0;
  int streamMismatches = 0;
  int streamClears = 0;
  // Statuses in order of arrival since the subscription in SetUp. A test that cares about later
  // ones clears the list first.
  QList<ServerStatus> published;
};

// Both parameters are taken by value, so the coroutine frame owns them across the wait. References
// could dangle once the calling lambda has returned its task.
QCoro::Task<bool> answerDialog(std::shared_ptr<Recorder> recorder, CertConfirmationTexts texts) {
  recorder->shown << texts;
  if (recorder->dialogDelayMs > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(recorder->dialogDelayMs));
  if (recorder->dialogFails) throw std::runtime_error("the dialog could not be shown");
  co_return recorder->answer;
}

// A coroutine that waits for nothing, because the hooks must return a task. QCoro tasks start at
// once, so the counter rises on the call itself, even if the caller does not await the result. The
// member pointer selects which counter.
QCoro::Task<void> countCall(std::shared_ptr<Recorder> recorder, int Recorder::*counter) {
  ++((*recorder).*counter);
  co_return;
}

class CertPinningTest : public testing::ServerLinkTest {
 protected:
  // The base fixture is set up first; the callbacks below are installed after it and are therefore
  // the ones in force when the test body starts.
  void SetUp() override {
    ServerLinkTest::SetUp();
    // The lambdas capture this shared pointer instead of the fixture. They are handed to static
    // and singleton holders, and a late call must still find a living recorder.
    auto recorder = recorder_;
    CertPinningHelper::setUi({[recorder](CertConfirmationTexts texts) { return answerDialog(recorder, texts); },
                              [recorder](QString key) { recorder->toasts << key; }});
    auto& hooks = WebSocketHooks::instance();
    hooks.stopWebSocket = [recorder] { return countCall(recorder, &Recorder::streamStops); };
    hooks.resetWebSocket = [recorder] { return countCall(recorder, &Recorder::streamResets); };
    hooks.handleCertificateMismatch = [recorder] { return countCall(recorder, &Recorder::streamMismatches); };
    hooks.clearCertificateMismatch = [recorder] { ++recorder->streamClears; };
    // Held in a member so that listening lasts as long as the fixture. A local subscription would
    // end with SetUp.
    subscription_ = ServerStatusStream::instance().serverStatusStream().listen(
        [recorder](const ServerStatus& status) { recorder->published << status; });
  }

  // Uses the production key builder, so reads follow its layout. KeysAndBaseUrl checks that layout
  // against literal strings.
  QString stored(const QString& host, int port, const QString& suffix) {
    return prefs().getString(cert_utils::certStateKey(host, port, suffix));
  }
  // Asks whether a key exists, not what it holds: a flag stored as "0" counts too. A false result
  // therefore shows that none of the three entries was written for the pair.
  bool storedAny(const QString& host, int port) {
    for (const char* suffix : {"pinned_sha1", "pending", "suppressed"}) {
      if (prefs().contains(cert_utils::certStateKey(host, port, QString::fromLatin1(suffix)))) return true;
    }
    return false;
  }

  // The status of utc_time through the factory, as every request of the reader goes.
  int utcTimeStatus() { return run(ServerChecker::instance().getServerResponse(2000)).statusCode; }

  // The status service running with its results going to the stream, as the application runs it.
  void runStatusService() {
    // Status changes are forwarded to the stream and so end up in the recorder's published list.
    // The other callbacks do nothing but are still filled in, so the service has something to
    // call.
    ServerStatusService::Callbacks callbacks;
    callbacks.onServerStatusChanged = [](ServerStatus status) { ServerStatusStream::instance().setServerStatus(status); };
    callbacks.onServerTimeDifference = [](qint64) {};
    callbacks.onWipeData = [] {};
    callbacks.onRequireCredentialReAuth = [] {};
    ServerStatusService::instance().run(callbacks);
    // A failed assertion here leaves this helper only; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(ServerStatusService::instance().isRunning());
  }

  // The caller owns the simulator and has to keep the pointer for as long as requests are made. It
  // is pointed at before it is returned, so utcTimeStatus reaches it without further set-up.
  std::unique_ptr<SimServer> startTls(const TlsIdentity& identity) {
    auto server = startSimulator(identity);
    pointAt(*server);
    return server;
  }

  // Created with the fixture, before SetUp copies the pointer into the callbacks. Tests and
  // callbacks share this one object, so changing answer or dialogDelayMs affects the next dialog.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  vane::EventStream<ServerStatus>::Subscription subscription_;
  // Collects from construction on, so lines logged during SetUp are included. Tests look for
  // complete lines, which makes the exact wording of the log messages part of what is checked.
  keltrin::testing::LogCapture log_{QStringLiteral("keltrin.server")};
};

// --- fingerprints, keys and addresses --------------------------------------------------------

TEST(CertUtilsTest, Sha1HexIsFortyLowerCaseDigitsOfTheDerBytes) {
  // The SHA-1 of "abc" is a well-known test value, so it checks digest and notation without a
  // certificate. The second check ties the same function to the digest Qt gives for a certificate.
  EXPECT_EQ(cert_utils::sha1Hex("abc"), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
  const TlsIdentity identity = selfSigned();
  EXPECT_EQ(cert_utils::sha1Hex(identity.certificate.toDer()),
            QString::fromLatin1(identity.certificate.digest(QCryptographicHash::Sha1).toHex()));
}

TEST(CertUtilsTest, NormalizeSha1) {
  const QString plain = QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d");
  const struct {
    // Optional on both sides, because no value and an empty value must stay distinct: nothing maps
    // to nothing, and an empty string to an empty string.
    std::optional<QString> input;
    std::optional<QString> expected;
  } cases[] = {
      {decorated(plain), plain},
      {QStringLiteral("  sha1/A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D\t"), plain},
      {plain.toUpper(), plain},
      {plain, plain},
      // Only a leading marker goes.
      {QStringLiteral("ab:sha1/cd"), QStringLiteral("absha1/cd")},
      {QString(), QString()},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.value_or(QStringLiteral("<nothing>")).toStdString());
    // In the row "ab:sha1/cd" the colon goes but the marker stays, because it is not at the start,
    // giving "absha1/cd". Spaces, a trailing tab and upper case vanish in the rows above it.
    EXPECT_EQ(cert_utils::normalizeSha1(c.input), c.expected);
  }
}

TEST(CertUtilsTest, KeysAndBaseUrl) {
  // The expected keys are written out in full. Pins already stored on a device are found by these
  // exact strings, so a change of layout would lose them.
  EXPECT_EQ(cert_utils::certStateKey(QStringLiteral("door.example"), 8443, QStringLiteral("pinned_sha1")),
            QStringLiteral("CERT_STATE:door.example:8443:pinned_sha1"));
  EXPECT_EQ(cert_utils::certPendingKey(QStringLiteral("10.0.0.5"), 443), QStringLiteral("CERT_STATE:10.0.0.5:443:pending"));
  EXPECT_EQ(CertPinningHelper::buildBaseUrl(QStringLiteral("10.0.0.5"), 8443), QStringLiteral("https://10.0.0.5:8443"));
  // An IPv6 address keeps its port apart.
  EXPECT_EQ(CertPinningHelper::buildBaseUrl(QStringLiteral("fd00::5"), 8443), QStringLiteral("https://[fd00::5]:8443"));
}

TEST_F(CertPinningTest, ABaseUrlWithoutPortMeansTheSchemesPort) {
  const QString host = QStringLiteral("door.example");
  // The three entries differ by port so that the answers reveal which port a URL was resolved to:
  // pending means 443 and suppressed means 80. The "0" under 8443 shows that a stored flag is
  // judged by its value, not by its presence.
  run(prefs().setString(cert_utils::certPendingKey(host, 443), QStringLiteral("1")));
  run(prefs().setString(cert_utils::certStateKey(host, 80, QStringLiteral("suppressed")), QStringLiteral("1")));
  run(prefs().setString(cert_utils::certPendingKey(host, 8443), QStringLiteral("0")));

  const struct {
    QString url;
    bool pending;
    bool suppressed;
  } cases[] = {
      {QStringLiteral("https://door.example"), true, false},
      {QStringLiteral("HTTPS://Door.Example/some/path"), true, false},
      {QStringLiteral("http://door.example"), false, true},
      {QStringLiteral("https://door.example:443"), true, false},
      {QStringLiteral("https://door.example:8443"), false, false},
      {QStringLiteral("https://door.example:80"), false, true},
      {QString(), false, false},
      {QStringLiteral("door.example"), false, false},  // a path, not a host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    EXPECT_EQ(CertPinningHelper::hasPendingForBaseUrlSync(c.url), c.pending);
    EXPECT_EQ(run(CertPinningHelper::isSuppressedForBaseUrl(c.url)), c.suppressed);
  }
}

TEST_F(CertPinningTest, AnUnparsableBaseUrlIsReportedAndMeansNothing) {
  // The space in the host makes the URL invalid. The pin passed below is 40 valid hex digits, so
  // its refusal comes from the URL and not from the fingerprint.
  EXPECT_FALSE(CertPinningHelper::hasPendingForBaseUrlSync(QStringLiteral("https://door example:443")));
  EXPECT_FALSE(run(CertPinningHelper::pin(QStringLiteral("https://door example:443"), QString(40, QLatin1Char('a')))));
  const auto reports = ErrorReportingService::instance().recentReports();
  // Stops the test if nothing was reported, because last() must not be called on an empty list.
  ASSERT_FALSE(reports.isEmpty());
  EXPECT_EQ(reports.last().context, QStringLiteral("cert_pinning"));
  EXPECT_EQ(reports.last().message, QStringLiteral("Failed to parse host/port from base URL"));
  EXPECT_EQ(reports.last().severity, ErrorSeverity::warning);
}

// --- legacy keys ------------------------------------------------------------------------------

TEST_F(CertPinningTest, ALegacyPinIsReadCopiedToTheNewKeyAndUsed) {
  const TlsIdentity identity = selfSigned();
  auto server = startTls(identity);
  const int port = server->port();
  const QString legacyKey = QStringLiteral("PIN_SHA1:127.0.0.1:") + QString::number(port);
  // Stored in the decorated notation, as an old entry may hold it. Reading has to normalise it
  // before it can be compared with the presented certificate.
  run(prefs().setString(legacyKey, decorated(fingerprintOf(identity))));

  const auto probed = run(CertPinningHelper::probe(server->baseUrl()));

  ASSERT_TRUE(probed.has_value());
  EXPECT_TRUE(probed->matchesPinned);
  EXPECT_EQ(probed->pinnedSha1, fingerprintOf(identity));
  // The copy keeps the old notation, while the probe result above is already normalised. Migration
  // moves the text unchanged, and the legacy entry stays in place.
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pinned_sha1")), decorated(fingerprintOf(identity)));
  EXPECT_TRUE(prefs().contains(legacyKey));
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("[CertPin] Migrated legacy key ") + legacyKey +
                                  QStringLiteral(" for 127.0.0.1:") + QString::number(port)));
  // The migrated pin lets requests through.
  CertPinningHelper::applyOverrideForBaseUrl(server->baseUrl());
  // Shows that the pin works for real requests too, although it is still stored with marker and
  // colons.
  EXPECT_EQ(utcTimeStatus(), 200);
}

TEST_F(CertPinningTest, LegacyFlagsAreMigratedUnlessTheNewKeyHasAValue) {
  const QString url = QStringLiteral("https://door.example");
  const struct {
    const char* legacyKey;
    const char* newSuffix;
    std::optional<QString> newValue;
    // Without a new value the legacy "1" is taken over and reads as true. With "0" under the new
    // key the legacy "1" is ignored, and the flag reads as false.
    bool expected;
  } cases[] = {
      {"CERT_PENDING:door.example:443", "pending", std::nullopt, true},
      {"CERT_SUPPRESS:door.example:443", "suppressed", std::nullopt, true},
      {"CERT_PENDING:door.example:443", "pending", QStringLiteral("0"), false},
      {"CERT_SUPPRESS:door.example:443", "suppressed", QStringLiteral("0"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legacyKey);
    const QString newKey = cert_utils::certStateKey(QStringLiteral("door.example"), 443, QString::fromLatin1(c.newSuffix));
    // Rows one and three share a key, as do rows two and four. Removing it first keeps a row from
    // seeing what an earlier one left, so their order does not matter.
    run(prefs().remove(newKey));
    run(prefs().setString(QString::fromLatin1(c.legacyKey), QStringLiteral("1")));
    if (c.newValue) run(prefs().setString(newKey, *c.newValue));

    // The QByteArray makes this a comparison of characters; two plain char pointers would be
    // compared by address. The pending flag is read synchronously, the suppressed flag through a
    // task.
    const bool read = QByteArray(c.newSuffix) == "pending" ? CertPinningHelper::hasPendingForBaseUrlSync(url)
                                                            : run(CertPinningHelper::isSuppressedForBaseUrl(url));
    // The synchronous reader returns without a task to wait for, so the copy to the new key gets
    // time to finish before it is checked.
    settle();
    EXPECT_EQ(read, c.expected);
    EXPECT_EQ(prefs().getString(newKey), c.newValue.value_or(QStringLiteral("1")));
  }
}

// --- the confirmation -------------------------------------------------------------------------

TEST(CertConfirmationTextsTest, FirstUseAndChangedCertificate) {
  CertConfirmationRequest request;
  request.authority = QStringLiteral("10.0.0.5:8443");
  request.presentedSha1 = QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d");
  request.issuerDn = QStringLiteral("/CN=Door CA/O=Site");
  request.subjectDn = QStringLiteral("  cn=door.example ");

  // The second argument says whether a pin already exists. The issuer "/CN=Door CA/O=Site" loses
  // just its "/CN=", and the subject is trimmed before its lower-case "cn=" goes.
  const CertConfirmationTexts first = CertPinningHelper::confirmationTexts(request, false);
  EXPECT_EQ(first.title, QStringLiteral("Trust server certificate"));
  EXPECT_EQ(first.body, QStringLiteral("Thumbprint: A9993E364706816ABA3E25717850C26C9CD0D89D\n\n"
                                       "Issuer: Door CA/O=Site\nSubject: door.example\n\n"
                                       "Do you trust this certificate?"));
  EXPECT_EQ(first.cancelLabel, QStringLiteral("Cancel"));
  EXPECT_EQ(first.acceptLabel, QStringLiteral("Trust & Save"));

  const CertConfirmationTexts changed = CertPinningHelper::confirmationTexts(request, true);
  EXPECT_EQ(changed.title, QStringLiteral("Server certificate changed"));
  // A changed certificate alters the title and the accept label; the body and the cancel label
  // stay the same.
  EXPECT_EQ(changed.body, first.body);
  EXPECT_EQ(changed.cancelLabel, QStringLiteral("Cancel"));
  EXPECT_EQ(changed.acceptLabel, QStringLiteral("Trust & Update"));
}

TEST(CertConfirmationTextsTest, OnlyTheFirstCommonNamePrefixGoesAndAnEmptyThumbprintIsLeftOut) {
  const struct {
    QString dn;
    QString shown;
  } cases[] = {
      {QStringLiteral("CN=Door CA"), QStringLiteral("Door CA")},
      {QStringLiteral("/cN=Door CA,CN=Other"), QStringLiteral("Door CA,CN=Other")},
      {QStringLiteral("O=Site, CN=Door CA"), QStringLiteral("O=Site, CN=Door CA")},
      {QStringLiteral("//CN=x"), QStringLiteral("/CN=x")},
      {QStringLiteral("   "), QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dn.toStdString());
    CertConfirmationRequest request;
    // No fingerprint is set, so the expected body begins with the issuer and has no thumbprint
    // line or blank line before it.
    request.authority = QStringLiteral("10.0.0.5:8443");
    request.issuerDn = c.dn;
    request.subjectDn = c.dn;
    // "/cN=Door CA,CN=Other" keeps its second name, and "O=Site, CN=Door CA" is unchanged because
    // the prefix is not at the start. "//CN=x" loses one slash and nothing more.
    EXPECT_EQ(CertPinningHelper::confirmationTexts(request, false).body,
              QStringLiteral("Issuer: ") + c.shown + QStringLiteral("\nSubject: ") + c.shown +
                  QStringLiteral("\n\nDo you trust this certificate?"));
  }
}

TEST_F(CertPinningTest, AnAuthorityWithoutANumericPortMeans443) {
  const QString fingerprint = QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d");
  for (const QString& authority : {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.6:https")}) {
    SCOPED_TRACE(authority.toStdString());
    CertConfirmationRequest request{authority, fingerprint, {}, {}};
    EXPECT_TRUE(run(CertPinningHelper::confirmAndPinFromAlert(request)));
    EXPECT_EQ(stored(authority.section(QLatin1Char(':'), 0, 0), 443, QStringLiteral("pinned_sha1")), fingerprint);
  }
  EXPECT_FALSE(run(CertPinningHelper::confirmAndPinFromAlert({QString(), fingerprint, {}, {}})));
  // The two authorities in the loop gave one dialog each. The empty one is turned down before
  // anyone is asked, so the count stays at two.
  EXPECT_EQ(recorder_->shown.size(), 2);
}

TEST_F(CertPinningTest, AConfirmedPinReachesTheWebSocketAndServerPortsWhateverTheHostsCase) {
  // Sets up three different ports: 8443 for the server, 9443 for the web socket, and 7443 that
  // occurs only in the alert. The pin has to reach them all although the alert spells the host in
  // another case.
  run(details().setServerData(QStringLiteral("1.0.0"), QStringLiteral("guid-test"), QStringLiteral("door.example"), 8443,
                              QStringLiteral("https"), true));
  run(details().setWebSocketData(true, 9443));
  const QString fingerprint = QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d");

  // The fingerprint as an operator might paste it.
  ASSERT_TRUE(run(CertPinningHelper::confirmAndPinFromAlert({QStringLiteral("Door.Example:7443"), decorated(fingerprint),
                                                             QStringLiteral("CN=Door CA"), QStringLiteral("CN=door")})));
  settle();

  for (const int port : {7443, 8443, 9443}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(stored(QStringLiteral("door.example"), port, QStringLiteral("pinned_sha1")), fingerprint);
    // Confirming writes "0" to both flags instead of leaving them absent, and does so for the
    // synced ports as well.
    EXPECT_EQ(stored(QStringLiteral("door.example"), port, QStringLiteral("pending")), QStringLiteral("0"));
    EXPECT_EQ(stored(QStringLiteral("door.example"), port, QStringLiteral("suppressed")), QStringLiteral("0"));
  }
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("[CertPin] Synced pin to door.example:9443")));
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("[CertPin] Synced pin to door.example:8443")));
  // One reset for the whole confirmation, not one for each port that received the pin.
  EXPECT_EQ(recorder_->streamResets, 1);

  // The pin is found again, so the next question is about a changed certificate.
  EXPECT_TRUE(run(CertPinningHelper::confirmAndPinFromAlert({QStringLiteral("DOOR.EXAMPLE:7443"), fingerprint, {}, {}})));
  ASSERT_EQ(recorder_->shown.size(), 2);
  EXPECT_EQ(recorder_->shown.at(1).title, QStringLiteral("Server certificate changed"));
}

TEST_F(CertPinningTest, OneConfirmationAtATime) {
  const CertConfirmationRequest request{QStringLiteral("10.0.0.5:8443"),
                                        QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"), {}, {}};
  recorder_->dialogDelayMs = 100;
  // The task runs up to the sleep inside the dialog before this line returns, so the confirmation
  // is already in progress when the second request is made. Without the delay it would have
  // finished by then.
  QCoro::Task<bool> first = CertPinningHelper::confirmAndPinFromAlert(request);
  // Turned down at once rather than queued: the dialog count below stays at one, and the first
  // request still gets its own answer.
  EXPECT_FALSE(run(CertPinningHelper::confirmAndPinFromAlert(request)));
  EXPECT_EQ(recorder_->shown.size(), 1);
  EXPECT_TRUE(run(std::move(first)));

  // A dialog that fails is no answer, and releases the guard too.
  recorder_->dialogDelayMs = 0;
  recorder_->dialogFails = true;
  EXPECT_FALSE(run(CertPinningHelper::confirmAndPinFromAlert({QStringLiteral("10.0.0.6:8443"), request.presentedSha1, {}, {}})));
  // Not even a flag is written when the dialog throws, so a failure is kept apart from a refusal,
  // which stores both pending and suppressed.
  EXPECT_FALSE(storedAny(QStringLiteral("10.0.0.6"), 8443));
  recorder_->dialogFails = false;
  EXPECT_TRUE(run(CertPinningHelper::confirmAndPinFromAlert({QStringLiteral("10.0.0.6:8443"), request.presentedSha1, {}, {}})));
  // One dialog from the first part, the one that failed and the one that succeeded. Had the
  // failure kept the guard, the last request would have returned false without a dialog.
  EXPECT_EQ(recorder_->shown.size(), 3);
}

// --- end to end against the simulator over TLS -----------------------------------------------

TEST_F(CertPinningTest, FirstContactWithASelfSignedServerAsksAndPinsEveryPort) {
  const TlsIdentity identity = selfSigned();
  auto server = startTls(identity);
  const int port = server->port();
  // Gives the host a second port, so the test can see the pin being copied beyond the one that was
  // probed.
  run(details().setWebSocketData(true, 9443));
  const QString fingerprint = fingerprintOf(identity);

  // 495 is the status a request yields when the certificate is refused; 200 means it went through.
  EXPECT_EQ(utcTimeStatus(), 495);

  const auto probed = run(CertPinningHelper::probe(server->baseUrl()));
  ASSERT_TRUE(probed.has_value());
  EXPECT_FALSE(probed->matchesPinned);
  EXPECT_FALSE(probed->caTrusted);
  EXPECT_EQ(probed->presentedSha1, fingerprint);
  EXPECT_TRUE(probed->pinnedSha1.isEmpty());
  settle();
  // With no pin to compare against, an unknown certificate is not a mismatch. Probing reports it
  // but writes no flag and asks nobody.
  EXPECT_FALSE(storedAny(kLocal, port));
  EXPECT_TRUE(recorder_->shown.isEmpty());

  // An automatic path that may not prompt gets no.
  EXPECT_FALSE(run(CertPinningHelper::ensurePinnedAndOverride(kLocal, port, true, false)));
  EXPECT_TRUE(recorder_->shown.isEmpty());

  EXPECT_TRUE(run(CertPinningHelper::ensurePinnedAndOverride(kLocal, port, true)));
  settle();
  ASSERT_EQ(recorder_->shown.size(), 1);
  EXPECT_EQ(recorder_->shown.at(0).title, QStringLiteral("Trust server certificate"));
  EXPECT_EQ(recorder_->shown.at(0).acceptLabel, QStringLiteral("Trust & Save"));
  // The dialog shows the fingerprint in upper case, while the stored pin compared below is in
  // lower case.
  EXPECT_TRUE(recorder_->shown.at(0).body.startsWith(QStringLiteral("Thumbprint: ") + fingerprint.toUpper() + QLatin1Char('\n')));
  for (const int pinnedPort : {port, 9443}) {
    SCOPED_TRACE(pinnedPort);
    EXPECT_EQ(stored(kLocal, pinnedPort, QStringLiteral("pinned_sha1")), fingerprint);
    EXPECT_EQ(stored(kLocal, pinnedPort, QStringLiteral("pending")), QStringLiteral("0"));
    EXPECT_EQ(stored(kLocal, pinnedPort, QStringLiteral("suppressed")), QStringLiteral("0"));
  }
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("[CertPin] Pinned SHA1 for https://127.0.0.1:") +
                                  QString::number(port) + QStringLiteral(" -> ") + fingerprint.toUpper()));
  EXPECT_EQ(utcTimeStatus(), 200);

  // Once pinned, nobody is asked again.
  EXPECT_TRUE(run(CertPinningHelper::ensurePinnedAndOverride(kLocal, port, true)));
  EXPECT_EQ(recorder_->shown.size(), 1);
}

TEST_F(CertPinningTest, APinGivenInAnotherNotationIsStoredNormalisedAndAccepted) {
  const TlsIdentity identity = selfSigned();
  auto server = startTls(identity);

  // Nothing remains of " : " once separators and spaces are removed. Such a pin is refused and
  // leaves no entry behind.
  EXPECT_FALSE(run(CertPinningHelper::pin(server->baseUrl(), QStringLiteral(" : "))));
  EXPECT_FALSE(storedAny(kLocal, server->port()));

  ASSERT_TRUE(run(CertPinningHelper::pin(server->baseUrl(), decorated(fingerprintOf(identity)))));
  EXPECT_EQ(stored(kLocal, server->port(), QStringLiteral("pinned_sha1")), fingerprintOf(identity));
  EXPECT_EQ(utcTimeStatus(), 200);
}

TEST_F(CertPinningTest, ARefusedCertificateIsReportedAsAMismatch) {
  const TlsIdentity original = selfSigned();
  auto server = startTls(original);
  const int port = server->port();
  runStatusService();
  ASSERT_TRUE(run(CertPinningHelper::pin(server->baseUrl(), fingerprintOf(original))));
  // Confirms that the pin is accepted before the swap, so the refusal that follows can be put down
  // to the new certificate alone.
  ASSERT_EQ(utcTimeStatus(), 200);

  const TlsIdentity swapped = selfSigned();
  // The running server changes its certificate, so host and port stay the same and the stored pin
  // still applies to the pair.
  server->setTlsIdentity(swapped);
  EXPECT_EQ(utcTimeStatus(), 495);

  EXPECT_TRUE(log_.lines.contains(QStringLiteral("PinnedHttp: rejecting cert for 127.0.0.1:") + QString::number(port) +
                                  QStringLiteral(" – expected ") + fingerprintOf(original) + QStringLiteral(", got ") +
                                  fingerprintOf(swapped)));
  EXPECT_EQ(PinnedHttp::lastMismatchHost(), kLocal);
  EXPECT_EQ(PinnedHttp::lastMismatchPort(), port);
  // The request returns its status before the mismatch has necessarily been announced, so the
  // effects are awaited with a spin instead of being read directly.
  EXPECT_TRUE(spinUntil([] { return ServerStatusService::instance().isCertificateMismatchActive(); }));
  EXPECT_TRUE(spinUntil([this] { return recorder_->streamMismatches == 1; }));
  EXPECT_FALSE(ServerStatusService::instance().isRunning());
  EXPECT_TRUE(recorder_->published.contains(ServerStatus::DISCONNECTED));

  // Only the pair that mismatched is forgotten by its own clear.
  PinnedHttp::clearLastMismatch(kLocal, port + 1);
  // Clearing the neighbouring port must not touch the record. After the matching clear, host and
  // port return to their idle values, an empty string and -1.
  EXPECT_EQ(PinnedHttp::lastMismatchPort(), port);
  PinnedHttp::clearLastMismatch(kLocal, port);
  EXPECT_EQ(PinnedHttp::lastMismatchHost(), QString());
  EXPECT_EQ(PinnedHttp::lastMismatchPort(), -1);
}

// Whether the reader was connected when the certificate changed.
class CertSwapTest : public CertPinningTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CertSwapTest, ASwappedSelfSignedCertificateBlocksUntilTheOperatorTrustsIt) {
  const bool wasConnected = GetParam();
  const TlsIdentity original = selfSigned();
  auto server = startTls(original);
  const int port = server->port();
  runStatusService();
  // The last status decides whether there is a web socket to stop: one stop is expected after
  // CONNECTED and none after DOWNLOADING.
  ServerStatusStream::instance().setServerStatus(wasConnected ? ServerStatus::CONNECTED : ServerStatus::DOWNLOADING);
  ASSERT_TRUE(run(CertPinningHelper::pin(server->baseUrl(), fingerprintOf(original))));
  settle();
  // Drops the statuses from the set-up. The DISCONNECTED found below can then only have been
  // published after the swap.
  recorder_->published.clear();

  const TlsIdentity swapped = selfSigned();
  server->setTlsIdentity(swapped);
  const auto probed = run(CertPinningHelper::probe(server->baseUrl()));
  settle();

  ASSERT_TRUE(probed.has_value());
  EXPECT_FALSE(probed->matchesPinned);
  EXPECT_EQ(probed->presentedSha1, fingerprintOf(swapped));
  EXPECT_EQ(probed->pinnedSha1, fingerprintOf(original));
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pending")), QStringLiteral("1"));
  EXPECT_TRUE(CertPinningHelper::hasPendingForBaseUrlSync(server->baseUrl()));
  EXPECT_EQ(PinnedHttp::blockedHost(), kLocal);
  EXPECT_EQ(PinnedHttp::blockedPort(), port);
  EXPECT_TRUE(ServerStatusService::instance().isCertificateMismatchActive());
  EXPECT_FALSE(ServerStatusService::instance().isRunning());
  // The stop depends on the earlier connection, but the mismatch is announced once in both
  // variants.
  EXPECT_EQ(recorder_->streamStops, wasConnected ? 1 : 0);
  EXPECT_EQ(recorder_->streamMismatches, 1);
  EXPECT_EQ(ServerStatusStream::instance().lastStatus(), ServerStatus::DISCONNECTED);
  EXPECT_TRUE(recorder_->published.contains(ServerStatus::DISCONNECTED));

  // While the host is pending even the pinned certificate is refused, and does not count as a match.
  server->setTlsIdentity(original);
  // Pending outranks the pin: the original certificate still equals the stored fingerprint and is
  // refused all the same, until the operator decides.
  EXPECT_EQ(utcTimeStatus(), 495);
  const auto pendingProbe = run(CertPinningHelper::probe(server->baseUrl()));
  ASSERT_TRUE(pendingProbe.has_value());
  EXPECT_FALSE(pendingProbe->matchesPinned);
  // The new certificate must be back in place before the operator is asked, because the one
  // presented at that moment is the one that gets pinned.
  server->setTlsIdentity(swapped);

  // Looking again at the pending host announces and stops nothing again.
  settle();
  EXPECT_EQ(recorder_->streamStops, wasConnected ? 1 : 0);
  EXPECT_EQ(recorder_->streamMismatches, 1);

  EXPECT_TRUE(run(CertPinningHelper::ensurePinnedAndOverride(kLocal, port, true)));
  settle();
  ASSERT_EQ(recorder_->shown.size(), 1);
  EXPECT_EQ(recorder_->shown.at(0).title, QStringLiteral("Server certificate changed"));
  EXPECT_EQ(recorder_->shown.at(0).acceptLabel, QStringLiteral("Trust & Update"));
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pinned_sha1")), fingerprintOf(swapped));
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pending")), QStringLiteral("0"));
  // A lower bound on purpose: the test needs the mismatch to be cleared but does not fix how often
  // the hook is called. The number of resets below is exact.
  EXPECT_GE(recorder_->streamClears, 1);
  EXPECT_EQ(recorder_->streamResets, 1);
  EXPECT_EQ(utcTimeStatus(), 200);

  // The pair is no longer blocked: a later change is announced again.
  server->setTlsIdentity(selfSigned());
  run(CertPinningHelper::probe(server->baseUrl()));
  settle();
  // The count goes from one to two, which shows that trusting the certificate lifted the block.
  // Had the pair stayed blocked, the new change would have been taken for the old one.
  EXPECT_EQ(recorder_->streamMismatches, 2);
}

// Bool runs the test for false and true, and the lambda turns the value into a readable suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P(LastStatus, CertSwapTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "WasConnected" : "WasNotConnected"; });

TEST_F(CertPinningTest, CancellingLeavesTheHostBlockedAndSuppressed) {
  const TlsIdentity identity = selfSigned();
  auto server = startTls(identity);
  const int port = server->port();
  recorder_->answer = false;

  EXPECT_FALSE(run(CertPinningHelper::ensurePinnedAndOverride(kLocal, port, true)));
  settle();
  EXPECT_EQ(recorder_->shown.size(), 1);
  // stored returns a plain string, so a missing key could look like an empty pin. Presence is
  // checked separately: declining writes an empty pin and does not just leave the key out.
  EXPECT_TRUE(prefs().contains(cert_utils::certStateKey(kLocal, port, QStringLiteral("pinned_sha1"))));
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pinned_sha1")), QString());
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pending")), QStringLiteral("1"));
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("suppressed")), QStringLiteral("1"));
  EXPECT_EQ(PinnedHttp::blockedHost(), kLocal);
  EXPECT_EQ(utcTimeStatus(), 495);

  // An automatic check does not ask again.
  EXPECT_FALSE(run(CertPinningHelper::ensurePinnedAndOverride(kLocal, port, true)));
  EXPECT_EQ(recorder_->shown.size(), 1);

  // The manual synchronisation asks again, and a yes clears it all.
  recorder_->answer = true;
  // The fourth argument allows the prompt and the fifth marks the request as manual, which gets
  // past the suppressed flag.
  EXPECT_TRUE(run(CertPinningHelper::ensurePinnedAndOverride(kLocal, port, true, true, true)));
  settle();
  EXPECT_EQ(recorder_->shown.size(), 2);
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pinned_sha1")), fingerprintOf(identity));
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pending")), QStringLiteral("0"));
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("suppressed")), QStringLiteral("0"));
  EXPECT_EQ(utcTimeStatus(), 200);
}

TEST_F(CertPinningTest, WithoutAScreenToAskNothingIsDeclined) {
  const TlsIdentity identity = selfSigned();
  auto server = startTls(identity);
  const int port = server->port();
  const QString pin = fingerprintOf(identity);
  run(prefs().setString(cert_utils::certStateKey(kLocal, port, QStringLiteral("pinned_sha1")), pin));
  // Empty callbacks remove the dialog, so a question can be neither shown nor answered.
  CertPinningHelper::setUi({});

  // Forty times "a" is a well-formed fingerprint that differs from the stored pin. The request
  // thus looks like a changed certificate, the case in which a refusal would cost an existing pin.
  const CertConfirmationRequest request{kLocal + QLatin1Char(':') + QString::number(port), QString(40, u'a'),
                                        QStringLiteral("/CN=Other"), QStringLiteral("/CN=Other")};
  EXPECT_FALSE(run(CertPinningHelper::confirmAndPinFromAlert(request)));
  settle();
  // Nobody declined: the pin the operator confirmed earlier stays, and nothing is suppressed.
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pinned_sha1")), pin);
  // Written as "not 1" so that both a missing entry and a stored "0" are accepted.
  EXPECT_NE(stored(kLocal, port, QStringLiteral("suppressed")), QStringLiteral("1"));
}

TEST_F(CertPinningTest, AHostIsTheSameHostWhateverItsCase) {
  // The certificate names localhost instead of the address. The simulator is not pointed at,
  // because the helper below receives host and port directly.
  auto server = startSimulator(keltrin::sim::makeSelfSigned(QStringLiteral("Door Server"), {QStringLiteral("localhost")}));
  const int port = server->port();
  recorder_->answer = false;

  EXPECT_FALSE(run(CertPinningHelper::ensurePinnedAndOverride(QStringLiteral("LocalHost"), port, true)));
  settle();
  EXPECT_EQ(stored(QStringLiteral("localhost"), port, QStringLiteral("suppressed")), QStringLiteral("1"));
  EXPECT_EQ(stored(QStringLiteral("localhost"), port, QStringLiteral("pending")), QStringLiteral("1"));
  // A third spelling of the host has to find the flag stored in lower case. If it did not, the
  // dialog would appear a second time.
  EXPECT_FALSE(run(CertPinningHelper::ensurePinnedAndOverride(QStringLiteral("LOCALHOST"), port, true)));
  EXPECT_EQ(recorder_->shown.size(), 1);
}

TEST_F(CertPinningTest, ACertificateFromATrustedAuthorityIsPinnedAndRenewedSilently) {
  const auto authority = keltrin::sim::makeAuthority(QStringLiteral("Site Root"));
  // The root has to be trusted before the first probe. Otherwise the issued certificate would be
  // treated like a self-signed one and need the operator.
  trustAuthority(authority.identity.certificate);
  const TlsIdentity issued = authority.issue(QStringLiteral("Door Server"), {QStringLiteral("127.0.0.1")});
  auto server = startTls(issued);
  const int port = server->port();

  const auto first = run(CertPinningHelper::probe(server->baseUrl()));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->caTrusted);
  // Nothing was stored before, yet the probe already reports a match: a certificate from a trusted
  // authority is pinned during the probe itself.
  EXPECT_TRUE(first->matchesPinned);
  EXPECT_EQ(first->pinnedSha1, fingerprintOf(issued));
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pinned_sha1")), fingerprintOf(issued));

  const TlsIdentity renewed = authority.issue(QStringLiteral("Door Server"), {QStringLiteral("127.0.0.1")});
  // Same authority and names but another fingerprint. With a self-signed certificate this swap
  // would block the host; here the pin is replaced without a dialog or a disconnect.
  server->setTlsIdentity(renewed);
  const auto second = run(CertPinningHelper::probe(server->baseUrl()));
  settle();

  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->matchesPinned);
  EXPECT_EQ(second->pinnedSha1, fingerprintOf(renewed));
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pinned_sha1")), fingerprintOf(renewed));
  EXPECT_NE(stored(kLocal, port, QStringLiteral("pending")), QStringLiteral("1"));
  EXPECT_TRUE(log_.lines.contains(QStringLiteral("[CertPin] CA-trusted cert renewed for 127.0.0.1:") +
                                  QString::number(port) + QStringLiteral(" – auto re-pinning")));
  EXPECT_EQ(PinnedHttp::blockedPort(), -1);
  EXPECT_TRUE(recorder_->shown.isEmpty());
  EXPECT_FALSE(recorder_->published.contains(ServerStatus::DISCONNECTED));
  EXPECT_EQ(utcTimeStatus(), 200);
}

TEST_F(CertPinningTest, EnsurePinnedWithoutTlsOrWithoutAServer) {
  // Without TLS there is nothing to pin, so the answer is yes although nobody listens on the port.
  // The same call with TLS fails and shows a toast.
  EXPECT_TRUE(run(CertPinningHelper::ensurePinnedAndOverride(kLocal, closedPort(), false)));
  EXPECT_TRUE(recorder_->toasts.isEmpty());

  EXPECT_FALSE(run(CertPinningHelper::ensurePinnedAndOverride(kLocal, closedPort(), true)));
  EXPECT_EQ(recorder_->toasts, QStringList{QStringLiteral("can_not_connect_to_server")});
  EXPECT_TRUE(recorder_->shown.isEmpty());
}

TEST_F(CertPinningTest, TheStoredStateDecidesTheOverride) {
  const TlsIdentity identity = selfSigned();
  auto server = startTls(identity);
  const int port = server->port();

  CertPinningHelper::applyOverrideForBaseUrl(server->baseUrl());
  // Neither a pin nor a pending flag is stored for the pair, so applying the state installs no
  // override.
  EXPECT_FALSE(NetworkFactory::instance().hasCertificateOverride());

  run(prefs().setString(cert_utils::certPendingKey(kLocal, port), QStringLiteral("1")));
  CertPinningHelper::applyOverrideForBaseUrl(server->baseUrl());
  EXPECT_EQ(PinnedHttp::blockedHost(), kLocal);
  EXPECT_EQ(utcTimeStatus(), 495);

  // The pending flag is still "1" here. A stored pin wins over it when the state is applied:
  // requests go through again, and the flag is set to "0" in the background.
  run(prefs().setString(cert_utils::certStateKey(kLocal, port, QStringLiteral("pinned_sha1")), fingerprintOf(identity)));
  CertPinningHelper::applyOverrideForBaseUrl(server->baseUrl());
  EXPECT_EQ(utcTimeStatus(), 200);
  settle();
  EXPECT_EQ(stored(kLocal, port, QStringLiteral("pending")), QStringLiteral("0"));
}

TEST_F(CertPinningTest, ThePinServesOnlyItsHost) {
  const TlsIdentity identity = selfSigned();
  auto server = startTls(identity);
  const struct {
    QString pinnedHost;
    int status;
  } cases[] = {{QStringLiteral("localhost"), 495}, {kLocal, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pinnedHost.toStdString());
    PinnedHttp::enable(c.pinnedHost, server->port(), fingerprintOf(identity));
    EXPECT_EQ(utcTimeStatus(), c.status);
  }
  // The refusal for the other host is not a pin mismatch, so the rejection message, which names an
  // expected fingerprint, must not appear.
  EXPECT_TRUE(log_.linesStartingWith(QStringLiteral("PinnedHttp: rejecting")).isEmpty());
}

TEST_F(CertPinningTest, BlockingAnnouncesEachNewMismatchOnceAndResetForgetsIt) {
  PinnedHttp::block(kLocal, 8443);
  // Blocking the same pair again is silent: the count stays at one. Another port below makes a new
  // pair and raises it to two.
  PinnedHttp::block(kLocal, 8443);
  settle();
  EXPECT_EQ(recorder_->streamMismatches, 1);
  EXPECT_TRUE(ServerStatusService::instance().isCertificateMismatchActive());
  EXPECT_EQ(stored(kLocal, 8443, QStringLiteral("pending")), QStringLiteral("1"));

  PinnedHttp::block(kLocal, 9443);
  settle();
  EXPECT_EQ(recorder_->streamMismatches, 2);

  PinnedHttp::reset();
  EXPECT_FALSE(NetworkFactory::instance().hasCertificateOverride());
  EXPECT_EQ(PinnedHttp::blockedHost(), QString());
  EXPECT_EQ(PinnedHttp::blockedPort(), -1);
  // The same pair as in the last block. It is announced a third time because the reset erased the
  // memory of what had been blocked.
  PinnedHttp::block(kLocal, 9443);
  settle();
  EXPECT_EQ(recorder_->streamMismatches, 3);
}

}  // namespace
}  // namespace ktr
