// The reset of the reader's data: its steps in their order, which failures it goes on after and
// which end it.

#include <gtest/gtest.h>

#include <stdexcept>

#include "keltrin2/device_lock/reset_data_core.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using app_testing::run;

using ktr::s;

// Steps that write down that they ran, and fail where a test says.
class RecordingSteps {
 public:
  ResetDataSteps steps() {
    ResetDataSteps steps;
    steps.resetPinnedCertificates = sync("pins");
    steps.clearDeviceManagementState = async("mdm");
    steps.stopReaderStream = async("stream");
    steps.stopServerStatus = sync("status");
    steps.stopLocationTracking = sync("location");
    steps.resetSynchronisation = sync("sync");
    steps.clearLastSyncStates = sync("states");
    steps.clearPreferences = async("preferences");
    steps.writePreference = [this](QString key, QVariant value) -> QCoro::Task<void> {
      ran << key + u'=' + value.toString();
      if (failing.contains(key)) throw std::runtime_error("the store refused " + key.toStdString());
      co_return;
    };
    steps.clearServerDetails = async("server");
    steps.closeWorkers = sync("workers");
    steps.pause = async("pause");
    steps.resetDatabase = async("database");
    return steps;
  }

  QStringList ran;
  QStringList failing;

 private:
  std::function<void()> sync(const char* name) {
    return [this, name = s(name)] {
      ran << name;
      if (failing.contains(name)) throw std::runtime_error(name.toStdString() + " failed");
    };
  }
  std::function<QCoro::Task<void>()> async(const char* name) {
    return [this, name = s(name)]() -> QCoro::Task<void> {
      ran << name;
      if (failing.contains(name)) throw std::runtime_error(name.toStdString() + " failed");
      co_return;
    };
  }
};

const QStringList kDeviceManagementWrites = {
    s("PENDING_APPROVAL_CTX="),          s("PENDING_APPROVED_CONNECT="),       s("MDM_LAST_APPROVAL_PAYLOAD="),
    s("MDM_LAST_APPROVAL_STATUS="),      s("MDM_LAST_APPROVAL_DENIAL_REASON="), s("ALLOW_MDM_AUTOCONNECT_ONCE=false"),
    s("PENDING_MDM_QR_JSON="),           s("PROVISIONED_APK_URL="),            s("PROVISIONED_APK_VERSION=")};

QStringList allSteps() {
  return QStringList{s("pins"),   s("mdm"),         s("stream"), s("status"), s("location"), s("sync"), s("states"),
                     s("preferences")} +
         kDeviceManagementWrites + QStringList{s("server"), s("workers"), s("pause"), s("database")};
}

class ResetDataCoreTest : public app_testing::StartupWorldTest {};

TEST_F(ResetDataCoreTest, RunsEveryStepInItsOrder) {
  RecordingSteps recording;
  run(resetDataCore(recording.steps()));
  EXPECT_EQ(recording.ran, allSteps());
}

TEST_F(ResetDataCoreTest, GoesOnAfterDeviceManagementFailuresAndStopsAtAnyOther) {
  const struct {
    QStringList failing;
    bool reachesCaller;
    QString lastStep;
    QStringList skipped = {};
  } cases[] = {
      // Step 2: logged, and the reset goes on (a failed certificate reset skips the rest of step 2).
      {{s("pins")}, false, s("database"), {s("mdm")}},
      {{s("mdm")}, false, s("database")},
      // Step 8: reported, every other write still made, and the reset goes on.
      {{s("MDM_LAST_APPROVAL_PAYLOAD"), s("PENDING_MDM_QR_JSON")}, false, s("database")},
      // Steps 3 to 7 and 9 to 12: the reset ends there and the caller hears of it.
      {{s("stream")}, true, s("stream")},
      {{s("preferences")}, true, s("preferences")},
      {{s("server")}, true, s("server")},
      {{s("database")}, true, s("database")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing.join(u',').toStdString());
    ErrorReportingService::instance().reset();
    RecordingSteps recording;
    recording.failing = c.failing;
    if (c.reachesCaller) {
      EXPECT_THROW(run(resetDataCore(recording.steps())), std::runtime_error);
    } else {
      EXPECT_NO_THROW(run(resetDataCore(recording.steps())));
    }
    QStringList expected = allSteps().mid(0, allSteps().indexOf(c.lastStep) + 1);
    for (const QString& step : c.skipped) expected.removeOne(step);
    EXPECT_EQ(recording.ran, expected);
  }
  // The failed device-management writes were reported as one error of their context.
  ErrorReportingService::instance().reset();
  RecordingSteps recording;
  recording.failing = {s("PROVISIONED_APK_URL")};
  run(resetDataCore(recording.steps()));
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports.first().context, s("mdm_setup"));
  EXPECT_EQ(reports.first().message, s("Failed to clear MDM preferences during reset"));
  EXPECT_EQ(reports.first().severity, ErrorSeverity::error);
}

}  // namespace
}  // namespace ktr
