#pragma once

namespace ktr {

// The side drawer's menus (main, mode list, demo) and the link indicators (server connection,
// GPS): their state types under `Keltrin` 1.0 and their components made known to the page frame
// (FrameComponents). Idempotent.
void registerMenuComponents();

}  // namespace ktr
