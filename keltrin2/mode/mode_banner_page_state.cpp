/*
 * Resolves the side pane's URL from the navigator's screen registry on each call.
 */
#include "keltrin2/mode/mode_banner_page_state.h"

#include "keltrin2/navigation/navigator.h"

namespace ktr {

QUrl ModeBannerPageState::sidePane() const {
  return Navigator::screenComponent(QStringLiteral("ActivityHistoryGridPage")).value_or(QUrl());
}

}  // namespace ktr
