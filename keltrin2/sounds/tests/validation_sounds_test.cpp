#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using app_testing::run;
using keltrin::testing::spinFor;
using keltrin::testing::spinUntil;

class RecordingPlayer : public vane::AudioPlayer {
 public:
  QCoro::Task<vane::MediaStart> play(QUrl source) override {
    const QString file = source.toLocalFile();
    played << QFileInfo(file).fileName();
    QFile content(file);
    // Read during the call, since a custom sound is a temporary file that is gone once MediaPlayer
    // drops it.
    lastContent = content.open(QIODevice::ReadOnly) ? content.readAll() : QByteArray();
    co_return failure.isEmpty() ? vane::MediaStart{true, QString()} : vane::MediaStart{false, failure};
  }
  // Fails with the same text as play(), so a failure at start-up and one at a result look alike to
  // MediaPlayer's check for repeats.
  vane::MediaStart prepare() override {
    ++prepared;
    return failure.isEmpty() ? vane::MediaStart{true, QString()} : vane::MediaStart{false, failure};
  }
  void stop() override {}
  void setVolume(double) override {}
  QStringList played;
  QByteArray lastContent;
  int prepared = 0;
  // Why nothing plays; empty: sounds play.
  QString failure;
};

// What the sounds' category logs meanwhile, as long as it lives.
class SoundsLog {
 public:
  SoundsLog() {
    // The list is static and outlives each log, so it has to be emptied here.
    lines().clear();
    // A message handler is a plain function pointer, so the lambda cannot capture; that is why the
    // lines and the previous handler are static, and why only one log may live at a time. Messages
    // are still passed on to the previous handler.
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
      if (context.category && qstrcmp(context.category, "keltrin.app.sounds") == 0) lines() << text;
      previous_(type, context, text);
    });
  }
  ~SoundsLog() { qInstallMessageHandler(previous_); }
  static QStringList& lines() {
    static QStringList logged;
    return logged;
  }

 private:
  static inline QtMessageHandler previous_ = nullptr;
};

class RecordingSpeech : public vane::TextToSpeech {
 public:
  bool available() const override { return true; }
  // Appends the voice set last, so a text spoken before any setVoice() call shows up without the
  // bracketed numbers.
  void speak(const QString& text, const QString&) override { spoken << text + voice; }
  void stop() override {}
  void setVoice(double volume, double rate, double pitch) override {
    voice = QStringLiteral(" (%1, %2, %3)").arg(volume).arg(rate).arg(pitch);
  }
  // Each text with the voice it was spoken in.
  QStringList spoken;
  QString voice;
};

class ValidationSoundsTest : public app_testing::AppDatabaseTest {
 protected:
  ValidationSoundsTest() { loadDatabaseOnSetUp_ = false; }
  void SetUp() override {
    AppDatabaseTest::SetUp();
    AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE));
    PlatformPlugins::replace<vane::AudioPlayer>(player_);
    PlatformPlugins::replace<vane::TextToSpeech>(speech_);
    ReaderProfileChangeStream::instance().reset();
    // Has to drop any service fetched earlier, or init() would keep it and the recording player
    // would never be asked.
    MediaPlayer::instance().reset();
    // Subscribes anew, so it follows the reset of the stream it listens to.
    sounds().reset();
    // Must come after reset(), which puts the delay back to 1000 ms; 60 ms keeps the spoken cases
    // quick yet leaves room to observe the wait.
    sounds().setSpeechDelay(std::chrono::milliseconds(60));
  }
  void TearDown() override {
    sounds().reset();
    // The singleton outlives the fixture and would otherwise hold on to this test's recording
    // player.
    MediaPlayer::instance().reset();
    PlatformPlugins::resetReplacements();
    AppAssets::setFolder(QString());
    AppDatabaseTest::TearDown();
  }
  static ValidationSounds& sounds() { return ValidationSounds::instance(); }
  // A new profile in the store, announced as a synchronisation announces it.
  static void announceProfile(const QString& soundList, bool speech, const QString& customGranted = QString()) {
    run(prefs().setString(QStringLiteral("reader_validation_sounds"), soundList));
    run(prefs().setBool(QStringLiteral("enable_validation_tts"), speech));
    run(prefs().setString(QStringLiteral("custom_access_granted_sound"), customGranted));
    // Announced only once all three preferences are stored; processing events then lets the
    // profile reach ValidationSounds before the next result.
    ReaderProfileChangeStream::instance().setStatus();
    app_testing::processEvents();
  }
  // Plays one result and lets its spoken text, if any, come.
  QString playOne(int kind) {
    // Cleared first so that the returned names and the spoken texts belong to this one result. The
    // custom sound's content is not cleared.
    player_->played.clear();
    speech_->spoken.clear();
    run(sounds().playReaderValidationSound(kind));
    return player_->played.join(u',');
  }

  std::shared_ptr<RecordingPlayer> player_ = std::make_shared<RecordingPlayer>();
  std::shared_ptr<RecordingSpeech> speech_ = std::make_shared<RecordingSpeech>();
};

TEST_F(ValidationSoundsTest, TheSoundListChoosesEachKindsSound) {
  struct Case {
    const char* list;
    int kind;
    const char* played;
  };
  // The list's entry at position kind picks the sound number. For "3;1;2;4" and kind 2 that is
  // entry 1, hence success.wav; in "1;2;3; 2 " the fourth entry is trimmed to 2, hence
  // failure.wav. Kinds 0, 5 and 9 are no results and stay silent whatever the list says.
  const Case cases[] = {
      {"", 1, "success.wav"},     {"", 2, "failure.wav"},        {"", 3, "error.wav"},
      {"", 4, "success.wav"},     {"", 5, ""},                   {"", 0, ""},
      {"1;2;3;4", 2, "failure.wav"},
      // Kind 1 chose the custom sound, and this profile has none.
      {"0;2;3;4", 1, ""},
      // A missing fourth entry counts as 4; missing second and third ones as 2 and 3.
      {"1;2;3", 4, "success.wav"}, {"1", 3, "error.wav"},       {"1", 2, "failure.wav"},
      // An entry that is not a number is the kind's own; a number without a sound plays nothing.
      {"x;2;3;4", 1, "success.wav"}, {"7;2;3", 1, ""},          {"1;2;3; 2 ", 4, "failure.wav"},
      {"3;1;2;4", 2, "success.wav"}, {"1;2;3;4", 9, ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.list) + " kind " + std::to_string(row.kind));
    announceProfile(QString::fromLatin1(row.list), false);
    EXPECT_EQ(playOne(row.kind), QString::fromLatin1(row.played));
    EXPECT_TRUE(speech_->spoken.isEmpty());
  }
}

TEST_F(ValidationSoundsTest, ASilentChoiceStillSpeaksTheKindsTextASecondLater) {
  announceProfile(QStringLiteral("0;2;3;4"), true);
  player_->played.clear();
  // The coroutine runs at once up to its sleep, so the delay is already counting while the task is
  // held here.
  auto result = sounds().playReaderValidationSound(1);
  // Well below the 60 ms set in SetUp(), so the text must still be pending.
  spinFor(20);
  EXPECT_TRUE(speech_->spoken.isEmpty()) << "spoken before its delay";
  run(std::move(result));
  // At full volume, normal pace and pitch.
  EXPECT_EQ(speech_->spoken, QStringList{QStringLiteral("Entry Granted (1, 0.5, 1)")});
  EXPECT_TRUE(player_->played.isEmpty());

  // Each kind its own text; a sound number without a sound is still followed by its text.
  announceProfile(QStringLiteral("1;2;7;4"), true);
  // Kind 3 meets entry 7, which has no sound, and must still be spoken.
  const std::pair<int, const char*> texts[] = {{2, "Access Denied"}, {3, "User Not Found"}, {4, "Exit Granted"}};
  for (const auto& [kind, text] : texts) {
    playOne(kind);
    EXPECT_EQ(speech_->spoken, QStringList{QString::fromLatin1(text) + QStringLiteral(" (1, 0.5, 1)")});
  }
  // Kind 6 is no result, so it returns before both sound and speech even though speech is on.
  playOne(6);
  EXPECT_TRUE(speech_->spoken.isEmpty());
}

TEST_F(ValidationSoundsTest, ACustomSoundIsPlayedFromTheProfilesBase64) {
  // A recognisable header and 40 filler bytes: enough to compare what was decoded, not something
  // to listen to.
  const QByteArray amr = QByteArray("#!AMR\n") + QByteArray(40, '\x3c');
  announceProfile(QStringLiteral("0;2;3;4"), false, QString::fromLatin1(amr.toBase64()));
  // The rest of the temporary file's name is random, so only its ending can be compared.
  ASSERT_EQ(playOne(1).right(4), QStringLiteral(".amr"));
  EXPECT_EQ(player_->lastContent, amr);

  // Text that is not Base64 plays nothing and fails nothing.
  announceProfile(QStringLiteral("0;2;3;4"), false, QStringLiteral("not*base64!"));
  EXPECT_EQ(playOne(1), QString());
}

TEST_F(ValidationSoundsTest, AProfileChangeCountsFromTheNextResult) {
  announceProfile(QString(), false);
  EXPECT_EQ(playOne(1), QStringLiteral("success.wav"));
  EXPECT_TRUE(speech_->spoken.isEmpty());
  announceProfile(QStringLiteral("2;2;3;4"), true);
  // Entry 1 is now 2, which changes the sound but not the words: the text follows the kind, not
  // the sound number.
  EXPECT_EQ(playOne(1), QStringLiteral("failure.wav"));
  EXPECT_EQ(speech_->spoken, QStringList{QStringLiteral("Entry Granted (1, 0.5, 1)")});
}

TEST_F(ValidationSoundsTest, TheBeepIsFollowedBySpeechOnlyWhenSpeechIsOn) {
  run(sounds().playBeepSound());
  EXPECT_EQ(player_->played, QStringList{QStringLiteral("beep.ogg")});
  EXPECT_TRUE(speech_->spoken.isEmpty());
  announceProfile(QString(), true);
  run(sounds().playBeepSound());
  EXPECT_EQ(speech_->spoken, QStringList{QStringLiteral("Beep (1, 0.5, 1)")});
}

// A machine where no sound can play says why once, when the player is made ready at start-up,
// rather than at every result; after a sound has played, a failure is news again.
TEST_F(ValidationSoundsTest, WhyNoSoundPlaysIsLoggedOnceNotAtEveryResult) {
  SoundsLog log;
  player_->failure = QStringLiteral("there is no sound output");
  // Logs the one expected line through noteStart(), which also stores the error for the results
  // that follow.
  MediaPlayer::instance().prepare();
  EXPECT_EQ(player_->prepared, 1);
  EXPECT_EQ(log.lines().join(u'\n').toStdString(), "Playback error: there is no sound output");
  // Four results and a beep fail with the stored error, so none of them may add a line.
  for (const int kind : {1, 2, 3, 1}) playOne(kind);
  run(sounds().playBeepSound());
  app_testing::processEvents();
  EXPECT_EQ(log.lines().size(), 1) << log.lines().join(u'\n').toStdString();

  player_->failure.clear();
  // A successful start clears the stored error, so the same text is logged again by the next
  // failure, making two lines.
  playOne(1);
  player_->failure = QStringLiteral("there is no sound output");
  playOne(2);
  app_testing::processEvents();
  EXPECT_EQ(log.lines().size(), 2) << log.lines().join(u'\n').toStdString();
}

TEST_F(ValidationSoundsTest, WithoutPlayerOrSpeechNothingFails) {
  PlatformPlugins::replace<vane::AudioPlayer>(nullptr);
  PlatformPlugins::replace<vane::TextToSpeech>(nullptr);
  // After the replacement, so that the next init() looks the service up again and finds none.
  MediaPlayer::instance().reset();
  announceProfile(QString(), true);
  run(sounds().playReaderValidationSound(1));
  run(sounds().playBeepSound());
  EXPECT_TRUE(player_->played.isEmpty());
}

TEST(ValidationSoundAssetsTest, EverySoundShips) {
  for (const char* name : {"success.wav", "failure.wav", "error.wav", "beep.ogg"}) {
    // Joined as adjacent literals, so the macro must expand to a string literal.
    QFile file(QStringLiteral(KELTRIN_ASSETS_SOURCE "/sounds/") + QString::fromLatin1(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    // WAV files begin with RIFF and Ogg files with OggS; an empty or cut-off asset fails here.
    const QByteArray head = file.read(4);
    EXPECT_TRUE(head == "RIFF" || head == "OggS") << name;
  }
}

}  // namespace
}  // namespace ktr
