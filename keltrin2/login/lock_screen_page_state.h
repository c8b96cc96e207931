#pragma once

#include <QObject>

#include "keltrin2/base/page_state.h"

namespace ktr {

// The lock screen (route "/lock_screen"): only the swipe-to-unlock slider, no app bar, no
// drawer, no badge reads. While any lock screen exists the reader knows it
// (base_utils::isLockScreenShowing), so a lock order never stacks a second one.
//
// Unlocked, it leaves for the screen of the current mode; the lock screen is a settings-mode page,
// which has no screen of its own, so that is the start-up screen of the reader profile. When the
// profile asks for an operator and nobody is logged in, the login screen comes first, in the mode
// of the start-up screen, where it reads the operator's badge: a swipe never opens a reader that
// requires a login. The lock preference stays as it is, for the next start; in this process the
// lock is due again only once a lock screen shows again. UI thread only.
class LockScreenPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(bool unlocked READ isUnlocked NOTIFY unlockedChanged)

 public:
  explicit LockScreenPageState(QObject* parent = nullptr);
  ~LockScreenPageState() override;

  Mode getRecordMode() const override { return Mode::settings; }

  // The base start and the shown flag. Once; the QML object's completion calls it.
  void start();
  void componentComplete() override { start(); }

  // The slider was swiped to its end. Once.
  Q_INVOKABLE void unlock();
  bool isUnlocked() const { return unlocked_; }

  // How many lock screens live now.
  static int liveCount();

 Q_SIGNALS:
  void unlockedChanged();

 private:
  void release();

  bool counted_ = false;
  bool unlocked_ = false;
};

}  // namespace ktr
