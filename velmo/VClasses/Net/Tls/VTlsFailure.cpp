// Names of the TLS handshake failure reasons. See VTlsFailure.h.
#include "VTlsFailure.h"

namespace velmo {

const char* TlsFailureName(TlsFailure failure) {
  switch (failure) {
    case TlsFailure_None:
      return "None";
    case TlsFailure_Local:
      return "Local";
    case TlsFailure_Send:
      return "Send";
    case TlsFailure_Receive:
      return "Receive";
    case TlsFailure_RecordHeader:
      return "RecordHeader";
    case TlsFailure_RecordType:
      return "RecordType";
    case TlsFailure_Alert:
      return "Alert";
    case TlsFailure_TooMuch:
      return "TooMuch";
    case TlsFailure_MessageLength:
      return "MessageLength";
    case TlsFailure_MessageOrder:
      return "MessageOrder";
    case TlsFailure_Malformed:
      return "Malformed";
    case TlsFailure_Parameters:
      return "Parameters";
    case TlsFailure_Downgrade:
      return "Downgrade";
    case TlsFailure_KeyExchange:
      return "KeyExchange";
    case TlsFailure_Signature:
      return "Signature";
    case TlsFailure_Certificate:
      return "Certificate";
    case TlsFailure_Pin:
      return "Pin";
    case TlsFailure_Ocsp:
      return "Ocsp";
    case TlsFailure_Decrypt:
      return "Decrypt";
    case TlsFailure_Finished:
      return "Finished";
  }
  return "?";
}

}  // namespace velmo
