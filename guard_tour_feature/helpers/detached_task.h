#pragma once

#include <qcoro/qcorotask.h>

namespace gt {

// Lets a coroutine run to its end on its own: it runs until its first wait now and carries on
// from the event loop; its frame goes when it completes. The coroutine handles its own errors:
// nothing is left to report them to.
inline void runDetached(QCoro::Task<void> task) { static_cast<void>(task); }

}  // namespace gt
