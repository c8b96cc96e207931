#pragma once

#include <QFileDevice>

namespace ktr {

// What the program's own files and folders allow: its user only. The databases, preferences and
// logs hold credentials and personal data.
inline constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kPrivateFolder = kPrivateFile | QFileDevice::ExeOwner;

}  // namespace ktr
