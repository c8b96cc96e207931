// The keyboard-wedge listener's key table: what each kind of key event does in each mode.

#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "keltrin2/test_support/app_database_test.h"
#include "tools/testing/log_capture.h"

namespace ktr {
namespace {

// One key event: a key, its modifiers, a press or release, a repeat or not.
struct Key {
  int key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  QEvent::Type type = QEvent::KeyPress;
  bool autoRepeat = false;
};

Key keypad(int key) { return {key, Qt::KeypadModifier}; }
Key release(int key) { return {key, Qt::NoModifier, QEvent::KeyRelease}; }
Key repeat(int key) { return {key, Qt::NoModifier, QEvent::KeyPress, true}; }
Key shifted(int key) { return {key, Qt::ShiftModifier}; }
const Key kEnter{Qt::Key_Return};

QString textOf(int key, Qt::KeyboardModifiers modifiers) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    const QChar letter(key);
    return modifiers & Qt::ShiftModifier ? QString(letter) : QString(letter.toLower());
  }
  if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return QString(QChar(key));
  return {};
}

class KeyboardWedgeTest : public ::testing::Test {
 protected:
  KeyboardWedgeTest() {
    listener_.setCollaborators(
        {[this] { return mode_; }, [this](const BadgeScanData& read) { reads_.push_back(read); }, {}});
  }

  void type(const std::vector<Key>& keys) {
    for (const Key& key : keys) {
      const QKeyEvent event(key.type, key.key, key.modifiers, textOf(key.key, key.modifiers), key.autoRepeat);
      listener_.processKeyEvent(event);
    }
  }

  QStringList readTexts() const {
    QStringList texts;
    for (const BadgeScanData& read : reads_) texts << read.badgeData;
    return texts;
  }

  // Refusals are kept in refused_, and the focused field is textFocused_, as the screen's item
  // reports them.
  void watchRefusalsAndFocus() {
    listener_.setCollaborators({[this] { return mode_; }, [this](const BadgeScanData& read) { reads_.push_back(read); },
                                [this](const BadgeScanData& read, ReadRefusal reason) {
                                  refused_.emplace_back(read, reason);
                                }});
    listener_.setTextFocusProbe([this] { return textFocused_; });
  }

  Mode mode_ = Mode::entry;
  KtrRawKeyboardListener listener_;
  std::vector<BadgeScanData> reads_;
  std::vector<std::pair<BadgeScanData, ReadRefusal>> refused_;
  bool textFocused_ = false;
};

TEST_F(KeyboardWedgeTest, KeysOfAScanningMode) {
  struct Case {
    const char* what;
    std::vector<Key> keys;
    QStringList reads;
  };
  const Case cases[] = {
      {"digits and Enter", {{Qt::Key_1}, {Qt::Key_2}, {Qt::Key_3}, {Qt::Key_4}, kEnter}, {"1234"}},
      {"a lone Enter", {kEnter}, {}},
      {"no Enter yet", {{Qt::Key_1}, {Qt::Key_2}}, {}},
      {"two reads", {{Qt::Key_1}, kEnter, {Qt::Key_2}, kEnter, kEnter}, {"1", "2"}},
      {"a held key counts once", {{Qt::Key_7}, repeat(Qt::Key_7), repeat(Qt::Key_7), kEnter}, {"7"}},
      {"a held Enter publishes once", {{Qt::Key_7}, kEnter, repeat(Qt::Key_Return)}, {"7"}},
      {"releases count for nothing", {release(Qt::Key_5), {Qt::Key_6}, release(Qt::Key_6), release(Qt::Key_Return), kEnter},
       {"6"}},
      {"the keypad's digits and Enter", {keypad(Qt::Key_1), {Qt::Key_2}, keypad(Qt::Key_Enter), kEnter}, {"2"}},
      {"punctuation is not collected", {{Qt::Key_1}, {Qt::Key_2}, {Qt::Key_Minus}, {Qt::Key_3}, {Qt::Key_4}, kEnter},
       {"1234"}},
      {"letters in upper case", {{Qt::Key_A}, {Qt::Key_B}, {Qt::Key_1}, kEnter}, {"AB1"}},
      {"letters with Shift", {{Qt::Key_Shift}, shifted(Qt::Key_A), shifted(Qt::Key_B), {Qt::Key_1}, kEnter}, {"AB1"}},
      {"spaces, modifiers, function keys",
       {{Qt::Key_Space}, {Qt::Key_Control}, {Qt::Key_F1}, {Qt::Key_Tab}, {Qt::Key_Escape}, {Qt::Key_Z}, kEnter},
       {"Z"}},
      {"symbols between digits and letters", {{Qt::Key_Colon}, {Qt::Key_At}, {Qt::Key_BracketLeft}, {Qt::Key_9}, kEnter},
       {"9"}},
      {"letters of another alphabet", {{Qt::Key_Adiaeresis}, {0x0416}, {Qt::Key_X}, kEnter}, {"X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reads_.clear();
    type(c.keys);
    EXPECT_EQ(readTexts(), c.reads);
    // Nothing a case leaves in the buffer, or in the run its keys made, carries over to the next.
    listener_.setSuspended(true);
    listener_.setSuspended(false);
    listener_.runWasTyped();
  }
}

TEST_F(KeyboardWedgeTest, AReadIsARawKeyboardInput) {
  type({{Qt::Key_4}, {Qt::Key_2}, kEnter});
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0], (BadgeScanData{.badgeType = QStringLiteral("raw_keyboard_input"), .badgeData = QStringLiteral("42")}));
}

TEST_F(KeyboardWedgeTest, OnlyTheScanningModesListen) {
  const std::vector<Mode> scanning = {Mode::entry,      Mode::exit,   Mode::multiEntry,   Mode::multiExit,
                                      Mode::liveValidationEntry, Mode::liveValidationExit, Mode::muster,
                                      Mode::events,     Mode::verification, Mode::autoEntryExit,
                                      Mode::ondrel,     Mode::ondrelStandalone, Mode::guardTour,
                                      Mode::checkpoint};
  for (int value = static_cast<int>(Mode::none); value <= static_cast<int>(Mode::search); ++value) {
    const auto mode = static_cast<Mode>(value);
    SCOPED_TRACE(toString(mode).toStdString());
    const bool listens = std::find(scanning.begin(), scanning.end(), mode) != scanning.end();
    EXPECT_EQ(KtrRawKeyboardListener::isScanningMode(mode), listens);
    mode_ = mode;
    reads_.clear();
    type({{Qt::Key_1}, {Qt::Key_2}, kEnter});
    EXPECT_EQ(readTexts(), listens ? QStringList{"12"} : QStringList{});
  }
}

TEST_F(KeyboardWedgeTest, TheBufferOutlivesAModeWithoutScanning) {
  type({{Qt::Key_1}, {Qt::Key_2}});
  mode_ = Mode::settings;
  type({{Qt::Key_3}, {Qt::Key_4}, kEnter});
  EXPECT_TRUE(reads_.empty());
  mode_ = Mode::exit;
  type({{Qt::Key_5}, kEnter});
  EXPECT_EQ(readTexts(), QStringList{"125"});
}

TEST_F(KeyboardWedgeTest, ASuspensionDropsItsKeysAndEmptiesTheBufferAtBothEnds) {
  type({{Qt::Key_1}, {Qt::Key_2}});
  listener_.setSuspended(true);
  type({{Qt::Key_S}, {Qt::Key_3}, kEnter});
  EXPECT_TRUE(reads_.empty());
  listener_.setSuspended(false);
  type({{Qt::Key_4}, kEnter});
  EXPECT_EQ(readTexts(), QStringList{"4"});

  // Keys typed while suspended never reach the buffer of the next read.
  listener_.setSuspended(true);
  type({{Qt::Key_9}});
  listener_.setSuspended(false);
  type({kEnter});
  EXPECT_EQ(readTexts(), QStringList{"4"});
}

// A run that cannot be read is refused only when it came at a wedge's pace: every key within
// WedgeRun::kKeyGapMs of the one before and Enter as quickly after the last, at least
// WedgeRun::kMinLength characters. Only a refused run keeps its Enter from the focused item.
TEST_F(KeyboardWedgeTest, AWedgesRunThatCannotBeReadIsRefusedAndAPersonsTypingIsLeftAlone) {
  watchRefusalsAndFocus();
  using Suspension = KtrRawKeyboardListener::Suspension;
  struct Case {
    const char* what;
    Mode mode;
    Suspension suspension;
    bool dialogOpen;
    bool textFocused;
    int gapMs;  // between the keys, Enter included
    std::optional<ReadRefusal> refusal;
  };
  const qint64 gap = WedgeRun::kKeyGapMs;
  const Case cases[] = {
      {"a PIN field has the keyboard", Mode::liveValidationEntry, Suspension::secret, false, true, 5,
       ReadRefusal::secretBeingTyped},
      {"a dialog is open", Mode::entry, Suspension::dialog, true, false, 5, ReadRefusal::dialogOpen},
      {"the pace at its limit", Mode::entry, Suspension::secret, false, true, int(gap), ReadRefusal::secretBeingTyped},
      {"a person types a PIN", Mode::liveValidationEntry, Suspension::secret, false, true, int(gap) + 1, std::nullopt},
      {"a list in settings mode", Mode::settings, Suspension::none, false, false, 5, ReadRefusal::screenTakesNoReads},
      {"a field in settings mode takes the keys", Mode::settings, Suspension::none, false, true, 5, std::nullopt},
      {"a person on a list in settings mode", Mode::settings, Suspension::none, false, false, 200, std::nullopt},
      // Over a dialog the dialog is what stands in the way, whatever the screen under it.
      {"a value dialog's field over the settings", Mode::settings, Suspension::dialog, true, true, 5,
       ReadRefusal::dialogOpen},
      {"a question over the settings", Mode::settings, Suspension::dialog, true, false, 5, ReadRefusal::dialogOpen},
      {"a password dialog over the settings", Mode::settings, Suspension::secret, true, true, 5,
       ReadRefusal::secretBeingTyped},
      {"a dialog over the board's settings", Mode::ondrelStandalone, Suspension::dialog, true, true, 5,
       ReadRefusal::dialogOpen},
      // A reader not set up reads no badge, dialog or none: the setup says why.
      {"a dialog over the reader's setup", Mode::readerSetup, Suspension::dialog, true, false, 5,
       ReadRefusal::screenTakesNoReads},
      {"a person types into a dialog over the settings", Mode::settings, Suspension::dialog, true, true, 200,
       std::nullopt},
  };
  qint64 now = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refused_.clear();
    reads_.clear();
    mode_ = c.mode;
    textFocused_ = c.textFocused;
    listener_.setDialogOpen(c.dialogOpen);
    listener_.setSuspension(c.suspension);
    bool keptEnter = false;
    for (const int key : {Qt::Key_5, Qt::Key_0, Qt::Key_0, Qt::Key_3, Qt::Key_Return}) {
      now += c.gapMs;
      QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, textOf(key, Qt::NoModifier));
      event.setTimestamp(quint64(now));
      const bool kept = listener_.processKeyEvent(event);
      if (key == Qt::Key_Return) keptEnter = kept;
      else EXPECT_FALSE(kept) << "only an Enter is kept back";
    }
    now += 1000;
    EXPECT_TRUE(reads_.empty());
    EXPECT_EQ(keptEnter, c.refusal.has_value());
    if (!c.refusal) {
      EXPECT_TRUE(refused_.empty());
      continue;
    }
    ASSERT_EQ(refused_.size(), 1u);
    EXPECT_EQ(refused_[0].first.badgeData, QStringLiteral("5003"));
    EXPECT_EQ(refused_[0].first.badgeType, QStringLiteral("raw_keyboard_input"));
    EXPECT_EQ(refused_[0].second, *c.refusal);
  }
  // Too short to be told apart.
  refused_.clear();
  mode_ = Mode::settings;
  textFocused_ = false;
  listener_.setDialogOpen(false);
  listener_.setSuspension(Suspension::none);
  type({{Qt::Key_1}, {Qt::Key_2}, kEnter});
  EXPECT_TRUE(refused_.empty());
}

// While a text field has the keyboard in a scanning mode, what a person types is the field's: none
// of it is collected, nor left behind for the next read. A wedge's run is still read, and its
// Enter is the read's rather than the field's.
TEST_F(KeyboardWedgeTest, APersonsTypingIntoAFieldIsNeverCollectedAndAWedgesRunStillIs) {
  bool textFocused = false;
  listener_.setTextFocusProbe([&textFocused] { return textFocused; });
  struct Typing {
    const char* keys;  // "\n" is Enter
    int gapMs;         // before each key
    bool intoField;
  };
  struct Case {
    const char* what;
    std::vector<Typing> typing;
    QStringList reads;
    bool keptLastEnter;
  };
  const int person = 200;
  const int wedge = 5;
  const Case cases[] = {
      {"a description typed, then a code with no field", {{"DOORAJAR", person, true}, {"CP02\n", wedge, false}},
       {"CP02"}, false},
      {"a search typed, then a badge into the same field", {{"ADA", person, true}, {"1001\n", wedge, true}}, {"1001"},
       true},
      {"a wedge's run while a field has the keyboard", {{"5003\n", wedge, true}}, {"5003"}, true},
      {"a person's number and Enter into a field", {{"5003\n", person, true}}, {}, false},
      {"a person's Enter after a quick word in a field", {{"AB", wedge, true}, {"\n", person, true}}, {}, false},
      {"a person's keys on a screen without a field are collected", {{"12", person, false}, {"3\n", wedge, false}},
       {"123"}, false},
  };
  qint64 now = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reads_.clear();
    bool keptLastEnter = false;
    for (const Typing& typing : c.typing) {
      // A moment passes between a person's typing and a badge.
      now += 1000;
      textFocused = typing.intoField;
      for (const char* key = typing.keys; *key != 0; ++key) {
        now += typing.gapMs;
        const int code = *key == '\n' ? int(Qt::Key_Return) : int(*key);
        QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier, textOf(code, Qt::NoModifier));
        event.setTimestamp(quint64(now));
        const bool kept = listener_.processKeyEvent(event);
        if (code == Qt::Key_Return) keptLastEnter = kept;
        else EXPECT_FALSE(kept) << "only an Enter is kept back";
      }
    }
    EXPECT_EQ(readTexts(), c.reads);
    EXPECT_EQ(keptLastEnter, c.keptLastEnter);
    // Nothing is left behind: a wedge's next badge with no field reads as itself.
    reads_.clear();
    textFocused = false;
    for (const int key : {Qt::Key_7, Qt::Key_7, Qt::Key_7, Qt::Key_Return}) {
      now += 1000;
      QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, textOf(key, Qt::NoModifier));
      event.setTimestamp(quint64(now));
      listener_.processKeyEvent(event);
    }
    EXPECT_EQ(readTexts(), QStringList{"777"});
    now += 1000;
  }
}

// A wedge's run is read as itself on a reading screen with no field: keys a person typed before a
// pause (a stray key, a word begun before the search box was tapped) are dropped, with a line in
// the log, instead of turning the badge into another. A person's own number ended with Enter is
// still read, however slowly it was typed.
TEST_F(KeyboardWedgeTest, AWedgesRunIsReadWithoutTheKeysAPersonTypedBeforeIt) {
  keltrin::testing::LogCapture log(QStringLiteral("keltrin.keyboard_wedge"));
  // One burst of keys: `keys` ("\n" is Enter, an upper-case letter comes with its own Shift press,
  // as a wedge types a capital) `gapMs` apart, the first `pauseMs` after the burst before.
  struct Burst {
    const char* keys;
    int gapMs;
    int pauseMs = 3000;
  };
  struct Case {
    const char* what;
    Mode mode;
    std::vector<Burst> bursts;
    QStringList reads;
    int droppedLines;
  };
  const int person = 150;
  const int wedge = 15;
  const Case cases[] = {
      {"keys typed, then a badge 3 s later", Mode::entry, {{"AB", person}, {"1001\n", wedge}}, {"1001"}, 1},
      {"a search begun on a group's screen", Mode::multiEntry, {{"SON", person}, {"1001\n", wedge, 60000}}, {"1001"}, 1},
      {"a stray key on patrol", Mode::checkpoint, {{"X", person}, {"CP01\n", wedge}}, {"CP01"}, 1},
      {"keys typed right before the badge", Mode::entry, {{"7", person}, {"1001\n", wedge, person}}, {"1001"}, 1},
      {"a person's number and Enter", Mode::entry, {{"5003\n", person}}, {"5003"}, 0},
      {"a person's number with a pause in it", Mode::exit, {{"50", person}, {"03\n", person}}, {"5003"}, 0},
      {"two badges one after the other", Mode::entry, {{"1001\n", wedge}, {"1002\n", wedge, 400}}, {"1001", "1002"}, 0},
      {"a badge after a person's read", Mode::entry, {{"12\n", person}, {"1001\n", wedge}}, {"12", "1001"}, 0},
  };
  qint64 now = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reads_.clear();
    log.clear();
    mode_ = c.mode;
    for (const Burst& burst : c.bursts) {
      now += burst.pauseMs - burst.gapMs;
      for (const char* key = burst.keys; *key != 0; ++key) {
        const bool capital = *key >= 'A' && *key <= 'Z';
        const int code = *key == '\n' ? int(Qt::Key_Return) : int(*key);
        now += burst.gapMs;
        if (capital) {
          QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
          shift.setTimestamp(quint64(now));
          listener_.processKeyEvent(shift);
          now += 1;
        }
        const Qt::KeyboardModifiers modifiers = capital ? Qt::ShiftModifier : Qt::NoModifier;
        QKeyEvent event(QEvent::KeyPress, code, modifiers, textOf(code, modifiers));
        event.setTimestamp(quint64(now));
        listener_.processKeyEvent(event);
      }
    }
    EXPECT_EQ(readTexts(), c.reads);
    EXPECT_EQ(log.lines.filter(QStringLiteral("dropped")).size(), c.droppedLines);
    // The dropped keys' count, never the keys.
    for (const QString& line : log.lines) EXPECT_FALSE(line.contains(QStringLiteral("SON"))) << line.toStdString();
    now += 1000;
  }
}

// A suspension ends the wedge's run that began before it, and the one typed while a secret had the
// keyboard: neither those keys nor a secret's ever join a read after it. A run begun while a dialog
// showed goes on once it closes: a badge presented as the dialog goes is read whole, not as its
// last characters. Every key comes at a wedge's pace, 15 ms after the one before.
TEST_F(KeyboardWedgeTest, ASuspensionEndsTheRunBegunBeforeItOrInASecretAndKeepsOneBegunInADialog) {
  using Suspension = KtrRawKeyboardListener::Suspension;
  // Keys ("\n" is Enter), or the suspension changing between two keys.
  struct Step {
    const char* keys;
    Suspension suspension = Suspension::none;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    QStringList reads;
  };
  const Case cases[] = {
      {"a badge presented as a dialog closes", {{"", Suspension::dialog}, {"50"}, {"", Suspension::none}, {"03\n"}},
       {"5003"}},
      {"keys typed before a dialog opened and closed",
       {{"12"}, {"", Suspension::dialog}, {"3"}, {"", Suspension::none}, {"456\n"}},
       {"456"}},
      {"a PIN typed at a wedge's pace, then the field left",
       {{"", Suspension::secret}, {"1234"}, {"", Suspension::none}, {"567\n"}},
       {"567"}},
      {"a dialog's password typed, then its button took the keyboard",
       {{"", Suspension::secret}, {"1234"}, {"", Suspension::dialog}, {"5"}, {"", Suspension::none}, {"67\n"}},
       {"567"}},
      {"keys typed before a PIN field took the keyboard",
       {{"12"}, {"", Suspension::secret}, {"3"}, {"", Suspension::none}, {"456\n"}},
       {"456"}},
  };
  qint64 now = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reads_.clear();
    mode_ = Mode::entry;
    for (const Step& step : c.steps) {
      if (*step.keys == 0) {
        listener_.setSuspension(step.suspension);
        continue;
      }
      for (const char* key = step.keys; *key != 0; ++key) {
        const int code = *key == '\n' ? int(Qt::Key_Return) : int(*key);
        now += 15;
        QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier, textOf(code, Qt::NoModifier));
        event.setTimestamp(quint64(now));
        listener_.processKeyEvent(event);
      }
    }
    EXPECT_EQ(readTexts(), c.reads);
    listener_.setSuspension(Suspension::none);
    now += 1000;
  }
}

// The enrolment and the visitor registration take a badge into their badge field: there a wedge's
// run, told by its pace, is a read wherever the keyboard is, and its Enter is the read's; what a
// person types is the form's and is neither collected nor refused. Over the form's dialog the run
// is refused, as on a reading screen.
TEST_F(KeyboardWedgeTest, TheRegistrationFormsReadAWedgesRunAndLeaveAPersonsTypingToTheForm) {
  watchRefusalsAndFocus();
  using Suspension = KtrRawKeyboardListener::Suspension;
  struct Case {
    const char* what;
    bool textFocused;
    Suspension suspension;
    int gapMs;  // between the keys, Enter included
    QStringList reads;
    std::optional<ReadRefusal> refusal;
  };
  const Case cases[] = {
      {"a wedge while a field has the keyboard", true, Suspension::none, 5, {"EN0042"}, std::nullopt},
      {"a wedge while no field has it", false, Suspension::none, 5, {"EN0042"}, std::nullopt},
      {"a person typing into a field", true, Suspension::none, 200, {}, std::nullopt},
      {"a person typing beside the fields", false, Suspension::none, 200, {}, std::nullopt},
      {"a wedge over the form's dialog", true, Suspension::dialog, 5, {}, ReadRefusal::dialogOpen},
  };
  qint64 now = 1000;
  for (const Mode mode : {Mode::enrollment, Mode::visitor}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(toString(mode).toStdString() + ": " + c.what);
      reads_.clear();
      refused_.clear();
      mode_ = mode;
      textFocused_ = c.textFocused;
      listener_.setSuspension(c.suspension);
      bool keptEnter = false;
      for (const std::pair<int, Qt::KeyboardModifiers>& key :
           {std::pair{int(Qt::Key_Shift), Qt::KeyboardModifiers(Qt::NoModifier)}, {Qt::Key_E, Qt::ShiftModifier},
            {Qt::Key_Shift, Qt::NoModifier}, {Qt::Key_N, Qt::ShiftModifier}, {Qt::Key_0, Qt::NoModifier},
            {Qt::Key_0, Qt::NoModifier}, {Qt::Key_4, Qt::NoModifier}, {Qt::Key_2, Qt::NoModifier},
            {Qt::Key_Return, Qt::NoModifier}}) {
        now += c.gapMs;
        QKeyEvent event(QEvent::KeyPress, key.first, key.second, textOf(key.first, key.second));
        event.setTimestamp(quint64(now));
        const bool kept = listener_.processKeyEvent(event);
        if (key.first == Qt::Key_Return) keptEnter = kept;
        else EXPECT_FALSE(kept) << "only an Enter is kept back";
      }
      now += 1000;
      EXPECT_EQ(readTexts(), c.reads);
      EXPECT_EQ(keptEnter, !c.reads.isEmpty() || c.refusal.has_value());
      if (c.refusal) {
        ASSERT_EQ(refused_.size(), 1u);
        EXPECT_EQ(refused_[0].first.badgeData, QStringLiteral("EN0042"));
        EXPECT_EQ(refused_[0].second, *c.refusal);
      } else {
        EXPECT_TRUE(refused_.empty());
      }
    }
  }
  listener_.setSuspension(Suspension::none);
}

// The listener's own collaborators: the application's current mode and its badge-scan stream.
class KeyboardWedgeStreamTest : public app_testing::AppDatabaseTest {
 protected:
  KeyboardWedgeStreamTest() { loadDatabaseOnSetUp_ = false; }
};

TEST_F(KeyboardWedgeStreamTest, ReadsGoToTheBadgeScanStreamUnlessScanningIsDisabled) {
  KtrRawKeyboardListener listener;
  std::vector<BadgeScanData> heard;
  auto subscription = BadgeScanStream::instance().badgeScanStream().listen([&](const BadgeScanData& read) { heard.push_back(read); });
  const auto typeRead = [&](int key) {
    for (const int k : {key, static_cast<int>(Qt::Key_Return)}) {
      const QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
      listener.processKeyEvent(event);
    }
  };

  Model::instance().currentMode = Mode::settings;
  typeRead(Qt::Key_1);
  Model::instance().currentMode = Mode::muster;
  typeRead(Qt::Key_2);
  ScanDisabledStream::instance().setScanState(true);
  typeRead(Qt::Key_3);
  ScanDisabledStream::instance().setScanState(false);
  typeRead(Qt::Key_4);
  app_testing::processEvents();

  // The disabled read is gone for good: the buffer was emptied all the same.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].badgeData, QStringLiteral("2"));
  EXPECT_EQ(heard[1].badgeData, QStringLiteral("4"));
  EXPECT_EQ(heard[1].badgeType, QStringLiteral("raw_keyboard_input"));
}

}  // namespace
}  // namespace ktr
