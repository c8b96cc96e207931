/*
 * Checks the helpers that sign request bodies, pick values out of "&key=value" text, format byte
 * counts and name the outgoing zip folder, comparing them with fixed expected values. The digest
 * tests take the credential and a preference from process-wide services, so they run on the
 * fixture that resets those services around each test. Two of them also compare the results with
 * the simulator's digests. The parsing, formatting and folder tests need no stored state and use
 * plain TEST.
 */
#include "ktr_server_sync/server/server_utils.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <limits>

#include "ktr_server_sync/tests/server_test_support.h"

namespace ktr {
namespace {

using testing::run;

// Known answers computed outside this code base, with Python's hashlib and base64 over
// text.encode("utf-16-le") (form digest) and text.encode("utf-8") (header digest), with the test
// prefix "TestPrefix12" and the test credential "device-credential-7f3a".
struct DigestCase {
  const char* text;  // UTF-8
  const char* md5Utf16;
  const char* sha256Utf8;
  // For the first row the hashed text is
  // "TestPrefix12device-credential-7f3auser_id=5&request=ACCESS", joined without separators.
  const char* formDigest;    // of prefix + credential + text
  const char* headerDigest;  // of prefix + credential + text
  // With an empty credential the prefix is still hashed, so in the empty-text row this is the
  // digest of "TestPrefix12" alone.
  const char* formDigestNoCredential;
  const char* headerDigestNoCredential;
};

// Tests below pick rows 0 and 1 by index, and one pairs row 0 with a literal digest, so add new
// rows at the end.
const DigestCase kDigestCases[] = {
    {"user_id=5&request=ACCESS", "fwCHv/DGy5oe11kDHJ1SKg==", "yTNONRI2dw1TsxhPgSvl3Iad3NQaT3GHT7FTOtdSO2U=",
     "9uBbJU9xU86hYKI6p9xZgU==", "sHsPN8V0r2kaZ/0JY8bhRzqBvyb32cqghvl593sSIas=", "uPp1xOhWrtNLqmf6GnTgug==",
     "T7ws/KCuX6Gp2ZgRvsN1B9ziWDZwqo9kS9V9SOTrhJs="},
    // Non-ASCII: MD5 over the UTF-8 bytes of this text would be J+FzB/D3Tr3c22qeRrEkrQ==.
    {"name=Zo\xC3\xAB \xC3\x9Cnal", "jKDgIRvjXNye0zhFaT4QDQ==", "1isulV06lY6EZNRpP0MAvUJIU3WS4eZgFxV27UdSxf0=",
     "welDQK53eRW5vzPAMYTxcQ==", "cH2VTHQcG54JqHE6Xm0/JJTufAFBThBstxKY6HRibTA=", "rvXLm9b377Mn1Ep8k1Wg6g==",
     "xOer5Rk3qAT7uazm/fGi+eVDhw7LNgBXh09p+FfJops="},
    // U+1F511 outside the basic plane: its surrogate pair in UTF-16, four bytes in UTF-8.
    {"note=\xF0\x9F\x94\x91 key", "2HvjnGYOgHY/folFck5QEA==", "YvqlRA3ma5uQ9Xh31wsByWxf0IdXfBGT1qNk/MQiZT8=",
     "l/KPArhyEbrJhCYrN82/gg==", "F3b3YM4sQZjU4TILnZJnlk4AQJ9SFT4twFi0eCkFmm4=", "qKRB1HIZJbHOuRVCGFzGyg==",
     "UtlUwkpHNVmNWlHbDVjYyN9FoNTcJ0aav5MWqDxYP4E="},
    {"", "1B2M2Y8AsgTpgAmY7PhCfg==", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", "6nEvlkBmbFOaz9yGac4A6X==",
     "JVyxH0vdbwhASj38OL93Pi1y1AMkVwA97TyWm1RYphc=", "8fuF1HDxt7rUWxUfft5JGg==",
     "+s7dc++ef2vQPDW7Tj2GSv3HvEVbane2PasPvmdzovw="},
};

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

class ServerUtilsTest : public testing::ServerLinkTest {};

TEST_F(ServerUtilsTest, DigestsMatchKnownAnswersAndTheServersOwnComputation) {
  // The address is only a placeholder. The digests depend on the credential that pointAt stores.
  pointAt(QStringLiteral("http"), 1);
  const auto server = startSimulator();
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.text);
    const QString body = text(c.text);
    EXPECT_EQ(ServerUtils::generateHash(body), text(c.md5Utf16));
    EXPECT_EQ(ServerUtils::generateSHA256Hash(body), text(c.sha256Utf8));

    const QString signedForm = ServerUtils::addCredentials(body);
    // The Base64 text is appended as it is, with its "+", "/" and "=" not percent-encoded. An
    // empty body therefore gives "&credential=6nEvlkBmbFOaz9yGac4A6X==".
    EXPECT_EQ(signedForm, body + QStringLiteral("&credential=") + text(c.formDigest));
    EXPECT_EQ(text(c.formDigest), server->formDigest(body));

    EXPECT_EQ(ServerUtils::buildCredential2ForBody(body), text(c.headerDigest));
    EXPECT_EQ(text(c.headerDigest), server->headerDigest(body));
  }
  // Padded Base64 turns 16 MD5 bytes into 24 characters and 32 SHA-256 bytes into 44, so lost
  // padding or an added line break would show here.
  EXPECT_EQ(ServerUtils::generateHash(text("x")).size(), 24);
  EXPECT_EQ(ServerUtils::generateSHA256Hash(text("x")).size(), 44);
}

TEST_F(ServerUtilsTest, HeaderDigestSignsTheFormBodyAsSentIncludingItsCredential) {
  pointAt(QStringLiteral("http"), 1);
  const auto server = startSimulator();
  // The form must be signed first, because the header digest covers the finished body, including
  // "&credential=9uBbJU9xU86hYKI6p9xZgU==". Hashing the bare body would give row 0's header digest
  // instead.
  const QString sent = ServerUtils::addCredentials(QStringLiteral("user_id=5&request=ACCESS"));
  EXPECT_EQ(ServerUtils::buildCredential2ForBody(sent), QStringLiteral("C0jjY4lpjw6UahU172J+fSuAU3kcOD+o2n5Bf5nBv98="));
  EXPECT_EQ(ServerUtils::buildCredential2ForBody(sent), server->headerDigest(sent));
}

TEST_F(ServerUtilsTest, SendOnlySha256LeavesTheFormUnsignedButStillSignsTheHeader) {
  pointAt(QStringLiteral("http"), 1);
  // Setting the preference both ways within one test also shows that a change takes effect on the
  // next call. While it is on, not even an empty credential field is added.
  run(prefs().setBool(QStringLiteral("send_only_sha256_credential"), true));
  const QString body = text(kDigestCases[0].text);
  EXPECT_EQ(ServerUtils::addCredentials(body), body);
  EXPECT_EQ(ServerUtils::buildCredential2ForBody(body), text(kDigestCases[0].headerDigest));

  run(prefs().setBool(QStringLiteral("send_only_sha256_credential"), false));
  EXPECT_EQ(ServerUtils::addCredentials(body),
            body + QStringLiteral("&credential=") + text(kDigestCases[0].formDigest));
}

TEST_F(ServerUtilsTest, ClearedOrMissingCredentialSignsWithAnEmptyOne) {
  const QString body = text(kDigestCases[1].text);
  // Nothing stored yet.
  EXPECT_EQ(ServerUtils::addCredentials(body),
            body + QStringLiteral("&credential=") + text(kDigestCases[1].formDigestNoCredential));
  EXPECT_EQ(ServerUtils::buildCredential2ForBody(body), text(kDigestCases[1].headerDigestNoCredential));

  pointAt(QStringLiteral("http"), 1);
  // Storing a credential first makes this differ from the case above: clearing must lead back to
  // the digests of a reader that never had one.
  run(details().clearDeviceCredential());
  EXPECT_EQ(ServerUtils::addCredentials(body),
            body + QStringLiteral("&credential=") + text(kDigestCases[1].formDigestNoCredential));
  EXPECT_EQ(ServerUtils::buildCredential2ForBody(body), text(kDigestCases[1].headerDigestNoCredential));
}

TEST_F(ServerUtilsTest, AGivenCredentialIsUsedAsItIsEvenWhenEmpty) {
  pointAt(QStringLiteral("http"), 1);  // stores the test credential
  const QString body = text(kDigestCases[0].text);
  // A null QString still fills the optional, so it means "sign with an empty credential". Only
  // std::nullopt falls back to the stored one, as the last check shows.
  EXPECT_EQ(ServerUtils::buildCredential2ForBody(body, QString()), text(kDigestCases[0].headerDigestNoCredential));
  EXPECT_EQ(ServerUtils::buildCredential2ForBody(body, QStringLiteral("other-cred")),
            QStringLiteral("hYuttbH/QWTyeF4vjr6vKMc+hZmF6ha9N7bFnz8nSvU="));
  EXPECT_EQ(ServerUtils::buildCredential2ForBody(body, std::nullopt), text(kDigestCases[0].headerDigest));
}

TEST(ServerUtilsParseTest, ParseUrlTable) {
  struct Case {
    const char* text;
    const char* key;
    const char* expected;
  };
  // A null QString equals an empty one, so rows expecting "" do not tell a missing key from an
  // empty value. The literals are split after \x9F because the following "e" would otherwise be
  // read as another hex digit.
  const Case cases[] = {
      {"&server_version=4.2 &server_type=A", "SERVER_VERSION", "4.2"},
      {"&server_version=4.2 &server_type=A", "server_type", "A"},
      {"&server_version=4.2 &server_type=A", "version", ""},
      // No "&" before a key at the very start.
      {"server_version=4.2&server_type=A", "server_version", ""},
      {"&a=1&a=2", "a", "1"},
      {"&a=&b=2", "a", ""},
      {"&key= \tspaced value \t", "key", "spaced value"},
      {"&xserver_type=1&server_type=2", "server_type", "2"},
      {"&Key=MiXed Case", "KEY", "MiXed Case"},
      // "ß" upper-cases to "SS": an index found in an upper-cased copy lands one place late here.
      {"&name=Stra\xC3\x9F" "e&server_type=B", "server_type", "B"},
      {"&name=Stra\xC3\x9F" "e&server_type=B", "NAME", "Stra\xC3\x9F" "e"},
      {"&a=b=c&d=e", "a", "b=c"},
      {"", "a", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerUtils::parseURL(text(c.text), text(c.key)), text(c.expected)) << c.text << " / " << c.key;
  }
}

TEST(ServerUtilsFormatTest, FormatBytesTable) {
  struct Case {
    qint64 bytes;
    const char* expected;
  };
  // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, printed as "1024.00 KB" rather
  // than "1.00 MB". The row for 2^60 - 1 guards the same rule where a double cannot hold the
  // number: converted early, it becomes 2^60 and would reach EB.
  const Case cases[] = {
      {0, "0 B"},
      {-5, "0 B"},
      {std::numeric_limits<qint64>::min(), "0 B"},
      {1, "1.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1034, "1.01 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"},
      {1099511627776, "1.00 TB"},
      {1125899906842624, "1.00 PB"},
      {1152921504606846975, "1024.00 PB"},
      {1152921504606846976, "1.00 EB"},
      {std::numeric_limits<qint64>::max(), "8.00 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerUtils::formatBytes(c.bytes), text(c.expected)) << c.bytes;
}

TEST(ServerUtilsFolderTest, OutZipFolderIsNamedUnderTheSupportFolderButNotCreated) {
  // Test mode moves the standard locations away from the user's real folders. It applies to the
  // whole process, so it must be on before the path is asked for and off again at the end.
  QStandardPaths::setTestModeEnabled(true);
  const QString folder = run(ServerUtils::getOutZipFolder());
  EXPECT_EQ(folder, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/outzip/"));
  // This also fails if an earlier run left the folder behind. EXPECT rather than ASSERT lets the
  // test go on to switch test mode off.
  EXPECT_FALSE(QDir(folder).exists());
  QStandardPaths::setTestModeEnabled(false);
}

}  // namespace
}  // namespace ktr
