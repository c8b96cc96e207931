// The board service against the board simulator: the probe's reports, the settings check's
// messages, and one badge's whole exchange with what the board received.

#include <QRegularExpression>

#include "keltrin2/mode/ondrel/ondrel_board_service.h"
#include "keltrin2/mode/ondrel/tests/board_test_world.h"

namespace ktr {
namespace {

using namespace board_testing;
using Challenge = keltrin::sim::SimBoard::Challenge;

// One call of the status callback. Lists of these compare the state, the text and the order of the
// calls together.
struct Report {
  ConnectionStatus status;
  QString text;
  friend bool operator==(const Report&, const Report&) = default;
};

// GoogleTest finds this by its argument's namespace and uses it to print a readable report when a
// comparison fails.
void PrintTo(const Report& report, std::ostream* out) { *out << int(report.status) << ' ' << report.text.toStdString(); }

// Wraps the service's three coroutines in plain calls that run to the end and return what was
// reported. Each call builds a new service, so a test can change preferences or simulator options
// between two calls.
class OndrelBoardServiceTest : public BoardTest {
 protected:
  QList<Report> probe(bool standalone = true) {
    QList<Report> reports;
    // The callback writes to a local list, which is sound because run() returns only after the
    // probe has ended.
    const OndrelBoardService service(standalone, [&reports](ConnectionStatus status, const QString& text) {
      reports << Report{status, text};
    });
    run(service.checkBoardStatus());
    return reports;
  }
  QStringList check() {
    QStringList messages;
    // The temporary service lives to the end of the full expression, and thus until run() has
    // finished with it.
    run(OndrelBoardService(true).checkBoardStatusWithToast([&messages](const QString& text) { messages << text; }));
    return messages;
  }
  OndrelResponseResult badge(const QString& hex = s("0x1A0200C8"), bool entry = true, bool biometric = true) {
    return run(OndrelBoardService(true).processBadgeScanWithResult(hex, entry, biometric));
  }
  QList<keltrin::sim::BoardRequest> commands() const { return board_.requestsTo(s("/send_wiegand")); }
};

TEST_F(OndrelBoardServiceTest, TheProbeReportsCheckingThenTheBoardsState) {
  using CS = ConnectionStatus;
  EXPECT_EQ(probe(), (QList<Report>{{CS::connecting, s("Checking Board...")}, {CS::connected, s("Board Online")}}));

  // An empty status body still counts as connected; only the reported text changes.
  board_.options().statusBody.clear();
  EXPECT_EQ(probe().last(), (Report{CS::connected, s("Ondrel Board Online")}));

  board_.options().statusForPath.insert(s("/status"), 404);
  EXPECT_EQ(probe().last(), (Report{CS::disconnected, s("Connection Failed")}));

  run(prefs().setString(s("ondrel_ip"), QString()));
  // The count is taken before the probe to show that a missing address is reported without a
  // request to the board, though the checking report still comes first.
  const int before = int(board_.requests().size());
  EXPECT_EQ(probe(), (QList<Report>{{CS::connecting, s("Checking Board...")}, {CS::disconnected, s("Config Error")}}));
  EXPECT_EQ(board_.requests().size(), before);
}

// An answer with an error status and no answer at all get different messages. A missing setting
// gives a single message, without the one about checking.
TEST_F(OndrelBoardServiceTest, TheSettingsCheckSaysWhatItFound) {
  EXPECT_EQ(check(), (QStringList{s("Ondrel Board: Checking connection..."), s("Ondrel Board: Connected and Online")}));

  board_.options().statusForPath.insert(s("/status"), 404);
  EXPECT_EQ(check().last(), s("Ondrel Board: Disconnected or Offline"));

  // Nothing listens on this port, so the 404 set above no longer plays a part and the connection
  // itself fails.
  run(prefs().setString(s("ondrel_port"), QString::number(closedPort())));
  EXPECT_EQ(check().last(), s("Ondrel Board: Connection Failed"));

  run(prefs().setString(s("ondrel_ip"), QString()));
  EXPECT_EQ(check(), QStringList{s("Ondrel Board: No IP Address Configured")});
  // The address is put back so that the port is the only setting missing in the next check; a port
  // of 0 counts as not configured.
  run(prefs().setString(s("ondrel_ip"), s("127.0.0.1")));
  run(prefs().setString(s("ondrel_port"), s("0")));
  EXPECT_EQ(check(), QStringList{s("Ondrel Board: No Port Configured")});
}

TEST_F(OndrelBoardServiceTest, ABadgeIsSentWithAFreshChallengeAndItsDirection) {
  for (const bool entry : {true, false}) {
    SCOPED_TRACE(entry);
    board_.clearRequests();
    // The Finger line appears only with the relay sense on, and no preference here sets it, so
    // this also shows that it is on by default.
    EXPECT_EQ(badge(s("0x1A0200C8"), entry), (OndrelResponseResult{true, s("Finger:true\nrelay=1\r\nresult=2")}));
    ASSERT_EQ(commands().size(), 1);
    const QString plaintext = commands().first().plaintext.value_or(QString());
    // Anchored at both ends, so that an extra, missing or reordered field fails the match.
    const QRegularExpressionMatch match =
        QRegularExpression(s("^r=(\\d+)&random=(\\d+)&direction=(\\w+)&wiegand=(.*)$")).match(plaintext);
    ASSERT_TRUE(match.hasMatch()) << plaintext.toStdString();
    // The board's challenge without its leading zeros: the board accepted it as its own.
    EXPECT_FALSE(match.captured(2).startsWith(u'0'));
    EXPECT_EQ(commands().first().verdict, s("granted"));
    EXPECT_EQ(match.captured(3), entry ? s("entry") : s("exit"));
    EXPECT_EQ(match.captured(4), s("0x1A0200C8"));
    EXPECT_LT(match.captured(1).toLongLong(), 2147483647);
  }
}

TEST_F(OndrelBoardServiceTest, TheBoardsOwnVerdictDecides) {
  // The board refuses the card.
  board_.options().refusedCards.insert(s("0x1A0200C9"));
  // The board did answer, so its text is kept although the verdict is negative: relay=0 fails the
  // relay sense rule.
  EXPECT_EQ(badge(s("0x1A0200C9")), (OndrelResponseResult{false, s("Finger:true\nrelay=0\r\nresult=1")}));

  // A failed local biometric check keeps the relay shut whatever the board says.
  EXPECT_EQ(badge(s("0x1A0200C8"), true, false), (OndrelResponseResult{false, s("Finger:false\nrelay=1\r\nresult=2")}));

  // The board's key differs from the reader's: it cannot read the command.
  run(prefs().setString(s("ondrel_key"), s("SomeOtherKey")));
  EXPECT_FALSE(badge().success);
  EXPECT_TRUE(commands().last().verdict.startsWith(s("refused: ")));

  // Without the relay sense the success value decides.
  run(prefs().setString(s("ondrel_key"), kTestKey));
  run(prefs().setBool(s("ondrel_relay_sense"), false));
  EXPECT_EQ(badge(), (OndrelResponseResult{true, s("relay=1\r\nresult=2")}));
  run(prefs().setString(s("ondrel_success_value"), s("1")));
  // The answer still says relay=1, but with the relay sense off it would have to hold the success
  // value 1, and it holds result=2.
  EXPECT_FALSE(badge().success);
}

// The number of challenge requests shows how far an exchange came: 0 when the configuration stops
// it, 1 when the challenge or the encryption does. No case may reach the command.
TEST_F(OndrelBoardServiceTest, NothingIsSentWithoutAConfigurationOrAUsableChallenge) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    OndrelResponseResult expected;
    int challenges;
  };
  // An unusable challenge is returned as the board gave it, for display: 0 stays 0, and the twenty
  // digits, too large for a qint64, come back unchanged. The last key is one character longer than
  // the 16 of the working one.
  const Case cases[] = {
      {"no address", [this] { run(prefs().setString(s("ondrel_ip"), QString())); },
       {false, s("N/A - Configuration Error")}, 0},
      {"challenge without digits", [this] { board_.options().challenge = Challenge::digitless; }, {false, QString()}, 1},
      {"challenge 0", [this] { board_.options().challenge = Challenge::zero; }, {false, s("0")}, 1},
      {"challenge of twenty digits", [this] { board_.options().challenge = Challenge::twentyDigits; },
       {false, s("12345678901234567890")}, 1},
      {"a key of 17 characters", [this] { run(prefs().setString(s("ondrel_key"), s("TestBoardKey00420"))); },
       {false, s("N/A - Encryption failed")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case arranged, both the preferences and the kind of challenge, so
    // each case differs from a working setup in one point.
    standaloneOnBoard();
    board_.options().challenge = Challenge::fresh;
    board_.clearRequests();
    c.arrange();
    EXPECT_EQ(badge(), c.expected);
    EXPECT_EQ(board_.requestsTo(s("/random")).size(), c.challenges);
    EXPECT_TRUE(commands().isEmpty());
  }
}

TEST_F(OndrelBoardServiceTest, AFailedCommandGivesTheBoardsAnswerBody) {
  board_.options().statusForPath.insert(s("/send_wiegand"), 403);
  EXPECT_EQ(badge(), (OndrelResponseResult{false, s("Forbidden")}));
  // A command that fails is sent a second time before the badge is given up.
  EXPECT_EQ(commands().size(), 2);
}

TEST_F(OndrelBoardServiceTest, ABoardAnsweringWithAnErrorStatusIsReachableButRefuses) {
  for (const auto& [code, reason] : {std::pair{400, "Bad Request"}, std::pair{407, "Proxy Authentication Required"},
                                     std::pair{418, "I'm a teapot"}}) {
    SCOPED_TRACE(code);
    // Assigning the whole map drops the entry of the round before, so only the status path fails
    // here and only the command path below.
    board_.options().statusForPath = {{s("/status"), code}};
    EXPECT_EQ(check().last(), s("Ondrel Board: Disconnected or Offline"));
    EXPECT_EQ(probe().last(), (Report{ConnectionStatus::disconnected, s("Connection Failed")}));

    // The board's body stays for the debug toast.
    board_.options().statusForPath = {{s("/send_wiegand"), code}};
    // The challenge is still served normally; the failure comes from the command alone, and the
    // text has no Finger line before it.
    EXPECT_EQ(badge(), (OndrelResponseResult{false, s(reason)}));
  }
}

// The first command was carried out and only its answer was lost. The repeat reuses the same
// challenge, which the board accepts once, so the relay cannot open twice for one badge.
TEST_F(OndrelBoardServiceTest, ABoardThatDropsTheCommandUnansweredOpensOnceAndTheBadgeFails) {
  board_.options().dropWithoutAnswer = {s("/send_wiegand")};
  EXPECT_EQ(badge(), (OndrelResponseResult{false, QString()}));
  ASSERT_EQ(commands().size(), 2);
  EXPECT_EQ(commands().at(0).verdict, s("granted"));
  EXPECT_EQ(commands().at(1).verdict, s("refused: challenge unknown or used"));
  // A single challenge request for two commands shows that the repeat did not fetch a new one,
  // which would have let it be granted again.
  EXPECT_EQ(board_.requestsTo(s("/random")).size(), 1);
}

}  // namespace
}  // namespace ktr
