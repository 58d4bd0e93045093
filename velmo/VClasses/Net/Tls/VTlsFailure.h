// Why a TLS handshake failed: the rule the peer broke, or the local step
// that could not be done. The TLS clients record one beside the codes and
// texts their users see (which do not change), so that a log or a test can
// tell failures apart.
#pragma once

namespace velmo {

enum TlsFailure : int {
  TlsFailure_None = 0,
  TlsFailure_Local,          // randomness, memory, or a message of ours that could not be built
  TlsFailure_Send,           // the stream did not take our bytes
  TlsFailure_Receive,        // the stream failed, ended or timed out
  TlsFailure_RecordHeader,   // a record length, type or version outside the limits
  TlsFailure_RecordType,     // a record of a type with no place at this point
  TlsFailure_Alert,          // a fatal alert, close_notify, or too many warnings
  TlsFailure_TooMuch,        // too many records, messages or bytes in one flight
  TlsFailure_MessageLength,  // a handshake message longer than allowed
  TlsFailure_MessageOrder,   // a handshake message out of order, repeated or unknown
  TlsFailure_Malformed,      // a message body that does not parse
  TlsFailure_Parameters,     // a suite, curve, scheme, session id or extension not offered
  TlsFailure_Downgrade,      // the TLS 1.3 downgrade sentinel in a TLS 1.2 server random
  TlsFailure_KeyExchange,    // ECDHE or the key schedule failed
  TlsFailure_Signature,      // the server's signature does not verify
  TlsFailure_Certificate,    // host name, validity or chain refused
  TlsFailure_Pin,            // no pinned key matched
  TlsFailure_Ocsp,           // revoked, or not good in strict mode
  TlsFailure_Decrypt,        // a protected record did not open
  TlsFailure_Finished,       // the server's Finished does not match
};

// The enumerator's name without its prefix ("Alert"), for logs.
const char* TlsFailureName(TlsFailure failure);

}  // namespace velmo
