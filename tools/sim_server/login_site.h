#pragma once

// The simulator's small site of the program's end-to-end tests with an operator to log in: twelve
// people without pictures, under the profile that asks for an operator (or another the test
// names), without the reader stream; a reader that talks to it is always online.

#include <memory>

#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/sim_server.h"
#include "vane/platform_services.h"

namespace keltrin::sim {

// Its first person is a supervisor, whose role may log in to readers; the third an employee,
// whose role may not.
inline constexpr char kSupervisorBadge[] = "100007";
inline constexpr char kEmployeeBadge[] = "100021";

inline std::unique_ptr<ListsEndpoint> serveLoginSite(SimServer& sim,
                                                     ListsEndpoint::Profile profile = ListsEndpoint::Profile::operatorLogin) {
  ListsEndpoint::Config lists;
  lists.people = 12;
  lists.pictures = ListsEndpoint::Pictures::none;
  lists.profile = profile;
  lists.readerStream = false;
  return std::make_unique<ListsEndpoint>(sim, lists);
}

class AlwaysOnline final : public vane::Connectivity {
 public:
  bool isOnline() const override { return true; }
};

}  // namespace keltrin::sim
