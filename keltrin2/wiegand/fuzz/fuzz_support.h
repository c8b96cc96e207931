#pragma once

#include <QFile>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// What the fuzz targets share. Each target is a libFuzzer entry point; the ordinary build runs the
// same entry points over the stored corpus (replay_main.cpp).
namespace ktr::fuzz {

// Silences Qt's messages once: the decoder's trace would cost more than the decoding, and a
// fuzzer's output is its findings. The trace is not even composed; reports still are.
inline void quietOnce() {
  static const bool quiet = [] {
    QLoggingCategory::setFilterRules(QStringLiteral("keltrin.wiegand.debug=false"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return true;
  }();
  (void)quiet;
}

inline QString utf8(const uint8_t* data, size_t size) {
  return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The built-in definitions, read once.
inline const QString& builtInDefinitions() {
  static const QString text = [] {
    QFile file(QStringLiteral(":/assets/wf_ini"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }();
  return text;
}

}  // namespace ktr::fuzz
