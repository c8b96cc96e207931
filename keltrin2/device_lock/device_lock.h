#pragma once

namespace ktr {

// Connects the rules of a reader cut off from its server to the application: the last-sync rules
// after every server status report, the last-sync notice's text and the reset of the reader's
// data for the page base. Start-up calls it; idempotent.
void installDeviceLock();

}  // namespace ktr
