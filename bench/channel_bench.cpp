// What a call through a named channel costs next to a plain function call: device events (a
// scanner sled delivers one per badge) and plugin calls take this road.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <functional>

#include "vane/messenger.h"

namespace {

const QString kChannel = QStringLiteral("bench/channel");

void BM_DirectCallBaseline(benchmark::State& state) {
  std::function<QVariant(const QVariant&)> handler = [](const QVariant& value) { return value; };
  const QVariant argument(42);
  for (auto _ : state) benchmark::DoNotOptimize(handler(argument));
}
BENCHMARK(BM_DirectCallBaseline);

void BM_MethodChannelCall(benchmark::State& state) {
  vane::Messenger messenger;
  vane::MethodChannel(messenger, kChannel, vane::ChannelEnd::Platform)
      .setMethodCallHandler([](const vane::MethodCall& call, auto result) { result->success(call.arguments); });
  vane::MethodChannel channel(messenger, kChannel);
  const QVariant argument(42);
  for (auto _ : state) benchmark::DoNotOptimize(channel.invokeMethod(QStringLiteral("echo"), argument).result());
}
BENCHMARK(BM_MethodChannelCall);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
