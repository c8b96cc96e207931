// The guarded zone's rule for errors that nobody caught: expected network conditions at debug
// severity, everything else critical.

#include <gtest/gtest.h>

#include <stdexcept>

#include "keltrin2/common/guarded_zone.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace {

// The reporting service is one object for the whole process, so it is reset on both sides of each
// test; the counts of exactly one report below rely on starting from an empty list.
class GuardedZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { ErrorReportingService::instance().reset(); }
  void TearDown() override { ErrorReportingService::instance().reset(); }
  // Needs at least one report, as last() on an empty list is invalid.
  static ErrorReport lastReport() { return ErrorReportingService::instance().recentReports().last(); }
};

TEST_F(GuardedZoneTest, UncaughtErrorsAreReportedByKind) {
  struct Case {
    std::exception_ptr error;
    ErrorSeverity severity;
    const char* context;
    const char* message;
  };
  // A std::runtime_error is expected at debug severity when its text names a socket exception:
  // "SocketException: connection reset" keeps that text behind the WebSocketChannelException
  // prefix. The thrown 42 is no std::exception and has no what(), hence "unknown exception".
  const Case cases[] = {
      {std::make_exception_ptr(TimeoutError("no reply in 5000 ms")), ErrorSeverity::debug, "network",
       "TimeoutException (expected): no reply in 5000 ms"},
      {std::make_exception_ptr(std::runtime_error("SocketException: connection reset")), ErrorSeverity::debug, "network",
       "WebSocketChannelException (expected): SocketException: connection reset"},
      {std::make_exception_ptr(std::runtime_error("WebSocketChannelException: closed")), ErrorSeverity::debug,
       "network", "WebSocketChannelException (expected): WebSocketChannelException: closed"},
      {std::make_exception_ptr(std::logic_error("index out of range")), ErrorSeverity::critical, "uncaught",
       "Uncaught error: index out of range"},
      {std::make_exception_ptr(42), ErrorSeverity::critical, "uncaught", "Uncaught error: unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    reportUncaughtError(c.error);
    const ErrorReport report = lastReport();
    EXPECT_EQ(report.severity, c.severity);
    EXPECT_EQ(report.context, QString::fromLatin1(c.context));
    EXPECT_EQ(report.message, QString::fromUtf8(c.message));
  }
}

TEST_F(GuardedZoneTest, WhatEscapesADetachedTaskIsReportedAndTheProgramGoesOn) {
  // The unreachable co_return is what makes this lambda a coroutine. Without it the throw would
  // leave the lambda before detach received a task.
  detach([]() -> QCoro::Task<void> {
    throw std::runtime_error("a step failed");
    co_return;
  }());
  // No event loop runs in between: the task never suspends, so its error must be reported by the
  // time detach returns.
  ASSERT_EQ(ErrorReportingService::instance().recentReports().size(), 1);
  EXPECT_EQ(lastReport().message, QStringLiteral("Uncaught error: a step failed"));

  bool finished = false;
  // The flag comes in as a parameter, which the coroutine's frame keeps; a capture would live in
  // the temporary lambda, gone after this statement.
  detach([](bool& done) -> QCoro::Task<void> {
    done = true;
    co_return;
  }(finished));
  EXPECT_TRUE(finished);
  EXPECT_EQ(ErrorReportingService::instance().recentReports().size(), 1);
}

TEST_F(GuardedZoneTest, SocketAbortsAreRecognisedByTheirText) {
  EXPECT_TRUE(isSocketAbortError(QStringLiteral("SocketException: OS Error")));
  EXPECT_TRUE(isSocketAbortError(QStringLiteral("WebSocketChannelException: closed")));
  // The word "socket" alone does not count.
  EXPECT_FALSE(isSocketAbortError(QStringLiteral("socket closed")));
  EXPECT_FALSE(isSocketAbortError(QString()));
}

}  // namespace
}  // namespace ktr
