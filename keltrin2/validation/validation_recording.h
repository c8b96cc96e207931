#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "keltrin2/sounds/validation_sounds.h"
#include "ktr_server_sync/server/server_request.h"

// What the validators of the mode screens share once a read is decided: the result's sound and
// the activity that reports it. UI thread only.
namespace ktr::validation_recording {

// Starts the sound of `kind`; its spoken text, when the profile has one, follows without holding
// the result.
void playResultSound(int kind);

// The present moment in UTC as the activity tables store it ("yyyy-MM-dd HH:mm:ss").
QString nowUtcText();

// Queues the activity (in demo mode the enqueue writes it to the demo history instead). The
// decision stands whatever happens to its record: a write that fails is reported with `what`,
// and the holder still sees the result.
QCoro::Task<void> queueActivity(ServerRequest request, QString what);

}  // namespace ktr::validation_recording
