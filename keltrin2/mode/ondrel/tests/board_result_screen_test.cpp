// The result screen in the board modes, against the board simulator: its board-mode validator
// decides, the PIN of a PIN template is asked in the screen's own dialog, and the board receives
// the card marked with the PIN check's outcome; a link that fails is told in a red snack bar.

#include <stdexcept>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/mode/ondrel/tests/board_test_world.h"
#include "keltrin2/validation/screen/user_validation_page_state.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "keltrin2/wiegand/wiegand_input_parser.h"

namespace ktr {
namespace {

using board_testing::kTestKey;
using board_testing::s;
using page_testing::processEvents;
using page_testing::run;

// Runs the validation screen's state without its visible page: each test opens a read through
// openForRead, spins the event loop until the state is decided, then compares the state's result
// with what the simulator received.
class BoardResultScreenTest : public page_testing::PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    Model::instance().reset();
    WiegandFormatFactory::reset();
    // These limits, the model and the format factory outlive a single test, so TearDown puts them
    // back as well.
    OndrelHttpService::setLimitsForTests(board_testing::shortLimits());
    keltrin::sim::SimBoard::Options options;
    options.key = kTestKey;
    ASSERT_TRUE(board_.start(options));
    run(prefs().setBool(s("is_demo_mode"), false));
    run(prefs().setBool(s("ondrel_standalone_enabled"), true));
    run(prefs().setString(s("ondrel_ip"), s("127.0.0.1")));
    // The simulator's port is known only once it has started, so this preference has to follow the
    // start.
    run(prefs().setString(s("ondrel_port"), QString::number(board_.port())));
    run(prefs().setString(s("ondrel_key"), kTestKey));
    Model::instance().readerDirectionIsEntry = true;
  }
  void TearDown() override {
    // The replaced validator is static and would otherwise decide the reads of later tests too.
    UserValidationPageState::setValidatorForTests({});
    // The screens are destroyed while the board and the model still stand, before either is
    // stopped or reset.
    states_.clear();
    board_.stop();
    OndrelHttpService::setLimitsForTests({});
    WiegandFormatFactory::reset();
    Model::instance().reset();
    PageTestWorld::TearDown();
  }

  // Opens the validation screen for one read. The reference stays valid when further screens are
  // opened, because the vector holds pointers and moves only those; it ends when states_ is
  // cleared.
  UserValidationPageState& openForRead(const QString& badge, Mode mode) {
    ValidationScreenArguments arguments;
    arguments.badgeScanData = BadgeScanData{.badgeData = badge};
    arguments.mode = mode;
    // The stack gets a page below the validation screen, so that popping the screen leaves a route
    // to return to.
    Navigator::instance().reset({s("EntryExitPage"), {}, {}}, QString(routes::kEntryExit));
    // The route with its arguments has to be in place before start(), which is given none of its
    // own.
    Navigator::instance().push({s("UserValidationPage"), {}, QVariant::fromValue(arguments)},
                               QString(routes::kUserValidation));
    auto state = std::make_unique<UserValidationPageState>();
    state->start();
    states_.push_back(std::move(state));
    return *states_.back();
  }
  // Gives up after 5000 ms, so a verdict that does not come fails the test instead of hanging it.
  static bool decided(UserValidationPageState& state) {
    return keltrin::testing::spinUntil([&state] { return state.resultState() == s("result"); }, 5000);
  }

  keltrin::sim::SimBoard board_;
  std::vector<std::unique_ptr<UserValidationPageState>> states_;
};

TEST_F(BoardResultScreenTest, TheBoardDecidesAReadInTheBoardModes) {
  UserValidationPageState& state = openForRead(s("1001"), Mode::ondrelStandalone);
  EXPECT_TRUE(state.boardMode());
  // Read before the event loop is spun again, while the exchange with the board is still open.
  EXPECT_EQ(state.resultState(), s("waiting"));
  ASSERT_TRUE(decided(state));
  ASSERT_TRUE(state.result());
  EXPECT_EQ(state.result()->validationStatus, ValidationStatus::ACCESS_GRANTED);
  ASSERT_EQ(board_.requestsTo(s("/send_wiegand")).size(), 1);
  EXPECT_EQ(board_.requestsTo(s("/send_wiegand")).first().verdict, s("granted"));
}

// Runs the same card twice, once with the PIN 12 and once with the dialog cancelled. Cancelling
// does not hold the card back: one command still goes out, and it is the marked byte that tells
// the two apart.
TEST_F(BoardResultScreenTest, ThePinOfAPinTemplateIsAskedInTheScreensDialog) {
  // The fields adjoin without overlapping: 16 bits from 1, 8 bits from 17, and the single
  // BiometricFailure bit at 25.
  ASSERT_TRUE(WiegandFormatFactory::loadFromText(s("[Bio26]\nenabled=true\nreverse byte order=true\nnumber bits=26\n"
                                                   "field 1=Facility Code, 17, 8, LEFT_TO_RIGHT\n"
                                                   "field 2=Employee No, 1, 16, LEFT_TO_RIGHT\n"
                                                   "field 3=BiometricFailure, 25, 1, LEFT_TO_RIGHT\n")));
  const QString card = WiegandInputParser::badgeNumberToWiegandHex(200, 2);
  // Replaces the characters at positions 4 and 5 with 02. The expected card differs from this one
  // in that byte at most: 02 after the right PIN, 03 after a cancelled dialog.
  const QString marked = card.left(4) + s("02") + card.mid(6);
  for (const auto& [answer, firstByte, status] :
       {std::tuple{std::optional<QString>(s("12")), s("02"), ValidationStatus::ACCESS_GRANTED},
        std::tuple{std::optional<QString>(), s("03"), ValidationStatus::ACCESS_DENIED}}) {
    SCOPED_TRACE(answer.value_or(s("cancelled")).toStdString());
    // The simulator keeps its requests across rounds, so without this the second round would count
    // two commands.
    board_.clearRequests();
    UserValidationPageState& state = openForRead(marked + s(",023132"), Mode::ondrelStandalone);
    ASSERT_TRUE(keltrin::testing::spinUntil([&state] { return state.pinDialogOpen(); }, 3000));
    // Requests to every path are counted here, so even asking for a challenge before the PIN would
    // fail.
    EXPECT_TRUE(board_.requests().isEmpty()) << "nothing goes to the board before the PIN";
    answer ? state.answerPinDialog(*answer) : state.cancelPinDialog();
    EXPECT_FALSE(state.pinDialogOpen());
    ASSERT_TRUE(decided(state));
    EXPECT_EQ(state.result()->validationStatus, status);
    ASSERT_EQ(board_.requestsTo(s("/send_wiegand")).size(), 1);
    // Only the end of the plaintext is compared, as the numbers at its start change with each
    // exchange.
    EXPECT_TRUE(board_.requestsTo(s("/send_wiegand")).first().plaintext.value_or(QString()).endsWith(
        s("&wiegand=") + card.left(4) + firstByte + card.mid(6)));
  }
}

TEST_F(BoardResultScreenTest, AScreenThatGoesWhileThePinIsAskedLeavesNothingWaiting) {
  ASSERT_TRUE(WiegandFormatFactory::loadFromText(s("[Bio26]\nenabled=true\nreverse byte order=true\nnumber bits=26\n"
                                                   "field 1=Employee No, 1, 16, LEFT_TO_RIGHT\n"
                                                   "field 2=BiometricFailure, 25, 1, LEFT_TO_RIGHT\n")));
  UserValidationPageState& state = openForRead(WiegandInputParser::badgeNumberToWiegandHex(200, 1) + s(",023132"),
                                               Mode::ondrelStandalone);
  ASSERT_TRUE(keltrin::testing::spinUntil([&state] { return state.pinDialogOpen(); }, 3000));
  Navigator::instance().pop();
  // Destroys the state while its PIN question is still open. The reference above dangles from here
  // on, so the code below looks at the board alone.
  states_.clear();
  // The validator goes on without a PIN: the board hears of a failed check, nothing is granted.
  ASSERT_TRUE(keltrin::testing::spinUntil([this] { return !board_.requestsTo(s("/send_wiegand")).isEmpty(); }, 5000));
  // Lets work that is still queued run while the board and the model exist, so that a late use of
  // the destroyed screen would surface in this test.
  processEvents();
}

TEST_F(BoardResultScreenTest, AFailingBoardLinkIsToldInARedSnackBarOfThreeSeconds) {
  // The screen's own board-mode validator, on a link that fails as a broken network does.
  UserValidationPageState::setValidatorForTests(
      [](UserValidationPageState::ValidationRequest request) -> QCoro::Task<std::optional<UserActivityObject>> {
        // The validator lives in this coroutine's frame and so lasts until the awaited validation
        // below has finished.
        OndrelValidation validator(request.mode, std::move(request.boardScreen),
                                   [](QString, bool, bool, bool) -> QCoro::Task<OndrelResponseResult> {
                                     throw std::runtime_error("link down");
                                     // Not reached, but its presence makes the lambda a coroutine:
                                     // the exception is then stored in the task and thrown where
                                     // that is awaited, not out of the call itself.
                                     co_return OndrelResponseResult{};
                                   });
        QCoro::Task<UserActivityObject> validating = validator.validateBadge(request.badgeData, request.userId);
        co_return co_await std::move(validating);
      });
  UserValidationPageState& state = openForRead(s("1001"), Mode::ondrelStandalone);
  // A broken link still ends in a decided result, a denial, and does not leave the screen waiting.
  ASSERT_TRUE(decided(state));
  EXPECT_EQ(state.result()->validationStatus, ValidationStatus::ACCESS_DENIED);
  ASSERT_EQ(ui_->snackBarRequests.size(), 1u);
  const SnackBarRequest& shown = ui_->snackBarRequests.front();
  // Only the translated message and the space after it are fixed; the text that follows is left
  // open.
  EXPECT_TRUE(shown.text.startsWith(AppLocalizations::translate("ondrel_board_error") + s(" "))) << shown.text.toStdString();
  EXPECT_EQ(shown.backgroundColor, QColor(Qt::red));
  EXPECT_EQ(shown.durationMs, 3000);
}

}  // namespace
}  // namespace ktr
