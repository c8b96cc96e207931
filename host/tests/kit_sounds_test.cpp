// The result sounds the application ships, played by the desktop's player on a real sound
// server: each decodes and starts (WAV and Ogg Vorbis alike).

#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "host/linux/desktop_services.h"
#include "host/tests/sound_server.h"
#include "tools/testing/coro_wait.h"

namespace host {
namespace {

TEST(KitSoundsTest, EveryResultSoundStartsPlaying) {
  test_support::SoundServer sound;
  ASSERT_TRUE(sound.failure().isEmpty()) << sound.failure().toStdString();
  const QDir sounds(QStringLiteral(KELTRIN_DATA_DIR "/vane_assets/sounds"));
  for (const char* name : {"success.wav", "failure.wav", "error.wav", "beep.ogg"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(sounds.exists(QString::fromLatin1(name)));
    DesktopAudioPlayer player;
    const vane::MediaStart start =
        keltrin::testing::waitFor(player.play(QUrl::fromLocalFile(sounds.filePath(QString::fromLatin1(name)))));
    EXPECT_TRUE(start.started) << start.error.toStdString();
    player.stop();
  }
}

}  // namespace
}  // namespace host
