// RDP sessions. This build has no RDP client yet; an RDP request ends the
// session with a sentence that says so.
#include "VLanguage.h"
#include "VNCSession.h"

namespace tavrix {

void VNCSession::RunRdp(VNCConnectRequest& own) {
  {
    velmo::VMutexLocker lock(&stateLock);
    status.isRdp = true;
  }
  own.WipePassword();
  SetState(Session_Failed, VString(velmo::Tr("此版本尚不支持 RDP 连接")));
}

}  // namespace tavrix
