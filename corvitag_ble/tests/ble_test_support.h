#pragma once

// The package's tests against the simulated reader: the program's own simulator central reaches
// it over a socket on 127.0.0.1, and time is a manual clock the tests move on.

#include <QVariantMap>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "corvitag_ble/companion/crv_ble_platform.h"
#include "corvitag_ble/gateway/ble_gateway.h"
#include "corvitag_ble/gateway/simulator_central.h"
#include "corvitag_ble/providers/ble_providers.h"
#include "corvitag_ble/providers/connection_notifier.h"
#include "corvitag_ble/utils/ble_clock.h"
#include "corvitag_ble/utils/corvitag_ble_pref.h"
#include "corvitag_ble/utils/crash_logger.h"
#include "tools/sim_ble_reader/sim_ble_reader.h"
#include "tools/testing/event_loop.h"

// QString in gtest's messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace corvitag::testing {

using keltrin::testing::spinFor;

// Runs the event loop until `done` holds. The bound only stops a test that would wait forever: a
// loaded machine may take seconds for what takes milliseconds here.
template <class Predicate>
bool spinUntil(Predicate done, int limitMs = 30000) {
  return keltrin::testing::spinUntil(std::move(done), limitMs);
}

// A task started now, and how it ended once it has.
template <class T>
struct Outcome {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  QString errorText() const { return corvitag::errorText(error); }
};
template <>
struct Outcome<void> {
  bool done = false;
  std::exception_ptr error;
  QString errorText() const { return corvitag::errorText(error); }
};

template <class T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

template <class T>
std::shared_ptr<Outcome<T>> launch(QCoro::Task<T> task) {
  auto outcome = std::make_shared<Outcome<T>>();
  settle(std::move(task), outcome);
  return outcome;
}

// The platform's companion pairing as a test plays it.
class FakeCompanion final : public CrvBlePlatform {
 public:
  QCoro::Task<QVariantMap> associate(QString) override {
    ++associateCalls;
    if (failing) throw std::runtime_error("No implementation found for method associate");
    co_return associateAnswer;
  }
  QCoro::Task<QList<QVariantMap>> getAssociatedDevices() override {
    ++listCalls;
    if (failing) throw std::runtime_error("No implementation found for method getAssociatedDevices");
    co_return associated;
  }

  bool failing = false;
  QVariantMap associateAnswer;
  QList<QVariantMap> associated;
  int associateCalls = 0;
  int listCalls = 0;
};

// What CrashLogger was told, while it lives.
class CrashReports {
 public:
  CrashReports() {
    CrashLogger::instance().setObserverForTests(
        [this](const QString& context, const QString& text) { reports << std::make_pair(context, text); });
  }
  ~CrashReports() { CrashLogger::instance().setObserverForTests({}); }
  QStringList contexts() const {
    QStringList found;
    for (const auto& report : reports) found << report.first;
    return found;
  }
  QList<std::pair<QString, QString>> reports;
};

class SimReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CorvitagBLEPref::setStore(std::make_shared<MemoryPreferenceStore>());
    ASSERT_TRUE(sim_.start(readerOptions_));
    central_ = std::make_shared<SimulatorCentral>(QStringLiteral("127.0.0.1"), sim_.port());
  }
  void TearDown() override {
    container_.reset();
    gateway_.reset();
    central_.reset();
    clock_->finishAll();
    sim_.stop();
    clock_.reset();
    CorvitagBLEPref::setStore(nullptr);
  }

  BleEnvironment environment() {
    BleEnvironment environment;
    environment.central = central_;
    environment.clock = clock_;
    environment.companion = companion_;
    environment.retryJitter = [this](int bound) {
      jitterBounds_ << bound;
      return std::min(jitter_, bound);
    };
    return environment;
  }
  // The container the way ConnectionProvider makes it, on this test's reader, clock and pairing.
  BleProviderContainer& container() {
    if (!container_) container_ = std::make_unique<BleProviderContainer>(environment());
    return *container_;
  }
  // A gateway of its own, without the reader state around it.
  BleGateway& gateway() {
    if (!gateway_) gateway_ = std::make_unique<BleGateway>(central_, clock_);
    return *gateway_;
  }
  bool linkGateway() {
    const auto linked = launch(gateway().connectDirectByMac(sim_.options().mac));
    return spinUntil([&] { return linked->done; }) && linked->value == true;
  }
  // The container's reader connected by hand, as the connection panel does.
  bool connectByHand() {
    ConnectionNotifier& notifier = container().connectionNotifier();
    const auto connecting = launch(notifier.connectToDevice(simReader()));
    return spinUntil([&] { return connecting->done; }) && notifier.isConnected();
  }
  BleDeviceInfo simReader() const {
    return BleDeviceInfo{sim_.options().name, sim_.options().mac, {QStringLiteral("6e400004-b5a3-f393-e0a9-e50e24dcca9e")}, -60};
  }

  keltrin::sim::SimBleReader::Options readerOptions_;
  keltrin::sim::SimBleReader sim_;
  std::shared_ptr<SimulatorCentral> central_;
  std::shared_ptr<ManualBleClock> clock_ = std::make_shared<ManualBleClock>();
  std::shared_ptr<FakeCompanion> companion_ = std::make_shared<FakeCompanion>();
  int jitter_ = 0;
  QList<int> jitterBounds_;
  std::unique_ptr<BleGateway> gateway_;
  std::unique_ptr<BleProviderContainer> container_;
};

}  // namespace corvitag::testing
