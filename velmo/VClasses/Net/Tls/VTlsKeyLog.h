// The NSS key-log file: when SSLKEYLOGFILE names a file, each TLS secret is
// appended to it as one line "LABEL <client random hex> <secret hex>\n" so
// that a packet analyser can decrypt captured traffic. The variable is read
// once per process; one process-wide lock serialises loading and every
// append, and the file is opened, appended to and closed for each line.
#pragma once
#include <stdint.h>

namespace velmo {

// Reads SSLKEYLOGFILE the first time (the caller holds the key-log lock).
void KeyLogEnsureLoaded();
// True when SSLKEYLOGFILE was set and not empty when first read.
bool KeyLogEnabled();
// Two lower-case hexadecimal digits per byte; nothing for len below 1.
void KeyLogHex(const uint8_t* data, int len, char* out);
// The line (label + 2 x secretLen + 67 bytes, no terminating zero) or -1
// for a null pointer, a secret length outside 1..64 or too little room.
[[nodiscard]] int KeyLogFormatLine(const char* label, const uint8_t clientRandom[32], const uint8_t* secret,
                                   int secretLen, char* out, int outMax);
// Appends one line; true only when all of it was written.
[[nodiscard]] bool KeyLogWrite(const char* label, const uint8_t clientRandom[32], const uint8_t* secret, int secretLen);

}  // namespace velmo
