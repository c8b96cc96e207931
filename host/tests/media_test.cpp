// The desktop's sound playback and recording against a real sound server (a PulseAudio daemon
// with a null sink and a tone source): sounds are decoded and played, recordings written and
// finished.

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

#include "host/linux/desktop_services.h"
#include "host/tests/sound_server.h"
#include "tools/testing/child_process.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/event_loop.h"

namespace host {
namespace {

using keltrin::testing::runInChildProcess;
using keltrin::testing::spinFor;
using keltrin::testing::spinUntil;
// Qualified: QCoro has a waitFor of its own that argument lookup finds too.
template <class T>
T finish(QCoro::Task<T> task) {
  return keltrin::testing::waitFor(std::move(task));
}

// A 440 Hz tone as 16-bit mono PCM WAV at 44.1 kHz.
void writeTone(const QString& path, int milliseconds) {
  constexpr int kRate = 44100;
  const int samples = kRate * milliseconds / 1000;
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  QDataStream out(&file);
  out.setByteOrder(QDataStream::LittleEndian);
  const quint32 dataBytes = quint32(samples) * 2;
  out.writeRawData("RIFF", 4);
  out << quint32(36 + dataBytes);
  out.writeRawData("WAVEfmt ", 8);
  out << quint32(16) << quint16(1) << quint16(1) << quint32(kRate) << quint32(kRate * 2) << quint16(2) << quint16(16);
  out.writeRawData("data", 4);
  out << dataBytes;
  for (int i = 0; i < samples; ++i) out << qint16(8000 * std::sin(2 * M_PI * 440 * i / kRate));
}

// What ffprobe says of a recording's container and its first stream.
struct RecordedAudio {
  QString container;
  QString codec;
  QString profile;
  int sampleRate = 0;
  int channels = 0;
  qint64 bitRate = 0;
};
RecordedAudio probeRecording(const QString& path) {
  QProcess ffprobe;
  ffprobe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=format_name:stream=codec_name,profile,sample_rate,channels,bit_rate"),
                 QStringLiteral("-of"), QStringLiteral("json"), path});
  if (!ffprobe.waitForFinished(30000)) return {};
  const QJsonObject answer = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
  const QJsonObject stream = answer.value(QStringLiteral("streams")).toArray().first().toObject();
  return {answer.value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")).toString(),
          stream.value(QStringLiteral("codec_name")).toString(),
          stream.value(QStringLiteral("profile")).toString(),
          stream.value(QStringLiteral("sample_rate")).toString().toInt(),
          stream.value(QStringLiteral("channels")).toInt(),
          stream.value(QStringLiteral("bit_rate")).toString().toLongLong()};
}

class DesktopMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sound_.failure().isEmpty()) << sound_.failure().toStdString(); }

  QString path(const QString& name) const { return folder_.filePath(name); }

  test_support::SoundServer sound_;
  QTemporaryDir folder_;
};

TEST_F(DesktopMediaTest, SoundIsPlayingWhenThePlayerSaysItStarted) {
  writeTone(path(QStringLiteral("tone.wav")), 2000);
  DesktopAudioPlayer player;
  const vane::MediaStart ready = player.prepare();
  EXPECT_TRUE(ready.started) << ready.error.toStdString();
  const vane::MediaStart start = finish(player.play(QUrl::fromLocalFile(path(QStringLiteral("tone.wav")))));
  ASSERT_TRUE(start.started) << start.error.toStdString();
  EXPECT_TRUE(spinUntil([&] { return sound_.playingStreams() == 1; }));

  // A second sound replaces the first on the one player.
  writeTone(path(QStringLiteral("second.wav")), 2000);
  const vane::MediaStart second = finish(player.play(QUrl::fromLocalFile(path(QStringLiteral("second.wav")))));
  EXPECT_TRUE(second.started) << second.error.toStdString();
  player.stop();
}

TEST_F(DesktopMediaTest, WhatIsNoPlayableSoundFailsTheStart) {
  QFile text(path(QStringLiteral("text.wav")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write(QByteArray("This is not a sound at all, whatever its name says.\n").repeated(64));
  text.close();
  const std::pair<const char*, QUrl> cases[] = {
      {"missing file", QUrl::fromLocalFile(path(QStringLiteral("missing.wav")))},
      {"text named like a sound", QUrl::fromLocalFile(path(QStringLiteral("text.wav")))},
      {"no address", QUrl()},
  };
  DesktopAudioPlayer player;
  for (const auto& [name, source] : cases) {
    const vane::MediaStart start = finish(player.play(source));
    EXPECT_FALSE(start.started) << name;
    EXPECT_FALSE(start.error.isEmpty()) << name;
  }
  // The player is still good for a real sound afterwards.
  writeTone(path(QStringLiteral("tone.wav")), 500);
  const vane::MediaStart after = finish(player.play(QUrl::fromLocalFile(path(QStringLiteral("tone.wav")))));
  EXPECT_TRUE(after.started) << after.error.toStdString();
}

TEST_F(DesktopMediaTest, RecordingStartsStopsAndLeavesAFinishedFile) {
  DesktopAudioRecorder recorder;
  ASSERT_TRUE(recorder.available());
  EXPECT_EQ(finish(recorder.stop()), std::nullopt);  // nothing to stop yet

  const QString note = path(QStringLiteral("note.m4a"));
  const vane::MediaStart start = finish(recorder.start(note));
  ASSERT_TRUE(start.started) << start.error.toStdString();
  EXPECT_TRUE(recorder.isRecording());
  EXPECT_FALSE(finish(recorder.start(path(QStringLiteral("second.m4a")))).started);
  spinFor(500);

  EXPECT_EQ(finish(recorder.stop()).value_or(QString()).toStdString(), note.toStdString());
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_GT(QFileInfo(note).size(), 0);
  // What the incident's server takes as a voice note: AAC-LC at 128 kbit/s, 44.1 kHz stereo,
  // in an MPEG-4 file.
  const RecordedAudio recorded = probeRecording(note);
  EXPECT_TRUE(recorded.container.contains(QStringLiteral("m4a"))) << recorded.container.toStdString();
  EXPECT_EQ(recorded.codec.toStdString(), "aac");
  EXPECT_EQ(recorded.profile.toStdString(), "LC");
  EXPECT_EQ(recorded.sampleRate, 44100);
  EXPECT_EQ(recorded.channels, 2);
  // The encoder's own figure, give or take its framing.
  EXPECT_NEAR(recorded.bitRate, 128000, 16000);
  // Finished means playable: an MPEG-4 file without its index would not be.
  DesktopAudioPlayer player;
  const vane::MediaStart playback = finish(player.play(QUrl::fromLocalFile(note)));
  EXPECT_TRUE(playback.started) << playback.error.toStdString();
}

TEST_F(DesktopMediaTest, RecordingWhereNoFileCanBeWrittenFails) {
  QFile blocker(path(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  DesktopAudioRecorder recorder;
  const vane::MediaStart start = finish(recorder.start(path(QStringLiteral("not-a-folder/note.m4a"))));
  EXPECT_FALSE(start.started);
  EXPECT_FALSE(start.error.isEmpty());
  EXPECT_FALSE(recorder.isRecording());
}

// A microphone that delivers nothing: the start fails within its limit and says so, nothing is
// left saying it records, and once sound flows again the same recorder records the next note.
TEST_F(DesktopMediaTest, AStartWithoutSoundFailsLeavesNothingRecordingAndTheNextNoteIsRecorded) {
  ASSERT_TRUE(sound_.setMicrophoneSuspended(true));
  DesktopAudioRecorder recorder;
  const vane::MediaStart silent = finish(recorder.start(path(QStringLiteral("silent.m4a"))));
  EXPECT_FALSE(silent.started);
  EXPECT_FALSE(silent.error.isEmpty());
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_EQ(finish(recorder.stop()), std::nullopt);

  ASSERT_TRUE(sound_.setMicrophoneSuspended(false));
  const QString note = path(QStringLiteral("note.m4a"));
  const vane::MediaStart start = finish(recorder.start(note));
  ASSERT_TRUE(start.started) << start.error.toStdString();
  EXPECT_TRUE(recorder.isRecording());
  spinFor(300);
  EXPECT_EQ(finish(recorder.stop()).value_or(QString()).toStdString(), note.toStdString());
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_FALSE(probeRecording(note).codec.isEmpty()) << "the note holds no sound";
}

// A desktop whose GStreamer has no AAC encoder still records voice notes, in the codec Qt picks
// for the same container, and the log says why once rather than at every note. Qt reads the
// encoders once per process: the child process ranks every AAC encoder out of its reach, as on a
// machine without the package that brings one.
TEST_F(DesktopMediaTest, WithoutAnAacEncoderVoiceNotesAreStillRecordedAndTheLogSaysSoOnce) {
  if (!qEnvironmentVariableIsSet("KELTRIN_TEST_NO_AAC_ENCODER")) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GST_PLUGIN_FEATURE_RANK"),
                       QStringLiteral("voaacenc:NONE,fdkaacenc:NONE,faac:NONE,avenc_aac:NONE"));
    runInChildProcess("KELTRIN_TEST_NO_AAC_ENCODER", environment);
    return;
  }
  static int recorderWarnings = 0;
  static QtMessageHandler previous = nullptr;
  previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && qstrcmp(context.category, "keltrin.host.recorder") == 0) ++recorderWarnings;
    previous(type, context, text);
  });
  DesktopAudioRecorder recorder;
  for (const QString& name : {QStringLiteral("first.m4a"), QStringLiteral("second.m4a")}) {
    const vane::MediaStart start = finish(recorder.start(path(name)));
    ASSERT_TRUE(start.started) << start.error.toStdString();
    spinFor(300);
    ASSERT_EQ(finish(recorder.stop()).value_or(QString()).toStdString(), path(name).toStdString());
    const RecordedAudio recorded = probeRecording(path(name));
    EXPECT_FALSE(recorded.codec.isEmpty()) << name.toStdString() << " holds no sound";
    EXPECT_NE(recorded.codec.toStdString(), "aac");
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(recorderWarnings, 1);
}

// GStreamer reads where its plugins are once per process, so this runs in a process of its own
// that sees GStreamer's core elements only, as on a machine without the plugin packages.
TEST_F(DesktopMediaTest, WithoutGStreamersPluginsPlayingAndRecordingFailInsteadOfHanging) {
  if (!qEnvironmentVariableIsSet("KELTRIN_TEST_GSTREAMER_CORE_ONLY")) {
    QTemporaryDir plugins;
    ASSERT_TRUE(QFile::copy(QStringLiteral(GSTREAMER_CORE_ELEMENTS),
                            plugins.filePath(QStringLiteral("libgstcoreelements.so"))));
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), plugins.path());
    environment.insert(QStringLiteral("GST_PLUGIN_PATH_1_0"), QString());
    environment.insert(QStringLiteral("GST_REGISTRY_1_0"), plugins.filePath(QStringLiteral("registry.bin")));
    runInChildProcess("KELTRIN_TEST_GSTREAMER_CORE_ONLY", environment);
    return;
  }
  writeTone(path(QStringLiteral("tone.wav")), 500);
  DesktopAudioPlayer player;
  const vane::MediaStart playback = finish(player.play(QUrl::fromLocalFile(path(QStringLiteral("tone.wav")))));
  EXPECT_FALSE(playback.started);
  EXPECT_TRUE(playback.error.contains(QStringLiteral("GStreamer lacks"))) << playback.error.toStdString();
  DesktopAudioRecorder recorder;
  const vane::MediaStart recording = finish(recorder.start(path(QStringLiteral("note.m4a"))));
  EXPECT_FALSE(recording.started);
  EXPECT_TRUE(recording.error.contains(QStringLiteral("GStreamer lacks"))) << recording.error.toStdString();
}

// A machine without a sound output (no sound server, no sound card): GStreamer's own sink would
// play into nothing and try every output again at each new sound, which Qt logs as the server's
// refusal. The player says so when prepared and at each sound, at once and without a word in the
// log. GStreamer and Qt Multimedia take the sound server once per process: the case runs in a
// child process whose sound server is nowhere and whose sound cards' sinks are ranked out of reach.
TEST(DesktopAudioWithoutOutputTest, EverySoundFailsAtOnceSayingThereIsNoOutputAndTheLogStaysQuiet) {
  if (!qEnvironmentVariableIsSet("KELTRIN_TEST_NO_SOUND_OUTPUT")) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/keltrin-sound-server"));
    environment.insert(QStringLiteral("GST_PLUGIN_FEATURE_RANK"),
                       QStringLiteral("alsasink:NONE,openalsink:NONE,jackaudiosink:NONE,oss4sink:NONE,osssink:NONE,"
                                      "pipewiresink:NONE,sdlaudiosink:NONE"));
    runInChildProcess("KELTRIN_TEST_NO_SOUND_OUTPUT", environment);
    return;
  }
  static int mediaWarnings = 0;
  static QtMessageHandler previous = nullptr;
  previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && context.category &&
        QByteArray(context.category).startsWith("qt.multimedia")) {
      ++mediaWarnings;
    }
    previous(type, context, text);
  });
  QTemporaryDir folder;
  DesktopAudioPlayer player;
  const vane::MediaStart ready = player.prepare();
  EXPECT_FALSE(ready.started);
  EXPECT_TRUE(ready.error.contains(QStringLiteral("no sound output"))) << ready.error.toStdString();
  // The sounds of three results of different kinds, one after the other.
  for (const QString& name : {QStringLiteral("granted.wav"), QStringLiteral("denied.wav"), QStringLiteral("warning.wav")}) {
    writeTone(folder.filePath(name), 300);
    const vane::MediaStart start = finish(player.play(QUrl::fromLocalFile(folder.filePath(name))));
    EXPECT_FALSE(start.started) << name.toStdString();
    EXPECT_EQ(start.error.toStdString(), ready.error.toStdString());
  }
  spinFor(200);
  qInstallMessageHandler(previous);
  EXPECT_EQ(mediaWarnings, 0);
}

}  // namespace
}  // namespace host
