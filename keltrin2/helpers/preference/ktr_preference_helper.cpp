/*
 * Reads and writes the reader's connection setup as a group of preferences, and can wipe the
 * preference store while keeping that group. resetData() copies the setup, clears the store and
 * writes the copy back through setReaderSetupData(), so both paths also end demo mode.
 */
#include "keltrin2/helpers/preference/ktr_preference_helper.h"

#include "keltrin2/demo_mode/demo_mode.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"

namespace ktr {

namespace {

const QString kIpAddress = QStringLiteral("ip_address");
const QString kHttpPort = QStringLiteral("http_port");
const QString kHttpsPort = QStringLiteral("https_port");
const QString kUseSsl = QStringLiteral("use_ssl");
const QString kDemoModeCarried = QStringLiteral("ktr_demo_mode");

}  // namespace

QString KTRPreferenceHelper::getBleConnectedPref() {
  return PreferenceHelper::instance().getString(QStringLiteral("CorvitagBLE"));
}

ReaderSetupData KTRPreferenceHelper::getReaderSetupData() {
  const PreferenceHelper& store = PreferenceHelper::instance();
  return {store.getStringWithDefault(kIpAddress, QString()), store.getStringWithDefault(kHttpPort, QString()),
          store.getStringWithDefault(kHttpsPort, QString()), store.getBoolWithDefault(kUseSsl, false),
          store.getBoolWithDefault(kDemoModeCarried, false)};
}

QCoro::Task<bool> KTRPreferenceHelper::setReaderSetupData(ReaderSetupData data) {
  PreferenceHelper& store = PreferenceHelper::instance();
  // Every value is current once its setter returns; the writes to disk are awaited together.
  QCoro::Task<bool> writes[] = {store.setString(kIpAddress, data.ipAddress),
                                store.setString(kHttpPort, data.httpPort),
                                store.setString(kHttpsPort, data.httpsPort),
                                store.setBool(kUseSsl, data.useSsl),
                                store.setBool(kDemoModeCarried, data.ktrDemoMode)};
  bool stored = true;
  // The await stands left of && so that every write is awaited even after one has failed. With
  // results true, false, true, true, true all five finish and stored ends as false.
  for (QCoro::Task<bool>& write : writes) stored = co_await std::move(write) && stored;
  // Demo mode is cleared whether or not the writes succeeded, and the returned value speaks only
  // for the writes.
  QCoro::Task<void> leaving = DemoMode::instance().clearDemoMode();
  co_await std::move(leaving);
  co_return stored;
}

QCoro::Task<bool> KTRPreferenceHelper::resetData() {
  // Has to be read before clear(), after which the stored setup would be gone.
  const ReaderSetupData kept = getReaderSetupData();
  QCoro::Task<bool> clearing = PreferenceHelper::instance().clear();
  const bool cleared = co_await std::move(clearing);
  // Runs even when clearing reported a failure, so the setup is written back in either case.
  QCoro::Task<bool> restoring = setReaderSetupData(kept);
  const bool restored = co_await std::move(restoring);
  co_return cleared && restored;
}

}  // namespace ktr
