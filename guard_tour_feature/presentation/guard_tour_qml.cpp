#include "guard_tour_feature/presentation/guard_tour_qml.h"

#include <QtGlobal>

static void initPresentationResources() { Q_INIT_RESOURCE(presentation); }

namespace gt {

void initGuardTourQmlResources() { initPresentationResources(); }

}  // namespace gt
