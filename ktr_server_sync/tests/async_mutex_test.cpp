#include "ktr_server_sync/helpers/async_mutex.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "tools/testing/coro_wait.h"
#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using namespace std::chrono_literals;

// Takes the lock without a coroutine: only possible while it is free.
AsyncMutex::Guard lockNow(AsyncMutex& mutex) {
  auto awaiter = mutex.lock();
  EXPECT_TRUE(awaiter.await_ready());
  return awaiter.await_resume();
}

using keltrin::testing::spinUntil;

TEST(AsyncMutexTest, HoldersTakeTurnsInArrivalOrderAcrossSuspensions) {
  AsyncMutex mutex;
  QStringList log;
  // Each holder keeps the lock across a real wait on the event loop, where an overlapping holder
  // would show as interleaved entries.
  auto holder = [&](QString name) -> QCoro::Task<void> {
    const auto guard = co_await mutex.lock();
    log << name + u'>';
    co_await QCoro::sleepFor(5ms);
    log << u'<' + name;
  };

  std::vector<QCoro::Task<void>> tasks;
  for (const char* name : {"a", "b", "c", "d"}) tasks.push_back(holder(QString::fromLatin1(name)));
  EXPECT_EQ(log, QStringList({QStringLiteral("a>")}));
  EXPECT_EQ(mutex.waiting(), 3u);

  keltrin::testing::waitFor([](std::vector<QCoro::Task<void>>& all) -> QCoro::Task<void> {
    for (auto& task : all) co_await task;
  }(tasks));

  EXPECT_EQ(log, QStringList({"a>", "<a", "b>", "<b", "c>", "<c", "d>", "<d"}));
  EXPECT_FALSE(mutex.isLocked());
  EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(AsyncMutexTest, ReleaseHandsTheLockOverWithoutResumingTheWaiterInTheReleasingFrame) {
  AsyncMutex mutex;
  QStringList log;
  std::optional<AsyncMutex::Guard> guard;
  guard.emplace(lockNow(mutex));

  auto waiter = [&](QString name) -> QCoro::Task<void> {
    const auto held = co_await mutex.lock();
    log << name;
  };
  auto first = waiter(QStringLiteral("first"));
  ASSERT_EQ(mutex.waiting(), 1u);

  guard.reset();
  log << QStringLiteral("released");
  // The waiter runs later, from the event loop; meanwhile the lock is already its own, so a
  // newcomer queues behind it instead of slipping in.
  EXPECT_EQ(log, QStringList({QStringLiteral("released")}));
  EXPECT_TRUE(mutex.isLocked());
  EXPECT_EQ(mutex.waiting(), 0u);
  auto second = waiter(QStringLiteral("second"));
  EXPECT_EQ(mutex.waiting(), 1u);

  ASSERT_TRUE(spinUntil([&] { return log.size() == 3; }));
  EXPECT_EQ(log, QStringList({"released", "first", "second"}));
  EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutexTest, GuardUnlocksExactlyOnceAndAFreeLockIsTakenAtOnce) {
  AsyncMutex mutex;
  std::optional<AsyncMutex::Guard> original;
  original.emplace(lockNow(mutex));
  ASSERT_TRUE(mutex.isLocked());

  bool waiterRan = false;
  // Named, not invoked as a temporary: the coroutine reads its captures through the closure,
  // which has to outlive the suspension.
  const auto wait = [&]() -> QCoro::Task<void> {
    const auto held = co_await mutex.lock();
    waiterRan = true;
  };
  auto waiter = wait();
  ASSERT_EQ(mutex.waiting(), 1u);

  {
    const AsyncMutex::Guard moved(std::move(*original));
    // The moved-from guard owns nothing: destroying it must neither free the lock nor wake the
    // waiter.
    original.reset();
    EXPECT_TRUE(mutex.isLocked());
    EXPECT_EQ(mutex.waiting(), 1u);
  }
  ASSERT_TRUE(spinUntil([&] { return waiterRan; }));
  EXPECT_FALSE(mutex.isLocked());

  // Uncontended, the lock is taken without suspending.
  {
    const AsyncMutex::Guard again = lockNow(mutex);
    EXPECT_TRUE(mutex.isLocked());
  }
  EXPECT_FALSE(mutex.isLocked());
}

}  // namespace
}  // namespace ktr
