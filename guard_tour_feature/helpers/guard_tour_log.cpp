/*
 * Holds the one definition of the logging category that the header declares.
 */
#include "guard_tour_feature/helpers/guard_tour_log.h"

namespace gt {
Q_LOGGING_CATEGORY(lcGuardTour, "keltrin.guard_tour")
}  // namespace gt
