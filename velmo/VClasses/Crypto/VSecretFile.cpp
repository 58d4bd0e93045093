#include "VSecretFile.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

#ifdef VELMO_TEST_HOOKS
constinit int g_secretUnprotectCalls = 0;
int SecretTestUnprotectCalls() { return __atomic_load_n(&g_secretUnprotectCalls, __ATOMIC_RELAXED); }
#endif

namespace {

// The temporary beside path: path + ".tmp". Null on failure.
VString TempPathOf(const char* path) {
  VString temp(path);
  int n = temp.Length();
  temp.Append(".tmp");
  if (temp.Length() != n + 4) return VString();
  return temp;
}

}  // namespace

bool WriteSecretFile(const char* path, const char* text) { return WriteSecretFileChecked(path, text) == SecretWrite_Ok; }

int WriteSecretFileChecked(const char* path, const char* text) {
  if (!path || !path[0] || !text) return SecretWrite_Failed;
  size_t length = velmo::strlen(text);
  if (length < 1 || length > size_t(kSecretTextMax)) return SecretWrite_Failed;
  VBytes blob;
  if (!DpapiProtect(text, int(length), kSecretDescription, blob)) return SecretProtectFailure();
  uint32_t blobSize = blob.Size();
  VString target(path);
  VString temp = TempPathOf(path);
  if (temp.IsEmpty() || target.IsEmpty()) return SecretWrite_Failed;
  // A stale temporary goes first, so the new one is created afresh and never
  // written through a link planted under its name.
  (void)DeleteFilePath(temp);  // one that stays makes the exclusive OpenWrite fail
  VFile file;
  if (!file.OpenWrite(temp, File_CreateNew)) return SecretWrite_Failed;
  int written = 0;
  bool ok = file.Write(static_cast<VBytes&&>(blob), &written) && written == int(blobSize);
  ok = ok && file.Flush();
  uint32_t error = ok ? 0 : OsLastError();
  file.Close();
  if (ok && MoveFileReplace(temp, target)) return SecretWrite_Ok;
  if (ok) error = OsLastError();
  (void)DeleteFilePath(temp);  // best-effort cleanup; the failure is returned
  OsSetLastError(error);       // the failing step's reason, for the caller
  return SecretWrite_Failed;
}

bool ReadSecretFile(const char* path, VString& out) { return ReadSecretFileChecked(path, out) == SecretRead_Ok; }

int ReadSecretFileChecked(const char* path, VString& out) {
  if (!path || !path[0]) return SecretRead_NoFile;
  // Anything under the name (even a link that leads nowhere) is a file the
  // caller must not take for a missing one.
  VFileStat st;
  if (!OsLstat(path, &st)) return SecretRead_NoFile;
  VFile file;
  if (!file.OpenRead(VString(path))) return SecretRead_Unreadable;
  uint64_t size = file.Size();
  if (size < 1 || size > uint64_t(kSecretFileMax)) return SecretRead_Damaged;
  int status = 0;
  VBytes blob = file.ReadBytes(int(size), &status);
  const uint32_t readError = OsLastError();
  file.Close();
  if (status <= 0 || blob.Size() != size) {
    OsSetLastError(readError);
    return SecretRead_Unreadable;
  }
  VBytes plain;
  if (!DpapiUnprotect(blob.Data(), int(blob.Size()), plain)) {
    plain.Wipe();
    return SecretUnprotectFailure();
  }
  uint32_t n = plain.Size();
  bool ok = n >= 1 && n <= uint32_t(kSecretTextMax) && !velmo::memchr(plain.Data(), 0, n);
  if (ok) {
    VString text(reinterpret_cast<const char*>(plain.Data()), int(n));
    ok = text.Length() == int(n);
    if (ok) {
      out.Swap(text);
      // text now holds out's previous value, which is not ours to wipe.
    } else {
      text.Wipe();
    }
  }
  plain.Wipe();
  plain.Clear();
  return ok ? SecretRead_Ok : SecretRead_Damaged;
}

bool DeleteSecretFile(const char* path) {
  if (!path || !path[0]) return false;
  VString p(path);
  VFileStat st;
  if (!OsLstat(path, &st)) return true;
  return DeleteFilePath(p);
}

}  // namespace velmo
