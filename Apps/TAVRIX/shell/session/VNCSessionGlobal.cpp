// The application's one session controller. Kept apart from the session's
// code so that programs which build sessions of their own do not carry it.
#include "VNCSession.h"

namespace tavrix {

VELMO_GLOBAL(VNCSession, gSession, velmo::kGlobalOrder_App);

}  // namespace tavrix
