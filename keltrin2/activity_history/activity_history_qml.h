#pragma once

namespace ktr {

// The activity history's QML types and screens: "ActivityHistoryPage" (a page of its own, and
// the end drawer's history) and "ActivityHistoryGridPage" (the grid beside a mode's banner).
void registerActivityHistoryScreens();

}  // namespace ktr
