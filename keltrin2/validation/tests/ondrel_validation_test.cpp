// The board-mode validator with a fake board: what the board is sent (the card, its biometric
// mark, the direction), how its answer and the local PIN check decide, the holder look-up of the
// board modes, and the board-mode progress view's lines.

#include <stdexcept>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/mode/ondrel/ondrel_config_service.h"
#include "keltrin2/model/access_status.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/validation/ondrel_validation.h"
#include "keltrin2/validation/screen/ondrel_validation_loading_state.h"
#include "keltrin2/validation/tests/validation_test_world.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "keltrin2/wiegand/wiegand_input_parser.h"
#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using namespace validation_testing;
using VS = ValidationStatus;
using AS = AccessStatus;

// A 26-bit format whose cards carry a biometric-failure bit.
const char* const kBiometricFormat = R"([Bio26]
enabled=true
reverse byte order=true
number bits=26
field 1=Facility Code, 17, 8, LEFT_TO_RIGHT
field 2=Employee No, 1, 16, LEFT_TO_RIGHT
field 3=BiometricFailure, 25, 1, LEFT_TO_RIGHT
)";

// The same without that field.
const char* const kPlainFormat = R"([Plain26]
enabled=true
reverse byte order=true
number bits=26
field 1=Facility Code, 17, 8, LEFT_TO_RIGHT
field 2=Employee No, 1, 16, LEFT_TO_RIGHT
)";

// What the fake board was given in one call, kept so that a test can check both the card and
// whether a call took place at all.
struct BoardCall {
  QString hex;
  bool isEntry;
  bool biometricSuccess;
  bool standalone;
};

// Replaces the two outer ends of the validator, the board link and the audio player, with
// recorders. A test sets the board's answer and the typed PIN in members, calls validate() and
// then reads what was sent, asked, shown and played.
class OndrelValidationTest : public ValidationTest {
 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    PlatformPlugins::replace<vane::AudioPlayer>(player_);
    AppAssets::setFolder(s(KELTRIN_ASSETS_SOURCE));
    // Both sound objects are shared and may still hold an earlier player or folder. They are reset
    // after the new ones are in place, so that they start from those.
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    Model::instance().readerDirectionIsEntry = true;
  }
  // Undoes the set-up in reverse: the sound objects let go first, then the folder and the player
  // are put back, and the base fixture closes last.
  void TearDown() override {
    ValidationSounds::instance().reset();
    MediaPlayer::instance().reset();
    AppAssets::setFolder(QString());
    PlatformPlugins::replace<vane::AudioPlayer>(nullptr);
    ValidationTest::TearDown();
  }

  // Returns void because ASSERT_TRUE can be used only in such functions.
  static void loadFormats(const char* text) { ASSERT_TRUE(WiegandFormatFactory::loadFromText(s(text))); }

  // Builds a screen and a validator for one read and drives it to its end. Both locals live until
  // run() returns, so the coroutines never outlast the callbacks they run in.
  UserActivityObject validate(const QString& raw, Mode mode = Mode::ondrelStandalone, qint64 userId = -1) {
    OndrelValidationScreen screen;
    // Counts the question before answering, so a test can tell a PIN that was never asked for from
    // one that was cancelled.
    screen.askPin = [this]() -> QCoro::Task<std::optional<QString>> {
      ++pinQuestions_;
      co_return pinAnswer_;
    };
    screen.showErrorSnackBar = [this](const QString& text) { snackBars_ << text; };
    screen.showToast = [this](const QString& text) { toasts_ << text; };
    OndrelValidation validator(mode, screen,
                               [this](QString hex, bool isEntry, bool biometric, bool standalone)
                                   -> QCoro::Task<OndrelResponseResult> {
                                 // The call is recorded before the link can fail, so a broken link
                                 // still counts as an attempt to reach the board.
                                 calls_.push_back({hex, isEntry, biometric, standalone});
                                 // The exception's text turns up in the snack bar, which is how a
                                 // test sees that the validator caught it.
                                 if (boardFails_) throw std::runtime_error("link down");
                                 co_return boardAnswer_;
                               });
    return run(validator.validateBadge(raw, userId));
  }

  // The card of badge 200 (facility code 2) in the loaded formats.
  static QString card() { return WiegandInputParser::badgeNumberToWiegandHex(200, 2); }
  // The first data byte of a card, and the card with it replaced.
  static int firstByte(const QString& hex) { return hex.mid(4, 2).toInt(nullptr, 16); }
  // A card is "0x", two digits of bit length and then the data, so the first data byte sits at
  // positions 4 and 5. Padding keeps it two digits wide: value 2 turns "0x1A0300C81" into
  // "0x1A0200C81" without shifting the rest.
  static QString withFirstByte(const QString& hex, int value) {
    return hex.left(4) + QString::number(value, 16).toUpper().rightJustified(2, u'0') + hex.mid(6);
  }

  // Empty stands for a PIN dialog that was cancelled.
  std::optional<QString> pinAnswer_;
  int pinQuestions_ = 0;
  // The board opens by default, so a denial in a test that leaves this alone comes from the
  // validator's own checks.
  OndrelResponseResult boardAnswer_{true, s("relay=1")};
  bool boardFails_ = false;
  std::vector<BoardCall> calls_;
  QStringList snackBars_;
  QStringList toasts_;
  std::shared_ptr<RecordingPlayer> player_ = std::make_shared<RecordingPlayer>();
};

TEST_F(OndrelValidationTest, APinTemplateMarksTheCardAndDecidesWithTheBoard) {
  loadFormats(kBiometricFormat);
  // First data byte 02, as the board's card of a holder whose PIN is 12 (template 02 31 32).
  const QString read = withFirstByte(card(), 0x02) + s(",023132");
  // The card starts with first byte 02, whose bit 0 is clear. A failed check sets that bit, 02 + 1
  // = 03, and a passed one leaves 02.
  const struct {
    const char* name;
    std::optional<QString> pin;
    int sentFirstByte;
    VS status;
  } cases[] = {
      {"the right PIN", s("12"), 0x02, VS::ACCESS_GRANTED},
      {"a wrong PIN", s("21"), 0x03, VS::ACCESS_DENIED},
      {"cancelled", std::nullopt, 0x03, VS::ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole loop, so the records of the previous case are dropped
    // first.
    calls_.clear();
    pinQuestions_ = 0;
    pinAnswer_ = c.pin;
    const UserActivityObject result = validate(read);
    EXPECT_EQ(pinQuestions_, 1);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(firstByte(calls_[0].hex), c.sentFirstByte);
    // The read still has its template after the comma, so the comparison is cut to the length of
    // the card.
    EXPECT_EQ(calls_[0].hex.mid(6), read.mid(6, card().size() - 6)) << "only the first byte's bit 0 changes";
    EXPECT_EQ(calls_[0].biometricSuccess, c.status == VS::ACCESS_GRANTED);
    // The fake board says yes in all three cases, which makes the PIN alone responsible for the
    // two denials.
    EXPECT_EQ(result.validationStatus, c.status);
    EXPECT_EQ(result.accessStatus, c.status == VS::ACCESS_GRANTED ? AS::accessGranted : AS::accessDenied);
    EXPECT_EQ(result.rawBadgeData, read);
    EXPECT_EQ(result.mode, Mode::ondrelStandalone);
  }
}

TEST_F(OndrelValidationTest, WithoutAFormatThatCarriesTheBitTheCardGoesUnchanged) {
  loadFormats(kPlainFormat);
  const QString hex = withFirstByte(card(), 0x02);
  pinAnswer_ = s("12");
  validate(hex + s(",023132"));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].hex, hex);
  // This is the telling check: a passed PIN leaves 02 as it is with either format, while a failure
  // would give 03 if the format had the field.
  EXPECT_EQ(OndrelValidation::updateHexWithBiometricResult(hex, false), hex);
}

TEST_F(OndrelValidationTest, TheBiometricMarkRewritesOnlyAUsableCard) {
  loadFormats(kBiometricFormat);
  // The first two digits after "0x" are the bit length, and 1A is 26, the length of the loaded
  // format. Usable cards come back in upper case, without the part after the comma and with bit 0
  // set on failure or cleared on success. Data that is no hex, as in "0x1AZZ", counts as 0 and
  // becomes 01. A missing prefix, length or data byte returns the text unchanged.
  const struct {
    const char* hex;
    bool success;
    const char* expected;
  } cases[] = {
      {"0x1A0200C81", true, "0x1A0200C81"},
      {"0x1A0200C81", false, "0x1A0300C81"},
      {"0x1a0300c8", true, "0x1A0200C8"},
      {"0x1A0300C81,0231", true, "0x1A0200C81"},
      {"0x1AZZ", false, "0x1A01"},
      {"0x1A", false, "0x1A"},
      {"0x20FFFF", false, "0x20FFFF"},  // no format of 32 bits with the field
      {"0x00FF", false, "0x00FF"},
      {"0xG1FF", false, "0xG1FF"},
      {"1A02", false, "1A02"},
      {"0x1", false, "0x1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(OndrelValidation::updateHexWithBiometricResult(s(c.hex), c.success), s(c.expected));
  }
}

// Two kinds of template that can't be settled by a PIN question. Each is treated as a failed
// check, yet the board is still called and told so through the mark and the flag.
TEST_F(OndrelValidationTest, ATemplateOfOneByteFailsWithoutAskingAndAFingerprintAlwaysFails) {
  loadFormats(kBiometricFormat);
  const QString hex = withFirstByte(card(), 0x02);
  // "00" is the template of one byte, and the longer text is the fingerprint.
  for (const char* biometric : {"00", "05AABBCCDDEEFF"}) {
    SCOPED_TRACE(biometric);
    calls_.clear();
    pinQuestions_ = 0;
    const UserActivityObject result = validate(hex + u',' + s(biometric));
    EXPECT_EQ(pinQuestions_, 0);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(firstByte(calls_[0].hex), 0x03) << "the board learns that the check failed";
    EXPECT_FALSE(calls_[0].biometricSuccess);
    EXPECT_EQ(result.validationStatus, VS::ACCESS_DENIED) << "denied even though the board opened";
  }
}

// The same fingerprint text that failed in the test before passes here, because the preference
// turns the check off in standalone mode.
TEST_F(OndrelValidationTest, StandaloneWithFingerprintsOffSkipsTheCheckButMarksTheCard) {
  loadFormats(kBiometricFormat);
  run(prefs().setBool(s("ondrel_enable_fingerprint"), false));
  // Starts from 03, a card already marked as failed, so that clearing the bit shows as 03 becoming
  // 02.
  const QString hex = withFirstByte(card(), 0x03);
  const UserActivityObject result = validate(hex + s(",05AABBCCDDEEFF"));
  EXPECT_EQ(pinQuestions_, 0);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(calls_[0].biometricSuccess);
  EXPECT_EQ(firstByte(calls_[0].hex), 0x02);
  EXPECT_EQ(result.validationStatus, VS::ACCESS_GRANTED);
}

TEST_F(OndrelValidationTest, ABadgeNumberWithHexLettersIsHexAndTheHolderIsFoundPadded) {
  // Five stored spellings of badge 200 are each read in two ways. "00C8" has a letter and is taken
  // as hex, 12 * 16 + 8 = 200, and "0200" is read as decimal.
  for (const char* stored : {"0200", "00200", "000200", "00000200", "200"}) {
    for (const char* read : {"00C8", "0200"}) {
      SCOPED_TRACE(std::string(stored) + " / " + read);
      execute("DELETE FROM badges");
      execute("DELETE FROM pictures");
      // The stored facility code is 3, so a card built from the badge row and not from the read
      // would differ from the one expected further down.
      insert(s("badges"), {{s("id"), 500}, {s("user_id"), kAda}, {s("badge_no"), s(stored)}, {s("facility_code"), 3}});
      insert(s("pictures"), {{s("id"), kAda}, {s("picture"), QByteArray("portrait")}});
      const UserActivityObject result = validate(s(read), Mode::ondrel);
      EXPECT_EQ(result.userId, kAda);
      EXPECT_EQ(result.userName, s("Ada Lovelace"));
      EXPECT_EQ(result.employeeNo, s("E-1"));
      EXPECT_EQ(result.picture, QByteArray("portrait"));
    }
  }
  // The board gets the card of 200 with the read's facility code; a read that carries none (a
  // text such as 00C8) makes no card, and nothing is sent.
  calls_.clear();
  UserActivityObject result = validate(s("0200"), Mode::ondrel);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(calls_[0].standalone);
  // The expected facility code and badge number come from the parser itself, so the check does not
  // depend on which formats are loaded.
  const WiegandInputParser decoded = WiegandInputParser::create(s("0200"));
  EXPECT_EQ(calls_[0].hex, WiegandInputParser::badgeNumberToWiegandHex(200, decoded.iResultFacilityCode()));
  EXPECT_EQ(result.badgeNo, decoded.sBadgeNo());
  EXPECT_EQ(result.validationStatus, VS::ACCESS_GRANTED);

  calls_.clear();
  // The holder is known, but the text gives no facility code, so no card can be built and the read
  // ends as an invalid badge.
  result = validate(s("00C8"), Mode::ondrel);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(result.validationStatus, VS::ACCESS_DENIED);
  EXPECT_EQ(result.accessStatus, AS::invalidBadge);

  // Standalone, the board mode's own facility code makes the card.
  run(prefs().setString(s("ondrel_default_facility_code"), s("9")));
  // The configured facility code 9 fills the gap, so the same text now makes a card: badge 200
  // with facility code 9.
  result = validate(s("00C8"), Mode::ondrelStandalone);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].hex, WiegandInputParser::badgeNumberToWiegandHex(200, 9));
  EXPECT_EQ(result.badgeNo, s("00C8"));
  EXPECT_EQ(result.userId, -1) << "standalone looks nobody up";
}

TEST_F(OndrelValidationTest, AnUnknownHolderStillGoesToTheBoard) {
  const UserActivityObject result = validate(s("4711"), Mode::ondrel);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(result.userId, -1);
  // With no holder to supply an employee number, the badge number takes its place, and the board's
  // answer alone grants the access.
  EXPECT_EQ(result.employeeNo, result.badgeNo);
  EXPECT_EQ(result.picture, QByteArray());
  EXPECT_EQ(result.validationStatus, VS::ACCESS_GRANTED);
}

TEST_F(OndrelValidationTest, ReadsWithoutAUsableBadgeAreDeniedWithoutTheBoard) {
  // The two modes name the same fault differently: a read without a badge is invalidBadge in board
  // mode and unknownUser in standalone mode.
  const struct {
    const char* name;
    const char* raw;
    Mode mode;
    AS status;
  } cases[] = {
      {"nothing before the comma", ",023132", Mode::ondrel, AS::invalidBadge},
      {"nothing before the comma, standalone", ",023132", Mode::ondrelStandalone, AS::unknownUser},
      {"badge 0", "0", Mode::ondrel, AS::invalidBadge},
      {"badge 0, standalone", "00", Mode::ondrelStandalone, AS::unknownUser},
      // A text without a facility code: no format can make a card of it.
      {"no card for the board", "ABC", Mode::ondrel, AS::invalidBadge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    // Cleared for each case, so the failure sound found below belongs to this read.
    player_->played.clear();
    const UserActivityObject result = validate(s(c.raw), c.mode);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(result.validationStatus, VS::ACCESS_DENIED);
    EXPECT_EQ(result.accessStatus, c.status);
    EXPECT_EQ(result.rawBadgeData, s(c.raw));
    EXPECT_EQ(result.mode, c.mode);
    // The sound may start after validate() has returned, so the test waits up to two seconds.
    // value(0) then gives an empty string on an empty list, where first() would be undefined.
    EXPECT_TRUE(keltrin::testing::spinUntil([this] { return !player_->played.isEmpty(); }, 2000));
    EXPECT_EQ(player_->played.value(0), s("failure.wav"));
  }
}

// The encoder gives no card for a facility code wider than its field; the board is then never
// sent the bare bit length ("0x1A"), which would stand for a card without data.
TEST_F(OndrelValidationTest, AFacilityCodeTooWideForItsFieldIsDeniedWithoutTheBoard) {
  loadFormats(kPlainFormat);
  // The field is 8 bits wide and holds at most 255, so 256, which needs nine bits, is the smallest
  // code that does not fit.
  run(prefs().setString(s("ondrel_default_facility_code"), s("256")));
  // Confirms first that the encoder gives no card, as the rest of the test has no meaning
  // otherwise.
  ASSERT_EQ(WiegandInputParser::badgeNumberToWiegandHex(12345, 256), QString());
  const UserActivityObject result = validate(s("12345"));
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(result.validationStatus, VS::ACCESS_DENIED);
  EXPECT_EQ(result.accessStatus, AS::invalidBadge);
}

TEST_F(OndrelValidationTest, TheBoardsAnswerAndTheDirectionDecide) {
  Model::instance().readerDirectionIsEntry = false;
  // The answer's text has its own "Finger:true", but the refusal in the first member decides.
  boardAnswer_ = {false, s("Finger:true\nrelay=0")};
  // With this preference on, the board's answer is shown word for word in a toast.
  run(prefs().setBool(s("ondrel_debug"), true));
  UserActivityObject result = validate(s("1001"));
  EXPECT_TRUE(keltrin::testing::spinUntil([this] { return !player_->played.isEmpty(); }, 2000));
  EXPECT_EQ(player_->played.value(0), s("failure.wav"));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(calls_[0].isEntry);
  EXPECT_TRUE(calls_[0].standalone);
  EXPECT_EQ(result.validationStatus, VS::ACCESS_DENIED);
  EXPECT_EQ(result.accessStatus, AS::accessDenied);
  EXPECT_EQ(toasts_, QStringList{s("Ondrel Response: Finger:true\nrelay=0")});
  EXPECT_TRUE(snackBars_.isEmpty());

  // The link itself fails: no answer, a snack bar, no toast.
  toasts_.clear();
  // The debug preference is still on, but there is no answer to show, so the toast list stays
  // empty and the error goes to the snack bar.
  boardFails_ = true;
  result = validate(s("1001"));
  EXPECT_EQ(result.validationStatus, VS::ACCESS_DENIED);
  EXPECT_EQ(result.accessStatus, AS::accessDenied);
  EXPECT_EQ(snackBars_, QStringList{s("Ondrel Board Error link down")});
  EXPECT_TRUE(toasts_.isEmpty());
}

TEST_F(OndrelValidationTest, StandaloneNeedsNoDatabase) {
  DatabaseUtils::instance().reset();
  // Counted beforehand because earlier tests may have left reports. With the database closed, an
  // attempt to read it would show up as a new one.
  const int reportsBefore = int(ErrorReportingService::instance().recentReports().size());
  const UserActivityObject result = validate(s("1001"));
  EXPECT_EQ(result.validationStatus, VS::ACCESS_GRANTED);
  EXPECT_EQ(result.picture, QByteArray());
  EXPECT_FALSE(result.badgeNo.isEmpty());
  EXPECT_EQ(result.employeeNo, result.badgeNo);
  EXPECT_EQ(ErrorReportingService::instance().recentReports().size(), reportsBefore) << "something read the database";
}

// Looks at three chosen users: one with a badge, one without and one who does not exist. The raw
// text is "ignored" each time, so a card or number in the result has to come from the user's own
// badge.
TEST_F(OndrelValidationTest, AChosenUserGoesToTheBoardByTheirBadge) {
  insert(s("users"), {{s("id"), 2}, {s("first_name"), s("Grace")}, {s("last_name"), s("Hopper")}});
  insert(s("badges"), {{s("id"), 200}, {s("user_id"), 2}, {s("badge_no"), s("1234")}, {s("facility_code"), s("7")}});
  insert(s("users"), {{s("id"), 3}, {s("first_name"), s("No")}, {s("last_name"), s("Badge")}});

  UserActivityObject result = validate(s("ignored"), Mode::ondrel, 2);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].hex, WiegandInputParser::badgeNumberToWiegandHex(1234, 7));
  // A chosen user brings no template, and the board is told that the biometric check passed.
  EXPECT_TRUE(calls_[0].biometricSuccess);
  EXPECT_EQ(result.validationStatus, VS::ACCESS_GRANTED);
  EXPECT_EQ(result.badgeNo, s("1234"));
  // The raw data is replaced by the user's badge number, so the given text does not survive in the
  // result.
  EXPECT_EQ(result.rawBadgeData, s("1234"));
  EXPECT_TRUE(result.bSearched);
  EXPECT_EQ(result.messageContent, s("ALLOW"));

  calls_.clear();
  result = validate(s("ignored"), Mode::ondrel, 3);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(result.accessStatus, AS::invalidBadge);
  // "None" is the badge number given to a user without a badge. The progress view below treats the
  // same text as no number.
  EXPECT_EQ(result.badgeNo, s("None"));

  // No user has id 99, so the read stops before a decision: the status is NOT_VALIDATED and not a
  // denial.
  result = validate(s("ignored"), Mode::ondrel, 99);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(result.validationStatus, VS::NOT_VALIDATED);
  EXPECT_EQ(result.accessStatus, AS::notDefined);
}

// --- the progress view ---------------------------------------------------------------------

TEST(OndrelValidationLoadingTest, ThePhotoBoxTakesAShareOfTheScreensWidth) {
  // The share grows with the width: 35 % at 500 (175), 40 % at 700 and 900 (280 and 360) and 48 %
  // at 1000 (480). A width of 900 still belongs to the middle step.
  EXPECT_DOUBLE_EQ(OndrelValidationLoadingState::photoBoxWidth(1000), 480);
  EXPECT_DOUBLE_EQ(OndrelValidationLoadingState::photoBoxWidth(700), 280);
  EXPECT_DOUBLE_EQ(OndrelValidationLoadingState::photoBoxWidth(500), 175);
  EXPECT_DOUBLE_EQ(OndrelValidationLoadingState::photoBoxWidth(900), 360);
}

// Builds on the validator's fixture because the view reads the same preferences and decodes badges
// too.
class OndrelValidationLoadingStateTest : public OndrelValidationTest {
 protected:
  static UserInfo user(const char* badgeNo, const char* employeeNo = "") {
    UserInfo info;
    info.id = 2;
    info.firstName = s("Grace");
    info.lastName = s("Hopper");
    info.badgeNo = s(badgeNo);
    info.employeeNo = s(employeeNo);
    info.userImage = QByteArray("portrait");
    return info;
  }
};

TEST_F(OndrelValidationLoadingStateTest, ABadgeOfNoneShowsTheDecodedNumberOnceDecoded) {
  OndrelValidationLoadingState view;
  // setInputs() only starts the decoding. The badge line stays empty and hidden until the decoded
  // number has arrived, which is why the test waits for it below.
  view.setInputs({.user = user("None"), .badgeText = s("4711"), .standalone = false, .profile = profile()});
  EXPECT_TRUE(view.badgeText().isEmpty()) << "before decoding";
  EXPECT_FALSE(view.badgeVisible());
  ASSERT_TRUE(keltrin::testing::spinUntil([&view] { return !view.decodedBadge().isEmpty(); }, 2000));
  EXPECT_EQ(view.badgeText(), s("ID #: ") + view.decodedBadge());
  EXPECT_EQ(view.nameText(), s("Grace Hopper"));
  EXPECT_EQ(view.picture(), QByteArray("portrait"));

  // A real badge number is shown at once, so no wait is needed here.
  view.setInputs({.user = user("1234"), .badgeText = s("4711"), .standalone = false, .profile = profile()});
  EXPECT_EQ(view.badgeText(), s("ID #: 1234"));
}

TEST_F(OndrelValidationLoadingStateTest, StandaloneShowsNoNameButAlwaysThePhoto) {
  // Turning the images off is what separates the modes: the standalone view ignores the
  // preference, and the other one hides the photo.
  run(prefs().setBool(s("display_images"), false));
  OndrelValidationLoadingState view;
  view.setInputs({.user = user("1234"), .badgeText = s("1234"), .standalone = true, .profile = profile()});
  EXPECT_TRUE(view.nameText().isEmpty());
  EXPECT_TRUE(view.photoVisible());
  view.setInputs({.user = user("1234"), .badgeText = s("1234"), .standalone = false, .profile = profile()});
  EXPECT_EQ(view.nameText(), s("Grace Hopper"));
  EXPECT_FALSE(view.photoVisible());

  // The board mode's own switch hides the badge line.
  run(prefs().setBool(s("ondrel_hide_badge_number"), true));
  // The inputs are set again after the preference has changed, so that the view works out its
  // lines with the new value.
  view.setInputs({.user = user("1234"), .badgeText = s("1234"), .standalone = true, .profile = profile()});
  EXPECT_FALSE(view.badgeVisible());
}

TEST_F(OndrelValidationLoadingStateTest, NameBasedLookUpShowsTheEmployeeNumber) {
  run(prefs().setBool(s("enable_name_based_lookup"), true));
  OndrelValidationLoadingState view;
  // Both numbers are given, so the line shows which one wins: the employee number, with the label
  // changed from "ID #" to "Email".
  view.setInputs({.user = user("1234", "grace@example.org"), .badgeText = s("1234"), .profile = profile()});
  EXPECT_EQ(view.badgeText(), s("Email: grace@example.org"));
}

}  // namespace
}  // namespace ktr
