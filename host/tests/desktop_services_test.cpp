/*
 * Checks the desktop's versions of the engine's services against surroundings that the tests build
 * themselves: temporary folders posing as the power supply class or the state folder, and a shell
 * script posing as the program to restart. Most services are created directly and asked for one
 * result; the last test instead starts an engine with the native plugins and looks the services up
 * there. The restart test needs a running event loop, because the restart ends it.
 */
#include "host/linux/desktop_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "host/core/native_plugins.h"
#include "host/linux/native_plugins.h"
#include "host/tests/plugin_engine.h"
#include "tools/testing/event_loop.h"
#include "vane/engine.h"

namespace host {
namespace {

// Creates the missing parent folders first. A failed ASSERT leaves this helper but not the calling
// test, which goes on without the file.
void writeText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// Each supply becomes a folder holding one small file per property; a null property gets no file
// at all, as with the mains adapter that has neither capacity nor status.
TEST(DesktopBatteryTest, ReadsTheFirstBatteryOfThePowerSupplyClass) {
  struct Supply {
    const char* name;
    const char* type;
    const char* capacity;
    const char* status;
  };
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    std::optional<vane::BatteryState> expected;
  };
  // Some values end in a newline and some do not, and both must parse: "57\n" has to give level
  // 57. In the row with two batteries, "n/a" is no number, so BAT0 is passed over and BAT1
  // supplies 12.
  const Case cases[] = {
      {"mains only", {{"AC", "Mains", nullptr, nullptr}}, std::nullopt},
      {"discharging", {{"AC", "Mains", nullptr, nullptr}, {"BAT0", "Battery", "57\n", "Discharging\n"}}, vane::BatteryState{57, false}},
      {"charging", {{"BAT0", "Battery", "80", "Charging"}}, vane::BatteryState{80, true}},
      {"full counts as on the charger", {{"BAT0", "Battery", "100", "Full"}}, vane::BatteryState{100, true}},
      {"unreadable capacity skipped", {{"BAT0", "Battery", "n/a", "Charging"}, {"BAT1", "Battery", "12", "Discharging"}}, vane::BatteryState{12, false}},
      {"no supplies at all", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    QTemporaryDir folder;
    for (const auto& supply : c.supplies) {
      const QString base = folder.filePath(QString::fromLatin1(supply.name));
      writeText(base + QStringLiteral("/type"), supply.type);
      if (supply.capacity) writeText(base + QStringLiteral("/capacity"), supply.capacity);
      if (supply.status) writeText(base + QStringLiteral("/status"), supply.status);
    }
    const auto state = DesktopBattery(folder.path()).state();
    // Ends the test on a mismatch, so the comparisons below never read an empty expected value.
    ASSERT_EQ(state.has_value(), c.expected.has_value()) << c.name;
    if (state) {
      EXPECT_EQ(state->level, c.expected->level) << c.name;
      EXPECT_EQ(state->charging, c.expected->charging) << c.name;
    }
  }
}

TEST(DesktopDeviceIdentifierTest, PrefersTheMachineIdentifier) {
  QTemporaryDir folder;
  EXPECT_EQ(DesktopDeviceIdentifier("0123abcd", folder.path()).deviceId(), QStringLiteral("0123abcd"));
  // A given identifier must leave no file behind.
  EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("device_id"))));
}

TEST(DesktopDeviceIdentifierTest, WithoutOneMakesAnIdentifierOnceAndKeepsItPrivate) {
  QTemporaryDir folder;
  // This folder does not exist yet, so the identifier has to create it before it can store
  // anything.
  const QString state = folder.filePath(QStringLiteral("state"));
  const QString first = DesktopDeviceIdentifier({}, state).deviceId();
  EXPECT_EQ(first.size(), 36);
  // A second object shares no memory with the first, so an equal value must come from what was
  // stored in the folder.
  EXPECT_EQ(DesktopDeviceIdentifier({}, state).deviceId(), first);
  const auto permissions = QFile(QDir(state).filePath(QStringLiteral("device_id"))).permissions();
  // The mask leaves out the owner's bits: whatever the owner may do, group and others must have
  // neither read nor write access.
  EXPECT_EQ(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
}

TEST(DesktopUrlLauncherTest, OpensOnlyWebAndMailAddresses) {
  // The scheme is matched regardless of case, and a web address also needs a host, which
  // "https:no-host" lacks.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/help", true},
      {"HTTP://example.com", true},
      {"mailto:support@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"https:no-host", false},
      {"", false},
  };
  DesktopUrlLauncher launcher;
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(launcher.canLaunch(QUrl(QString::fromLatin1(url))), allowed) << url;
  }
  // launch() must refuse by itself, for a caller that did not ask canLaunch() first.
  EXPECT_FALSE(launcher.launch(QUrl(QStringLiteral("file:///bin/sh"))));
}

// Qt never sees the program's arguments, so the restart hands on the saved list, exactly. The new
// instance is told which one it replaces: that one still holds the data folder while it ends.
TEST(DesktopAppRestartTest, StartsTheProgramAgainWithTheSavedArgumentsNamingItself) {
  QTemporaryDir folder;
  const QString program = folder.filePath(QStringLiteral("program"));
  const QString received = program + QStringLiteral(".arguments");
  // The script writes the variable first, then the arguments, each ended by a zero byte, into a
  // partial file that it renames last. Once the .arguments file exists, both files are therefore
  // complete.
  writeText(program,
            "#!/bin/sh\nprintf '%s' \"$KELTRIN_RESTARTED_FROM\" > \"$0.from\" && "
            "printf '%s\\0' \"$@\" > \"$0.partial\" && mv \"$0.partial\" \"$0.arguments\"\n");
  ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  // The non-ASCII argument and the empty one at the end would show a wrong encoding or a dropped
  // argument.
  const QStringList arguments = {QStringLiteral("-platform"), QStringLiteral("bogus"), QStringLiteral("--door"),
                                 QStringLiteral("\u00fc"), QString()};

  // As in the program: the restart ends the event loop of the instance that asked for it. (Asked
  // outside a loop, the end would stay pending and end every loop this process starts later.)
  DesktopAppRestart restart(program, arguments);
  bool restarted = false;
  QTimer::singleShot(0, [&restart, &restarted] { restarted = restart.restart(); });
  QTimer stuck;
  stuck.setSingleShot(true);
  // Ends a loop that the restart failed to end; 99 then fails the check for 0 below.
  QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  stuck.start(30000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(restarted);
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return QFile::exists(received); }, 10000));
  QFile file(received);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList seen;
  // Five arguments with five terminators split into six pieces. Only the sixth goes, so the empty
  // fifth argument is still compared.
  for (const QByteArray& argument : file.readAll().split('\0')) seen.append(QString::fromUtf8(argument));
  seen.removeLast();  // after the last terminator
  EXPECT_EQ(seen, arguments);
  QFile from(program + QStringLiteral(".from"));
  ASSERT_TRUE(from.open(QIODevice::ReadOnly));
  EXPECT_EQ(from.readAll(), QByteArray::number(QCoreApplication::applicationPid()));

  // A program that cannot be started must be reported to the caller as false.
  EXPECT_FALSE(DesktopAppRestart(folder.filePath(QStringLiteral("missing")), arguments).restart());
}

// The reader's voice is given in the scales of the devices' engines; Qt counts 0 as the normal
// rate and pitch.
TEST(DesktopTextToSpeechTest, TheVoiceIsTranslatedIntoQtsScales) {
  struct Case {
    double volume, rate, pitch;
    double qtVolume, qtRate, qtPitch;
  };
  // The expected rate is 2 * rate - 1, so 0.75 gives 0.5. Pitch 0.5, 1 and 2 become -1, 0 and 1.
  // Values beyond the scales are held at their ends: volume 1.5 gives 1, rate -2 gives -1 and
  // pitch 4 gives 1.
  for (const Case& c : {Case{1.0, 0.5, 1.0, 1.0, 0.0, 0.0}, Case{0.25, 1.0, 2.0, 0.25, 1.0, 1.0},
                        Case{0.0, 0.0, 0.5, 0.0, -1.0, -1.0}, Case{1.5, 0.75, 4.0, 1.0, 0.5, 1.0},
                        Case{-1.0, -2.0, 0.0, 0.0, -1.0, -1.0}}) {
    const DesktopTextToSpeech::QtVoice voice = DesktopTextToSpeech::toQtVoice(c.volume, c.rate, c.pitch);
    EXPECT_DOUBLE_EQ(voice.volume, c.qtVolume) << c.volume;
    EXPECT_DOUBLE_EQ(voice.rate, c.qtRate) << c.rate;
    EXPECT_DOUBLE_EQ(voice.pitch, c.qtPitch) << c.pitch;
  }
}

TEST(NativePluginsTest, RegisteredInOrderWithTheDesktopServices) {
  QTemporaryDir data;
  auto engine = test_support::engineWithNativePlugins(data);
  ASSERT_NE(engine, nullptr);

  QStringList expected;
  // The length is passed along, so the conversion does not depend on a terminating zero.
  for (const auto name : kNativePluginNames) expected << QString::fromLatin1(name.data(), qsizetype(name.size()));
  // Comparing whole lists checks the order as well, and catches a plugin that is missing or one
  // too many.
  EXPECT_EQ(engine->pluginNames(), expected);
  EXPECT_NE(engine->plugin<vane::AudioPlayer>(), nullptr);
  EXPECT_NE(engine->plugin<vane::Battery>(), nullptr);
  EXPECT_NE(engine->plugin<vane::Connectivity>(), nullptr);
  EXPECT_NE(engine->plugin<vane::SystemLocale>(), nullptr);
  EXPECT_NE(engine->plugin<vane::TextToSpeech>(), nullptr);
  EXPECT_NE(engine->plugin<vane::DeviceIdentifier>(), nullptr);
  EXPECT_NE(engine->plugin<vane::Geolocation>(), nullptr);
  EXPECT_NE(engine->plugin<vane::Permissions>(), nullptr);
  EXPECT_NE(engine->plugin<vane::AudioRecorder>(), nullptr);
  EXPECT_NE(engine->plugin<vane::AppRestart>(), nullptr);
  EXPECT_NE(engine->plugin<vane::UrlLauncher>(), nullptr);
  // The desktop has no vibrator: the application finds no service and says so.
  EXPECT_EQ(engine->plugin<vane::Vibration>(), nullptr);
  EXPECT_FALSE(engine->plugin<vane::DeviceIdentifier>()->deviceId().isEmpty());
}

}  // namespace
}  // namespace host
