// Environment variables (cached, pointers valid for the life of the
// process), signal handlers, and the system's certificate-chain check.
#pragma once
#include <stdint.h>
#include VELMO_PLATFORM_DEFS

namespace velmo {

// UTF-8 value of a variable or null (unset, bad name, name of 256 UTF-16
// units or more, out of memory). Repeated reads of an unchanged variable
// give the same pointer; a changed value gets a new one, the old stays.
// The thread's last error is kept.
const char* getenv(const char* name);
// Uncached read; the caller frees the text with velmo::free. Null when unset.
char* OsGetEnvWide(const VWChar* name);

typedef void (*VSignalHandler)(int);
#define VELMO_SIG_DFL (reinterpret_cast<velmo::VSignalHandler>(0))
#define VELMO_SIG_IGN (reinterpret_cast<velmo::VSignalHandler>(1))
#define VELMO_SIG_ERR (reinterpret_cast<velmo::VSignalHandler>(-1))
// Signal numbers 1..31; anything else gives VELMO_SIG_ERR and changes nothing.
VSignalHandler signal(int number, VSignalHandler handler);
// -1 outside 1..31; otherwise runs the slot's action and returns 0.
int raise(int number);

// 1 when the system's chain engine trusts the chain (leaf first, then any
// intermediates in any order) for TLS server authentication under host; 0
// when it does not or the arguments are bad; negative when the platform has
// no chain engine (Linux: the TLS layer verifies against its own store).
[[nodiscard]] int OsVerifyCertificateChain(const uint8_t* const* certificates, const int* lengths, int count,
                             const char* host);

}  // namespace velmo
