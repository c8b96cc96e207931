#pragma once

#include <QFuture>

#include <chrono>
#include <optional>

#include "vane/messenger.h"

namespace ktr {

// The answer of a channel call, or none once `timeout` has passed without one. UI thread only.
QFuture<std::optional<vane::MethodResponse>> answerWithin(QFuture<vane::MethodResponse> call,
                                                          std::chrono::milliseconds timeout);

}  // namespace ktr
