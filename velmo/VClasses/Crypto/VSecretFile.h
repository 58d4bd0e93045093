// Files that hold one short secret text (a saved password), readable back only
// by the same user on the same machine.
//
// Windows: the file is exactly the blob of the data-protection API
// (CryptProtectData under the user's credentials, no entropy, no prompt).
// Linux: the blob is sealed with AES-256-GCM under a random per-user key kept
// in a private file of the configuration home:
//   "VSEC" | version 1 (one byte) | 12-byte nonce | ciphertext | 16-byte tag
// with the first 17 bytes as additional data. Nothing is ever stored in clear.
//
// Every copy of the plain text these functions make is zeroed before release.
#pragma once
#include "VBytes.h"
#include "VString.h"

namespace velmo {

constexpr int kSecretTextMax = 65536;       // plain text bytes
constexpr int kSecretFileMax = 0x11000;     // 69,632 bytes of file accepted
constexpr const char* kSecretDescription = "Velmo secret";

// Protects length bytes for the current user. description: stored with the
// blob on Windows (at most 127 UTF-16 units), unused on Linux. False for null
// data, length < 1 or a failing system.
[[nodiscard]] bool DpapiProtect(const void* data, int length, const char* description, VBytes& blob);
// False for null data, length < 1, a blob of another user or machine, or a
// damaged blob; plain keeps its value then.
[[nodiscard]] bool DpapiUnprotect(const void* data, int length, VBytes& plain);

// text: 1 to 65,536 bytes up to its NUL. Replaces path through path + ".tmp";
// on failure the previous file is untouched, no temporary is left and the
// failing step's system error is the thread's last error (OsLastError).
[[nodiscard]] bool WriteSecretFile(const char* path, const char* text);

// What writing a secret file ran into.
enum SecretWriteResult : int {
  SecretWrite_Ok = 0,
  SecretWrite_Failed = 1,         // the system error is the thread's last error
  SecretWrite_KeyIncomplete = 2,  // Linux: another process made the user's key
                                  // file (SecretKeyPath) and it was still
                                  // shorter than a key when the wait for it
                                  // ended; it is left as it is
};
// WriteSecretFile that says what it ran into (a SecretWriteResult).
[[nodiscard]] int WriteSecretFileChecked(const char* path, const char* text);
// Why the last DpapiProtect of this thread failed: SecretWrite_KeyIncomplete
// or SecretWrite_Failed (always the latter on Windows).
int SecretProtectFailure();
// The file must be 1 to 69,632 bytes and unprotect to 1 to 65,536 bytes
// without a NUL; out keeps its previous value on failure.
[[nodiscard]] bool ReadSecretFile(const char* path, VString& out);

// What reading a secret file found.
enum SecretReadResult : int {
  SecretRead_Ok = 0,
  SecretRead_NoFile = 1,       // nothing under the path
  SecretRead_Unreadable = 2,   // there, but it cannot be opened or read; the
                               // system error is the thread's last error
  SecretRead_Damaged = 3,      // a size no protected file has, or (Linux) a
                               // seal that does not open under the user's key
  SecretRead_KeyMissing = 4,   // Linux: the user's key file is not there
  SecretRead_KeyRefused = 5,   // Linux: the key file or its folder is not
                               // private to the user, so it is not used
  SecretRead_NotThisUser = 6,  // Windows: the data-protection API does not
                               // open it for this user on this machine
                               // (another account or PC, or damaged)
};
// ReadSecretFile that says what it found (a SecretReadResult).
[[nodiscard]] int ReadSecretFileChecked(const char* path, VString& out);
// Linux: the user's key file, <config home>/velmo/secret.key (empty when the
// home is unknown). Windows: empty (the system keeps the keys).
VString SecretKeyPath();
// Why DpapiUnprotect refused a blob of the right size: SecretRead_Damaged,
// SecretRead_KeyMissing or SecretRead_KeyRefused on Linux (looked up, nothing
// is made), SecretRead_NotThisUser on Windows.
int SecretUnprotectFailure();
// False for a null or empty path; true when the file does not exist.
[[nodiscard]] bool DeleteSecretFile(const char* path);

#ifdef VELMO_TEST_HOOKS
// Test builds only (Linux): the folder that holds the per-user key instead of
// the configuration home's; null restores it. Ignored on Windows.
void SecretTestSetKeyDir(const char* folder);
// Test builds only (Linux): a function called in the wait for a key file
// another process is writing, after each read that found it short and
// before the file is looked at again; null for none.
void SecretTestSetKeyWaitHook(void (*hook)(int round));
// Test builds only: the number of DpapiUnprotect calls made so far.
int SecretTestUnprotectCalls();
#endif

}  // namespace velmo
