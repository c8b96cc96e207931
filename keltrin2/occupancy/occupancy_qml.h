#pragma once

namespace ktr {

// The occupancy screens' QML types and screens ("OccupancyViewPage", "OccupancyDetailsPage").
void registerOccupancyScreens();
// What the program's start-up installs of occupancy, the activity history, the user search and
// the face-embedding status: their QML types, screens and frame components, and the hooks they
// serve (the face-recognition worker's holders).
void installOccupancyArea();

}  // namespace ktr
