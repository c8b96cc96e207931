#pragma once

namespace ktr {

// The user search's QML types and its screen "UserSearchPage".
void registerSearchScreens();

}  // namespace ktr
