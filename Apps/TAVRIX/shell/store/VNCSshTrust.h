// SSH host-key trust for the SFTP upload: the host pattern of known_hosts
// and pins, whether ~/.ssh/known_hosts names a host at all, trust on first
// use with pins in ~/.tavrix/ssh_tofu_pins.json, and SshFetchHostKey, which
// reads a server's host key over a blocking socket without logging in.
//
// A key nobody confirmed is never pinned: without a pin CheckSshHostKey asks
// the user through an asker callback; on "trust" the caller pins the key
// with PinSshHostKey, and only after a full key exchange has verified the
// server's signature with exactly that key (RFC 4253 section 8).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "VBytes.h"
#include "VString.h"

namespace tavrix {

using velmo::VBytes;
using velmo::VString;

// The host name for port 0 or 22, otherwise "[host]:port".
VString KnownHostsPattern(const VString& host, uint16_t port);

// True when the known_hosts file at path (1 byte to 4 MiB) has a line whose
// hosts field names pattern; the key on the line is not compared.
[[nodiscard]] bool ReadKnownHosts(const VString& path, const VString& pattern);
// The same over known_hosts text held in memory (any bytes; LF ends a line,
// a CR before it is dropped).
[[nodiscard]] bool KnownHostsTextNames(const uint8_t* data, size_t size, const VString& pattern);

// Asks the user whether to trust a host key seen for the first time; true
// means trust. Runs on the upload thread and may wait for the user.
typedef bool (*SshHostKeyAsker)(void* user, const VString& pattern, const VString& fingerprint);

// Whether the key with this fingerprint may be trusted for host:port after
// the SSH client rejected it against known_hosts. An empty known_hosts path
// means ~/.ssh/known_hosts, an empty pin-file path the pin file in the home
// folder. Without a pin the asker decides (no asker: refused); a trusted
// key without a pin sets *firstUse and is not pinned here. error and
// firstUse may be null.
[[nodiscard]] bool CheckSshHostKey(const VString& host, uint16_t port, const VString& fingerprint, const VString& knownHostsPath,
                     const VString& pinFilePath, SshHostKeyAsker asker, void* askerUser, VString* error,
                     bool* firstUse = nullptr);

// Pins fingerprint for host:port in the pin file (an empty path: the one
// in the home folder). True when it is stored now or was already pinned;
// false with the error text when another key is pinned or the file cannot
// be written.
[[nodiscard]] bool PinSshHostKey(const VString& host, uint16_t port, const VString& fingerprint, const VString& pinFilePath,
                   VString* error);

// ~/.tavrix/ssh_tofu_pins.json (the folder made when missing); empty when
// there is no home folder.
VString SshPinFilePath();

// Runs the first half of a key exchange over a blocking socket and returns
// the server's host-key blob, its type name and its "SHA256:" fingerprint.
// A time-out of 0 means 5000 ms. The signature is not checked here.
[[nodiscard]] bool SshFetchHostKey(const VString& host, uint16_t port, uint32_t timeoutMs, VBytes* keyBlob, VString* keyType,
                     VString* fingerprint);

}  // namespace tavrix
