// RDP sessions. This build has no RDP client yet: an RDP request ends at
// once with the client's failure text, shown unchanged like the RDP client's
// own English failure sentences.
#include "VNCSession.h"

namespace tavrix {

void VNCSession::RunRdp(VNCConnectRequest& own) {
  own.WipePassword();
  if (IsCancelled()) return;
  SetState(Session_Failed, VString("RDP client not available in this build"));
}

}  // namespace tavrix
