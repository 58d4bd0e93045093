// VNCSession's file upload: one local file (at most 64 MiB) to the remote
// host over SFTP, the RFB FileTransfer extension or a base64 script on the
// remote clipboard, on an upload thread of its own. The SFTP transfer runs as
// a coroutine on a private event loop; a host key nobody confirmed is never
// trusted (the user is asked through the session status). SFTP writes to a
// temporary name of the upload's own beside the target and puts the file in
// place only once it is whole, so a file of the same name stays as it was
// until then.
#include <stdio.h>
#include <string.h>

#include "VBase64.h"
#include "VCryptoCore.h"
#include "VEventLoop.h"
#include "VFile.h"
#include "VLanguage.h"
#include "VNCSession.h"
#include "VNCSshTrust.h"
#include "VOsLayer.h"
#include "VRfbFileTransfer.h"
#include "VScheduler.h"
#include "VSftpClient.h"
#include "VSshClient.h"
#include "VThread.h"

namespace tavrix {

using velmo::VMutexLocker;

namespace {

constexpr uint64_t kMaxUploadBytes = 67108864;    // 64 MiB, every channel
constexpr uint32_t kMaxClipboardBytes = 8388608;  // 8 MiB through the clipboard
constexpr uint32_t kFilePacketBytes = 16384;
constexpr uint32_t kFiberStack = 262144;
// How long the upload thread may spend removing what a stopped or failed
// SFTP upload wrote: the replies to the WRITE requests already in flight
// (up to 2 MiB) come first, about 10 s on a link of 100 KB/s.
constexpr int64_t kSftpCleanupNs = int64_t(15000) * 1000000;
// The temporary name: ".<name>.<random>.tavrix-part" in the target's
// folder. The random part (kPartRandomChars of [a-z0-9] from the system's
// cryptographic generator, about 62 bits) makes the name this upload's
// alone: the upload creates it exclusively and never removes or renames a
// name it did not create, so two uploads of the same name never touch each
// other's file. A name the server refuses to create (something is there)
// is given up for another, kPartNameTries at most; what is there stays.
constexpr char kPartSuffix[] = ".tavrix-part";
constexpr int kPartRandomChars = 12;
constexpr int kPartNameTries = 4;
constexpr int kMaxRemoteName = 255;  // bytes of one name on most file systems
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kRegularFile = 0100000;

struct SftpUploadJob {
  velmo::VEventLoop* loop = nullptr;
  VNCSession* session = nullptr;
  VString host;
  uint16_t sshPort = 22;
  VString userName;
  VString password;
  VString fileName;
  VString remoteDir;
  const VBytes* data = nullptr;
  VString localPath;  // read from disk as it is sent when not empty
  int64_t size = 0;
  bool readFailed = false;
  bool done = false;
  // Not done, but the new bytes are on the server at the place errorText
  // names (the temporary name, or it or the target).
  bool kept = false;
  VString remotePath;
  VString errorText;
  // The transfer's waits end when stop is cancelled (Disconnect); the
  // clean-up's and the final rename's when abort is (its time is up, or
  // the program ends). The loop's own thread cancels both.
  velmo::VCancelToken stop;
  velmo::VCancelToken abort;
  // Monotonic ns by which the clean-up must end; 0 while none runs.
  int64_t cleanupUntilNs = 0;
  // The wait for each answer of the final rename.
  uint32_t renameWaitMs = 6000;

  bool StopRequested() const { return session->UploadStopRequested(); }
};

// The running coroutine's waits end when token is cancelled.
void WaitUnder(velmo::VCancelToken* token) {
  velmo::VCoroutine* co = velmo::VCoroutine::Current();
  if (!co) return;
  co->cancelToken = token;
  co->cancelCheck = &velmo::VCancelToken::IsCancelled;
  co->cancelRelease = nullptr;
}

// The server answered the last request with a STATUS that refuses it (the
// call returned false): not a time-out, a lost connection, a cancelled
// wait or a reply that made no sense, after which nobody knows whether the
// server carried the request out. The caller sets lastError to 0 before
// the request (a request that could not be sent leaves it there).
bool ServerRefused(const velmo::VSftpClient& sftp) {
  const uint32_t code = sftp.lastError;
  return (code >= velmo::SftpStatus_Eof && code <= velmo::SftpStatus_Failure) ||
         code >= velmo::SftpStatus_OpUnsupported;
}

// A name in a remote folder (SFTP paths always use "/").
VString RemotePath(const VString& folder, const VString& name) {
  VString path(folder);
  if (path.Length() == 0 || path.Data()[path.Length() - 1] != '/') path.Append("/");
  path.Append(name);
  return path;
}

// kPartRandomChars characters of [a-z0-9] from the system's cryptographic
// generator (bytes of 252 and above are drawn again, so each character is
// equally likely); false when the generator fails.
bool RandomPartTag(VString* tag) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char out[kPartRandomChars + 1];
  int have = 0;
  for (int round = 0; round < 8 && have < kPartRandomChars; ++round) {
    uint8_t bytes[32];
    if (!velmo::OsRandomFill(bytes, int(sizeof bytes))) return false;
    for (uint8_t b : bytes) {
      if (b >= 252 || have == kPartRandomChars) continue;
      out[have++] = kAlphabet[b % 36];
    }
  }
  if (have < kPartRandomChars) return false;
  out[have] = '\0';
  *tag = out;
  return true;
}

// ".<name>.<tag>.tavrix-part" in the same folder; the name part is cut (at a
// UTF-8 character boundary) when the whole would be longer than a name may
// be.
VString PartPathFor(const VString& folder, const VString& name, const VString& tag) {
  int keep = name.Length();
  const int room = kMaxRemoteName - 2 - tag.Length() - int(sizeof kPartSuffix - 1);
  if (keep > room) {
    keep = room;
    while (keep > 0 && (uint8_t(name.Data()[keep]) & 0xC0) == 0x80) --keep;
  }
  VString partName(".");
  partName.Append(name.Left(keep));
  partName.Append(".");
  partName.Append(tag);
  partName.Append(kPartSuffix);
  return RemotePath(folder, partName);
}

bool AskTrampoline(void* user, const VString& pattern, const VString& fingerprint) {
  return static_cast<VNCSession*>(user)->AskHostKeyQuestion(pattern, fingerprint);
}

void Progress(VNCSession* s, const VString& name, int percent, const char* channel) {
  char buf[600];
  snprintf(buf, sizeof buf, "%s %s (%d%% · %s)", velmo::Tr("正在上传:"), name.Data(), percent, channel);
  VMutexLocker lock(&s->stateLock);
  if (s->UploadStopRequested()) return;
  s->status.uploadPercent = percent;
  s->status.statusLine = buf;
}

// "<prefix>: <reason>" for a failed SSH connect, the reason the client
// noted ("authentication refused", "timed out", ...).
VString SshFailureText(const char* prefix, const velmo::VSshClient& ssh) {
  VString text(prefix);
  const VString why = ssh.GetLastErrorText();
  if (!why.IsEmpty()) {
    text.Append(": ");
    text.Append(why);
  }
  return text;
}

// prefix followed by the server's STATUS message, or by the status code
// when the server sent none, or by the client's own reason.
VString SftpFailureText(const char* prefix, const velmo::VSftpClient& sftp) {
  VString text(prefix);
  if (!sftp.GetErrorMessage().IsEmpty()) {
    text.Append(sftp.GetErrorMessage());
  } else {
    char buf[40];
    snprintf(buf, sizeof buf, "status %u", unsigned(sftp.lastError));
    text.Append(buf);
  }
  return text;
}

// The file's bytes for the SFTP write, read from disk one request at a time
// into one buffer (the file is never held in memory whole). A file that
// ends early or fails to read stops the write.
struct SftpFileSource {
  velmo::VFile file;
  VBytes buffer;
  int64_t next = 0;
  bool failed = false;
};

const uint8_t* ReadSftpSource(void* user, int64_t at, int n) {
  SftpFileSource* s = static_cast<SftpFileSource*>(user);
  if (s->failed || at != s->next || n < 0) {
    s->failed = true;
    return nullptr;
  }
  if (s->buffer.Size() < uint32_t(n) && !s->buffer.Alloc(uint32_t(n))) {
    s->failed = true;
    return nullptr;
  }
  int got = 0;
  while (got < n) {
    const int r = s->file.Read(s->buffer.Data() + got, uint32_t(n - got));
    if (r <= 0) {
      s->failed = true;
      return nullptr;
    }
    got += r;
  }
  s->next += n;
  return s->buffer.Data();
}

// Progress of the SFTP write, told after each confirmed request (32 KiB):
// the status line follows the percentage, and a stop ends the requests.
struct SftpWriteWatch {
  SftpUploadJob* job;
  int64_t size;
  int lastPercent;
};

bool OnSftpWritten(void* user, int64_t confirmed) {
  SftpWriteWatch* w = static_cast<SftpWriteWatch*>(user);
  const int percent = int(10 + 85 * confirmed / w->size);
  if (percent != w->lastPercent) {
    w->lastPercent = percent;
    Progress(w->job->session, w->job->fileName, percent, "SFTP");
  }
  return !w->job->StopRequested();
}

// Sets up a client for the upload: the session's login, known_hosts in
// force (accepting any key stays off).
void Prepare(velmo::VSshClient& ssh, const SftpUploadJob* job) {
  ssh.SetUserName(job->userName.Data());
  ssh.SetPassword(job->password.Data());
  ssh.SetAcceptAnyHostKey(false);
}

// How the connection that carried the upload trusted the host: the user's
// known_hosts file, or the one line of the key the user trusted.
struct SshTrust {
  VString knownHostsFile;
  VString line;
  VString fingerprint;  // the key's, as the full exchange verified it
};

// ---- logging in -------------------------------------------------------------------------

// Logs in for the upload and opens the "sftp" subsystem: known_hosts
// decides first; a key it does not know is put to the user and pinned only
// once a full exchange has verified the server's signature with it. The
// client that carries the upload (probe itself when it got in, else
// second), or null with job->errorText set.
velmo::VSshClient* LogIn(SftpUploadJob* job, velmo::VSshClient& probe, velmo::VSshClient& second, SshTrust* trust) {
  using namespace velmo;
  const uint32_t kConnectMs = 5000;
  VString knownHosts;
  const VString home = GetHomeDir();
  if (!home.IsEmpty()) knownHosts = PathJoin(PathJoin(home, VString(".ssh")), VString("known_hosts"));
  const bool haveKnownHosts = !knownHosts.IsEmpty() && PathExists(knownHosts);
  Prepare(probe, job);
  // An unreadable file counts as none: the pin or the user decides.
  if (haveKnownHosts) (void)probe.LoadKnownHostsFile(knownHosts.Data());
  VString expected;
  bool pinAfterConnect = false;
  trust->knownHostsFile = knownHosts;
  Prepare(second, job);
  // The probe is set up as a second client would be (the same user,
  // password and known_hosts, any other host key refused): when it gets in
  // it carries the upload, since a second login would prove nothing more
  // and on a long link costs several round trips.
  VSshClient* client = &second;
  if (probe.Connect(job->host.Data(), job->sshPort, kConnectMs)) {
    client = &probe;
  } else if (probe.GetLastError() == SshError_HostKey && probe.HostKeySignatureFailed()) {
    // The server could not sign with the key it showed: never offered to
    // the user, never pinned, whatever known_hosts says.
    job->errorText = SshFailureText("SSH host key verification failed", probe);
    probe.Reset();
    return nullptr;
  } else if (probe.GetLastError() == SshError_HostKey) {
    expected = probe.GetHostKeyFingerprint();
    probe.Reset();
    VString why;
    if (!CheckSshHostKey(job->host, job->sshPort, expected, knownHosts, VString(), &AskTrampoline, job->session,
                         &why, &pinAfterConnect)) {
      job->errorText = why.IsEmpty() ? VString("SSH host key verification failed") : why;
      return nullptr;
    }
    // The fetch below waits on a plain socket: a Stop during the question
    // goes no further.
    if (job->StopRequested()) return nullptr;
    // The key the user trusted must be the one the server shows now.
    VBytes blob;
    VString type, fingerprint;
    if (!SshFetchHostKey(job->host, job->sshPort, kConnectMs, &blob, &type, &fingerprint) ||
        !(fingerprint == expected)) {
      job->errorText = "SSH host key changed during TOFU pinning; aborting SFTP";
      return nullptr;
    }
    VString line = KnownHostsPattern(job->host, job->sshPort);
    line.Append(" ");
    line.Append(type);
    line.Append(" ");
    line.Append(Base64Encode(blob));
    line.Append("\n");
    second.SetKnownHostsText(line.Data());
    trust->line = line;
  } else {
    job->errorText = SshFailureText("SSH connect/auth failed", probe);
    probe.Reset();
    return nullptr;
  }
  VSshClient& ssh = *client;
  if (client == &second && !ssh.Connect(job->host.Data(), job->sshPort, kConnectMs)) {
    job->errorText = SshFailureText("SSH connect/auth failed", ssh);
    ssh.Reset();
    return nullptr;
  }
  const VString seen = ssh.GetHostKeyFingerprint();
  if (seen.IsEmpty() || (!expected.IsEmpty() && !(seen == expected))) {
    job->errorText = "SSH host key changed mid-handshake; aborting SFTP";
    ssh.Reset();
    return nullptr;
  }
  trust->fingerprint = seen;
  if (pinAfterConnect) {
    // The full exchange verified the server's signature with exactly the
    // key the user trusted (the one-line known_hosts holds nothing else):
    // only now is it pinned.
    VString why;
    if (!PinSshHostKey(job->host, job->sshPort, seen, VString(), &why)) {
      job->errorText = why;
      ssh.Disconnect();
      return nullptr;
    }
  }
  if (!ssh.StartSubsystem("sftp", 5000)) {
    job->errorText = "SFTP subsystem open failed";
    ssh.Disconnect();
    return nullptr;
  }
  return client;
}

// ---- the steps of the transfer ------------------------------------------------------------

// Where the file goes: its folder and final name, the temporary name
// beside it (once made), and what is at the final name now.
struct UploadTarget {
  VString folder;
  VString path;
  VString part;
  // A regular file has the name: the new one takes its permission bits
  // (the server would give a new file 0644 less its umask).
  bool replacing = false;
  uint32_t mode = 0644;
};

// The folder asked for, else ~/Desktop, else ~/Downloads, else home.
VString UploadFolder(SftpUploadJob* job, velmo::VSftpClient& sftp) {
  if (!job->remoteDir.IsEmpty()) return job->remoteDir;
  VString remoteHome;
  if (!sftp.RealPath(".", &remoteHome, 4000) || remoteHome.IsEmpty()) remoteHome = ".";
  VString desktop(remoteHome), downloads(remoteHome);
  desktop.Append("/Desktop");
  downloads.Append("/Downloads");
  if (sftp.Stat(desktop.Data(), nullptr, 3000)) return desktop;
  if (sftp.Stat(downloads.Data(), nullptr, 3000)) return downloads;
  return remoteHome;
}

// Something of the target's name is replaced only where it could have been
// written over: the server opens it for writing (no truncation) and the
// handle is closed at once; a refusal ends the upload as opening the target
// itself would. A target gone since the STAT (another upload of the name
// removed it) is no longer there to check. False with job->errorText set.
bool CheckTarget(SftpUploadJob* job, velmo::VSftpClient& sftp, UploadTarget* target) {
  using namespace velmo;
  VSftpAttrs existing;
  if (!sftp.Stat(target->path.Data(), &existing, 3000)) return true;
  target->replacing = (existing.flags & 0x4) != 0 && (existing.permissions & kFileTypeMask) == kRegularFile;
  if (target->replacing) target->mode = existing.permissions & 0777;
  VBytes probe;
  sftp.lastError = 0;
  if (!sftp.Open(target->path.Data(), kSftpOpenWriteExisting, VSftpAttrs(), &probe, 6000)) {
    if (sftp.lastError == SftpStatus_NoSuchFile) {
      target->replacing = false;
      target->mode = 0644;
      return true;
    }
    job->errorText = SftpFailureText("SFTP open write failed: ", sftp);
    return false;
  }
  if (!sftp.Close(probe, 5000)) sftp.AbandonPending();  // nothing was written
  return true;
}

// Removes the temporary file of an upload that did not finish (the target
// was never touched), and closes its handle first when one is given. The
// replies still owed to the requests in flight are read and dropped on the
// way, which takes as long as the server needs for them: the clean-up has
// kSftpCleanupNs, then its waits end. False when the connection failed
// before the file was removed (a refusal by the server counts as done).
bool RemovePart(SftpUploadJob* job, velmo::VSftpClient& sftp, const VBytes* handle, const VString& part) {
  WaitUnder(&job->abort);
  if (job->cleanupUntilNs == 0) job->cleanupUntilNs = velmo::OsMonotonicNs() + kSftpCleanupNs;
  sftp.AbandonPending();
  if (handle && !sftp.Close(*handle, 5000)) sftp.AbandonPending();
  sftp.lastError = 0;
  if (sftp.Remove(part.Data(), 5000)) return true;
  // 0: the request could not be sent; 7: no reply.
  return sftp.lastError != 0 && sftp.lastError != velmo::SftpStatus_ConnectionLost;
}

// How a step left the temporary file.
enum class PartState {
  None,      // not made, or removed again
  Ours,      // this upload's, to be removed when the upload does not finish
  Keep,      // to stay: it may hold the only copy of the file
};

// Creates the temporary file under a new random name, exclusively: never
// through a symbolic link, never into a file that is there already, whoever
// made it. Version 3 of SFTP has no status for "exists", so any refusal but
// "no such file" or "permission denied" (which another name would get too)
// may be one: another name is tried, kPartNameTries in all; nothing found at
// a name is touched. target->part gets the name made. False with
// job->errorText set; *state tells what to do with the last name tried.
bool OpenPart(SftpUploadJob* job, velmo::VSftpClient& sftp, UploadTarget* target, VBytes* handle,
              PartState* state) {
  using namespace velmo;
  VSftpAttrs attrs;
  attrs.flags = 0x4;
  attrs.permissions = target->mode;
  *state = PartState::None;
  for (int tries = 1;; ++tries) {
    VString tag;
    if (!RandomPartTag(&tag)) {
      job->errorText = "SFTP open write failed: the system's random generator failed";
      return false;
    }
    target->part = PartPathFor(target->folder, job->fileName, tag);
    sftp.lastError = 0;
    if (sftp.Open(target->part.Data(), kSftpOpenCreateExclusive, attrs, handle, 6000)) {
      *state = PartState::Ours;
      return true;
    }
    job->errorText = SftpFailureText("SFTP open write failed: ", sftp);
    if (!ServerRefused(sftp)) {
      // No clear answer (a stop, a time-out, a lost connection): the server
      // may have made the file. The name is this upload's alone, so it is
      // removed as its own (by a fresh login when the connection is gone).
      *state = RemovePart(job, sftp, nullptr, target->part) ? PartState::None : PartState::Ours;
      return false;
    }
    const uint32_t code = sftp.lastError;
    if (code == SftpStatus_NoSuchFile || code == SftpStatus_PermissionDenied || job->StopRequested()) return false;
    if (tries == kPartNameTries) {
      char count[40];
      snprintf(count, sizeof count, " (%d names tried)", tries);
      job->errorText.Append("; no temporary file could be made in ");
      job->errorText.Append(target->folder);
      job->errorText.Append(count);
      return false;
    }
  }
}

// Writes the whole file through the open handle: one pipelined Write, 32 to
// 64 requests of 32 KiB outstanding, the next issued as each reply arrives;
// progress and the stop flag are looked at after every reply. False with
// job->errorText or job->readFailed set.
bool WritePart(SftpUploadJob* job, velmo::VSftpClient& sftp, const VBytes& handle) {
  const int64_t size = job->size;
  SftpFileSource source;
  if (job->StopRequested()) {
    job->errorText = "SFTP upload cancelled";
    return false;
  }
  if (!job->localPath.IsEmpty() &&
      (!source.file.OpenRead(job->localPath) || int64_t(source.file.Size()) != size)) {
    job->readFailed = true;
    return false;
  }
  if (size == 0) return true;
  SftpWriteWatch watch = {job, size, -1};
  const bool written = job->localPath.IsEmpty()
                           ? sftp.Write(handle, 0, job->data->Data(), size, 15000, &OnSftpWritten, &watch)
                           : sftp.WriteFrom(handle, 0, size, &ReadSftpSource, &source, 15000, &OnSftpWritten, &watch);
  if (written) return true;
  if (source.failed) {
    job->readFailed = true;
  } else {
    job->errorText =
        job->StopRequested() ? VString("SFTP upload cancelled") : SftpFailureText("SFTP write failed: ", sftp);
  }
  return false;
}

// "SFTP rename failed: <reason>" for the last request.
VString RenameFailure(const velmo::VSftpClient& sftp) { return SftpFailureText("SFTP rename failed: ", sftp); }

// failure followed by "; the file is at <where>".
VString KeptAt(VString failure, const VString& where) {
  failure.Append("; the file is at ");
  failure.Append(where);
  return failure;
}

// A RENAME whose answer was lost may have been carried out.
VString PartOrTarget(const UploadTarget& target) {
  VString where(target.part);
  where.Append(" or ");
  where.Append(target.path);
  return where;
}

// Renames the finished temporary file to the target's name, replacing a
// file there: in one step where the server offers posix-rename, else by
// removing the target (the new file is whole by now) and renaming, since
// version 3's RENAME refuses an existing target. Once this upload has
// removed the old file, or sent a REMOVE or RENAME whose answer never came,
// the temporary file may hold the only copy: it stays (*state Keep) and the
// text says where it is. Otherwise a failure leaves the target as it was
// and the temporary file is removed.
// Another upload of the same name may put its file at the target between
// this upload's REMOVE and its RENAME, which the server then refuses with a
// plain failure (version 3 has no status for "exists"; OpenSSH answers so):
// that file is removed too and the RENAME tried once more (the later upload
// wins, as with posix-rename). Refused again, the new file stays at its
// temporary name. Any other refusal (permission denied, say) says nothing of
// a file at the target, and would refuse the next RENAME too: the target,
// whoever's file is there, is not removed for it.
bool PutInPlace(SftpUploadJob* job, velmo::VSftpClient& sftp, const UploadTarget& target, PartState* state) {
  using namespace velmo;
  const char* part = target.part.Data();
  const char* path = target.path.Data();
  if (sftp.OffersPosixRename()) {
    sftp.lastError = 0;
    if (sftp.PosixRename(part, path, job->renameWaitMs)) return true;
    if (sftp.lastError != SftpStatus_OpUnsupported) {
      if (ServerRefused(sftp)) {
        job->errorText = RenameFailure(sftp);  // the target as it was
      } else {
        *state = PartState::Keep;
        job->errorText = KeptAt(RenameFailure(sftp), PartOrTarget(target));
      }
      return false;
    }
  }
  bool removedOld = false;
  VString refusal;  // why the RENAME was refused
  auto keep = [&](const VString& failure, const VString& where) {
    *state = PartState::Keep;
    job->errorText = KeptAt(failure, where);
    return false;
  };
  auto fail = [&](const VString& failure) {
    if (removedOld) return keep(failure, target.part);
    job->errorText = failure;
    return false;
  };
  for (int round = 0; round < 2; ++round) {
    sftp.lastError = 0;
    const bool removed = sftp.Remove(path, job->renameWaitMs);
    if (!removed && sftp.lastError != SftpStatus_NoSuchFile) {
      // Unanswered: the file at the target may be gone.
      if (!ServerRefused(sftp)) return keep(RenameFailure(sftp), target.part);
      return fail(round == 0 ? RenameFailure(sftp) : refusal);
    }
    // Nothing at the target after a refused RENAME: it was refused for
    // another reason.
    if (round == 1 && !removed) return fail(refusal);
    removedOld = removedOld || removed;
    sftp.lastError = 0;
    if (sftp.Rename(part, path, job->renameWaitMs)) return true;
    if (!ServerRefused(sftp)) return keep(RenameFailure(sftp), PartOrTarget(target));
    refusal = RenameFailure(sftp);
    if (sftp.lastError != SftpStatus_Failure) return fail(refusal);
  }
  return keep(refusal, target.part);
}

// Completes the written file and puts it in place, even if a Stop comes now
// (cut between removing the target and the rename, a Stop would lose both
// files): its waits end only when the upload's time is up.
bool FinishPart(SftpUploadJob* job, velmo::VSftpClient& sftp, const UploadTarget& target, const VBytes& handle,
                PartState* state) {
  using namespace velmo;
  WaitUnder(&job->abort);
  if (target.replacing) {
    VSftpAttrs attrs;
    attrs.flags = 0x4;
    attrs.permissions = target.mode;
    (void)sftp.FSetStat(handle, attrs, 5000);  // best effort: the mode OPEN gave stays
  }
  if (!sftp.Close(handle, 5000)) {
    // A failed CLOSE may leave the file incomplete on the server.
    job->errorText = SftpFailureText("SFTP close failed: ", sftp);
    return false;
  }
  return PutInPlace(job, sftp, target, state);
}

// After the connection was lost with the temporary file still there: one
// fresh login, trusting the same key only, to remove it (this upload's own
// name, nothing else), within what is left of the clean-up's time. What
// stays then stays: no other upload removes it.
void RemovePartAgain(SftpUploadJob* job, const SshTrust& trust, const VString& part) {
  using namespace velmo;
  if (VCancelToken::IsCancelled(&job->abort)) return;
  VSshClient again(job->loop);
  Prepare(again, job);
  if (!trust.line.IsEmpty()) {
    again.SetKnownHostsText(trust.line.Data());
  } else if (!again.LoadKnownHostsFile(trust.knownHostsFile.Data())) {
    return;
  }
  if (again.Connect(job->host.Data(), job->sshPort, 5000) && again.GetHostKeyFingerprint() == trust.fingerprint &&
      again.StartSubsystem("sftp", 5000)) {
    VSftpClient sftp(&again);
    if (sftp.Init(5000)) (void)sftp.Remove(part.Data(), 5000);  // best effort
  }
  again.Disconnect();
}

// The transfer over a logged-in SFTP session: the temporary file made,
// written, completed and put in place. The temporary name when this
// upload's file is left there for a fresh login to remove, else empty.
VString Transfer(SftpUploadJob* job, velmo::VSftpClient& sftp) {
  UploadTarget target;
  target.folder = UploadFolder(job, sftp);
  target.path = RemotePath(target.folder, job->fileName);
  if (!CheckTarget(job, sftp, &target)) return VString();
  VBytes handle;
  PartState state = PartState::None;
  if (!OpenPart(job, sftp, &target, &handle, &state)) return state == PartState::Ours ? target.part : VString();
  if (!WritePart(job, sftp, handle)) return RemovePart(job, sftp, &handle, target.part) ? VString() : target.part;
  if (FinishPart(job, sftp, target, handle, &state)) {
    job->done = true;
    job->remotePath = target.path;
    return VString();
  }
  if (state == PartState::Keep) {
    job->kept = true;
    return VString();
  }
  return RemovePart(job, sftp, nullptr, target.part) ? VString() : target.part;
}

void SftpUploadTaskBody(SftpUploadJob* job) {
  using namespace velmo;
  VSshClient probe(job->loop);
  VSshClient second(job->loop);
  SshTrust trust;
  VSshClient* ssh = LogIn(job, probe, second, &trust);
  if (!ssh) return;
  VString partLeft;
  {
    VSftpClient sftp(ssh);
    // 32 to 64 WRITEs of 32 KiB in flight, as many as the link holds plus
    // about 1 MiB queued at the server: on a link of tens of milliseconds
    // all the 2 MiB channel window OpenSSH grants holds (63) keep the
    // server busy, while on a short one more than 32 would only lengthen
    // the queue sshd builds in front of its SFTP server (RFC 4254 5.2).
    sftp.SetInFlightRange(32, 64);
    if (!sftp.Init(5000)) {
      job->errorText = "SFTP init failed";
    } else {
      partLeft = Transfer(job, sftp);
    }
  }
  ssh->Disconnect();
  if (!partLeft.IsEmpty()) RemovePartAgain(job, trust, partLeft);
}

void SftpUploadTask(void* arg) {
  SftpUploadJob* job = static_cast<SftpUploadJob*>(arg);
  if (!job || !job->loop) return;
  WaitUnder(&job->stop);
  if (job->data || !job->localPath.IsEmpty()) SftpUploadTaskBody(job);
  job->loop->Stop();
}

}  // namespace

// ---- starting -------------------------------------------------------------------------

bool VNCSession::StartUpload(const VString& localPath, int32_t mode, const VString& remoteFolder) {
  uint32_t previous = 0;
  {
    VMutexLocker lock(&stateLock);
    if (status.state != Session_Connected) {
      status.statusLine = velmo::Tr("尚未连接远端主机, 无法上传文件");
      return false;
    }
    if (uploadRunning) {
      status.statusLine = velmo::Tr("已有文件正在上传中, 请稍候...");
      return false;
    }
    previous = uploadThreadId;
    uploadThreadId = 0;
    uploadRunning = true;
    uploadConnection = connectSerial;
    // The previous upload thread has ended (it cleared uploadRunning): a
    // stop it was given does not carry over.
    __atomic_store_n(&uploadStop, uint8_t(0), __ATOMIC_RELEASE);
    __atomic_store_n(&uploadAbort, uint8_t(0), __ATOMIC_RELEASE);
  }
  if (previous != 0) (void)velmo::VThread::Join(previous, velmo::kWaitInfinite);  // fails only without a record
  {
    VMutexLocker lock(&stateLock);
    uploadLocalPath = localPath;
    uploadRemotePath = remoteFolder;
    uploadMode = mode;
    status.uploadActive = true;
    status.uploadPercent = 1;
    VString line(velmo::Tr("正在准备上传: "));
    line.Append(velmo::PathFileName(localPath));
    status.statusLine = line;
  }
  uint32_t id = 0;
  if (!velmo::VThread::Start(&VNCSession::UploadThreadProc, this, &id)) {
    VMutexLocker lock(&stateLock);
    uploadRunning = false;
    status.statusLine = velmo::Tr("无法创建文件上传后台线程");
    status.uploadActive = false;
    status.uploadPercent = 0;
    return false;
  }
  VMutexLocker lock(&stateLock);
  uploadThreadId = id;
  return true;
}

int64_t VNCSession::UploadThreadProc(void* arg) {
  VNCSession* self = static_cast<VNCSession*>(arg);
  VString path, folder;
  int32_t mode = 0;
  uint32_t connection = 0;
  {
    VMutexLocker lock(&self->stateLock);
    path = self->uploadLocalPath;
    folder = self->uploadRemotePath;
    mode = self->uploadMode;
    connection = self->uploadConnection;
  }
  (void)self->RunUploadOn(connection, path, mode, folder, nullptr);  // it shows its outcome in the status line
  __atomic_store_n(&self->uploadRunning, false, __ATOMIC_RELEASE);
  return 0;
}

// ---- the upload -----------------------------------------------------------------------

bool VNCSession::RunUpload(const VString& path, int32_t mode, const VString& remoteFolder, VString* outText) {
  uint32_t connection = 0;
  {
    VMutexLocker lock(&stateLock);
    connection = connectSerial;
  }
  return RunUploadOn(connection, path, mode, remoteFolder, outText);
}

bool VNCSession::OnUploadConnection(uint32_t connection) {
  VMutexLocker lock(&stateLock);
  return connectSerial == connection && status.state == Session_Connected && !UploadStopRequested();
}

bool VNCSession::RunUploadOn(uint32_t connection, const VString& path, int32_t mode, const VString& remoteFolder,
                             VString* outText) {
  auto refuseWith = [&](const VString& t) {
    {
      VMutexLocker lock(&stateLock);
      if (!UploadStopRequested()) {
        status.statusLine = t;
        status.uploadActive = false;
        status.uploadPercent = 0;
      }
    }
    if (outText) *outText = t;
    return false;
  };
  auto refuse = [&](const char* text) { return refuseWith(VString(velmo::Tr(text))); };
  if (!OnUploadConnection(connection)) return refuse("尚未连接远端主机, 无法上传文件");
  if (IsViewOnly()) return refuse("当前处于仅查看模式, 已拦截文件上传");
  if (path.IsEmpty()) return refuse("未选择要上传的本地文件");
  velmo::VFile file;
  if (!file.OpenRead(path)) {
    VString t(velmo::Tr("无法读取本地文件: "));
    t.Append(path);
    return refuseWith(t);
  }
  const uint64_t size = file.Size();
  if (size > kMaxUploadBytes) return refuse("文件大小超出单次上传上限 (64 MB)");
  // SFTP reads the file from disk as it sends it; the RFB channels take it
  // from memory, read whole when one of them runs.
  VBytes data;
  bool haveData = false;
  auto readWhole = [&]() {
    if (haveData) return true;
    if (size > 0) {
      int got = 0;
      data = file.ReadBytes(int(size), &got);
      if (got != int(size) || data.Size() != uint32_t(size)) return false;
    }
    haveData = true;
    return true;
  };
  VString name = velmo::PathFileName(path);
  if (name.IsEmpty()) name = "upload.bin";
  // The host and login of the connection the upload was started on; after a
  // Stop and a new Connect they are another's.
  VNCConnectRequest own;
  {
    VMutexLocker lock(&stateLock);
    if (connectSerial != connection) return false;
    own = request;
  }
  const bool sftpFirst = mode == 1 || (mode != 2 && mode != 3 && !own.username.IsEmpty() &&
                                       !((own.host == VString("127.0.0.1") || own.host == VString("localhost")) &&
                                         own.port != 5900 && own.port != 3389 && own.sshPort == 22));
  if (!sftpFirst && !readWhole()) {
    own.WipePassword();
    return refuse("读取本地文件内容失败");
  }
  {
    VMutexLocker lock(&stateLock);
    if (!UploadStopRequested()) {
      VString line(velmo::Tr("准备上传: "));
      line.Append(name);
      status.statusLine = line;
      status.uploadActive = true;
      status.uploadPercent = 5;
    }
  }
  VString text;
  bool ok = false;
  bool landed = false;  // SFTP left the bytes on the server where text says
  if (mode == 1) {
    ok = UploadViaSftp(own, name, data, remoteFolder, &text, &landed, path);
    if (!ok && text.IsEmpty()) text = velmo::Tr("SFTP 上传失败 (请检查远端 SSH 端口 22 与系统账号密码)");
  } else if (mode == 2) {
    ok = UploadViaFileTransfer(connection, name, data, remoteFolder, &text);
    if (!ok && text.IsEmpty()) text = velmo::Tr("RFB FileTransfer 扩展上传失败");
  } else if (mode == 3) {
    ok = UploadViaClipboard(connection, name, data, &text);
    if (!ok && text.IsEmpty()) text = velmo::Tr("RFB 剪贴板通道上传失败");
  } else {
    // Automatic: the clipboard alone without a user name, or for the
    // loopback mock server of the self-test; otherwise SFTP, then the
    // clipboard.
    const bool loopback = own.host == VString("127.0.0.1") || own.host == VString("localhost");
    const bool mock = loopback && own.port != 5900 && own.port != 3389 && own.sshPort == 22;
    if (own.username.IsEmpty() || mock) {
      ok = UploadViaClipboard(connection, name, data, &text);
    } else {
      ok = UploadViaSftp(own, name, data, remoteFolder, &text, &landed, path);
      // A stopped upload tries nothing else.
      if (!ok && !UploadStopRequested()) {
        VString clipText;
        if (!readWhole()) {
          clipText = velmo::Tr("读取本地文件内容失败");
        } else {
          ok = UploadViaClipboard(connection, name, data, &clipText);
        }
        // Why SFTP failed stays in view, before the clipboard's success
        // (the status line cuts a long text at its end): it may say where
        // the new file is on the server. A refusal by the clipboard does
        // not hide it either (the user did give a user name).
        if (text.IsEmpty()) {
          text = clipText;
        } else if (ok) {
          text.Append(" | ");
          text.Append(clipText);
        }
      }
    }
  }
  file.Close();
  own.WipePassword();
  bool told = false;
  {
    // After a Disconnect the status belongs to what comes next. An upload
    // that left its bytes on the server still says where: its text alone
    // goes on the status line (the window shows it before the state's
    // text). When the user has connected again meanwhile, to this host or
    // another, the line names the upload's login and host, so that it is
    // not read as the new connection's; a handshake still under way
    // replaces it, as it replaces any status line.
    VMutexLocker lock(&stateLock);
    if (!UploadStopRequested() && connectSerial == connection) {
      status.uploadActive = false;
      status.uploadPercent = ok ? 100 : 0;
      status.statusLine = text;
      if (ok) ++status.uploadsCompleted;
      told = true;
    } else if (landed) {
      if (connectSerial == connection) {
        status.statusLine = text;
      } else {
        VString line(own.username);
        line.Append("@");
        line.Append(own.host);
        line.Append(": ");
        line.Append(text);
        status.statusLine = line;
      }
      told = true;
    }
  }
  // A window with no connection running waits for news without a time-out.
  if (told) NotifyChange();
  if (outText) *outText = text;
  return ok;
}

bool VNCSession::UploadViaClipboard(uint32_t connection, const VString& fileName, const VBytes& data,
                                    VString* outText) {
  if (!OnUploadConnection(connection) || IsViewOnly()) return false;
  if (IsRdp()) {
    if (outText) *outText = velmo::Tr("RDP 模式暂不支持剪贴板通道上传, 请填写用户名使用 SFTP 上传");
    return false;
  }
  if (data.Size() > kMaxClipboardBytes) {
    if (outText) *outText = velmo::Tr("文件超过 8 MB, 请填写 SSH/macOS 用户名以启用 SFTP 高速通道上传");
    return false;
  }
  {
    VMutexLocker lock(&stateLock);
    if (UploadStopRequested()) return false;
    VString line(velmo::Tr("正在通过 RFB 剪贴板通道注入文件: "));
    line.Append(fileName);
    status.statusLine = line;
    status.uploadPercent = 45;
  }
  const VString script = velmo::RfbBuildUploadScript(fileName, data, IsRdp());
  if (script.IsEmpty()) return false;
  const VBytes message = ClipboardMessage(script);
  if (!SendUploadBytes(connection, message.Data(), int(message.Size()))) return false;
  if (OnUploadConnection(connection)) RequestFullUpdate();
  char buf[1200];
  snprintf(buf, sizeof buf, "%s %s (%u B · %s)", velmo::Tr("已通过剪贴板通道推送文件:"), fileName.Data(),
           unsigned(data.Size()), velmo::Tr("远端已接收或在终端粘贴即可解压至 ~/Desktop"));
  if (outText) *outText = buf;
  return true;
}

void VNCSession::NoteFileTransferAccepted() {
  VMutexLocker lock(&stateLock);
  fileTransferAccepted = true;
}

bool VNCSession::UploadViaFileTransfer(uint32_t connection, const VString& fileName, const VBytes& data,
                                       const VString& remoteFolder, VString* outText) {
  if (IsRdp() || !OnUploadConnection(connection)) return false;
  VString remotePath;
  if (remoteFolder.IsEmpty()) {
    remotePath = "~/Desktop/";
  } else {
    remotePath = remoteFolder;
    remotePath.Append("/");
  }
  remotePath.Append(fileName);
  const uint32_t size = data.Size();
  {
    VMutexLocker lock(&stateLock);
    fileTransferAccepted = false;
  }
  const VBytes offer = velmo::RfbBuildFileTransferOffer(remotePath, size);
  if (offer.Size() == 0 || !SendUploadBytes(connection, offer.Data(), int(offer.Size()))) return false;
  // A server without the extension may drop the offer or the connection
  // instead of answering: wait for its acceptance before sending the file.
  const uint64_t deadline = velmo::OsMonotonicMs() + fileTransferWaitMs;
  for (;;) {
    {
      VMutexLocker lock(&stateLock);
      if (connectSerial != connection || status.state != Session_Connected) return false;
      if (fileTransferAccepted) break;
    }
    if (UploadStopRequested() || velmo::OsMonotonicMs() >= deadline) return false;
    velmo::OsSleep(20);
  }
  for (uint32_t sent = 0; sent < size;) {
    if (UploadStopRequested()) return false;
    const uint32_t n = size - sent < kFilePacketBytes ? size - sent : kFilePacketBytes;
    const VBytes packet = velmo::RfbBuildFilePacket(data.Data() + sent, n, true);
    if (packet.Size() == 0 || !SendUploadBytes(connection, packet.Data(), int(packet.Size()))) return false;
    sent += n;
    Progress(this, fileName, int(15 + uint64_t(80) * sent / size), "RFB");
  }
  const VBytes end = velmo::RfbBuildFileTransferEnd();
  if (!SendUploadBytes(connection, end.Data(), int(end.Size()))) return false;
  if (OnUploadConnection(connection)) RequestFullUpdate();
  char buf[1200];
  snprintf(buf, sizeof buf, "%s %s -> %s (RFB FileTransfer, %u B)", velmo::Tr("已上传文件:"), fileName.Data(),
           remotePath.Data(), unsigned(size));
  if (outText) *outText = buf;
  return true;
}

bool VNCSession::UploadViaSftp(const VNCConnectRequest& own, const VString& fileName, const VBytes& data,
                               const VString& remoteFolder, VString* outText, bool* landed,
                               const VString& localPath) {
  if (landed) *landed = false;
  if (own.host.IsEmpty() || own.username.IsEmpty()) return false;
  const uint16_t port = (own.sshPort >= 1 && own.sshPort <= 65535) ? uint16_t(own.sshPort) : uint16_t(22);
  {
    char buf[600];
    snprintf(buf, sizeof buf, "%s %s (SFTP :%d)...", velmo::Tr("正在连接远端 SFTP 上传"), fileName.Data(), int(port));
    VMutexLocker lock(&stateLock);
    if (!UploadStopRequested()) {
      status.statusLine = buf;
      status.uploadPercent = 10;
    }
  }
  bool result = false;
  {
    velmo::VEventLoop loop;
    velmo::VScheduler scheduler(&loop);
    SftpUploadJob job;
    job.loop = &loop;
    job.session = this;
    job.host = own.host;
    job.sshPort = port;
    job.userName = own.username;
    job.password = VString(own.password.Data(), own.password.Length());  // a private copy
    job.fileName = fileName;
    {
      VMutexLocker lock(&stateLock);
      job.renameWaitMs = sftpRenameWaitMs;
    }
    job.remoteDir = remoteFolder;
    job.data = &data;
    job.localPath = localPath;
    job.size = localPath.IsEmpty() ? int64_t(data.Size()) : 0;
    if (!localPath.IsEmpty()) {
      velmo::VFile probe;
      if (!probe.OpenRead(localPath) || probe.Size() > kMaxUploadBytes) {
        job.password.Wipe();
        if (outText) *outText = velmo::Tr("读取本地文件内容失败");
        return false;
      }
      job.size = int64_t(probe.Size());
    }
    if (!scheduler.Spawn(&SftpUploadTask, &job, kFiberStack)) {
      job.password.Wipe();
      return false;
    }
    // The coroutine's waits end within a pass of this loop once Disconnect
    // stops the upload, and its clean-up's once that has had its time or
    // the program ends.
    while (scheduler.GetAliveCount() > 0) {
      loop.RunOnce(50, true);
      if (UploadStopRequested() && !velmo::VCancelToken::IsCancelled(&job.stop)) job.stop.Cancel();
      if (!velmo::VCancelToken::IsCancelled(&job.abort) &&
          (UploadAbortRequested() || (job.cleanupUntilNs != 0 && velmo::OsMonotonicNs() >= job.cleanupUntilNs))) {
        job.stop.Cancel();
        job.abort.Cancel();
      }
    }
    job.password.Wipe();
    // The final rename goes on after a Stop: whatever it left on the server
    // is told as it would be without one.
    if (job.done) {
      char buf[1600];
      snprintf(buf, sizeof buf, "%s %s -> %s (SFTP, %u B)", velmo::Tr("已上传文件:"), fileName.Data(),
               job.remotePath.Data(), unsigned(job.size));
      if (outText) *outText = buf;
      result = true;
    } else if (job.kept) {
      if (outText) *outText = job.errorText;
    } else if (UploadStopRequested()) {
      if (outText) *outText = "SFTP upload cancelled";
    } else if (outText) {
      *outText = job.readFailed ? VString(velmo::Tr("读取本地文件内容失败")) : job.errorText;
    }
    if (landed) *landed = job.done || job.kept;
  }
  return result;
}

// ---- stopping -------------------------------------------------------------------------

bool VNCSession::UploadStopRequested() const { return __atomic_load_n(&uploadStop, __ATOMIC_ACQUIRE) != 0; }

bool VNCSession::UploadAbortRequested() const { return __atomic_load_n(&uploadAbort, __ATOMIC_ACQUIRE) != 0; }

bool VNCSession::EndUploadForExit(uint32_t graceMs, uint32_t abortMs) {
  // uploadRunning, not the join, tells whether the thread still runs: the
  // registry may have let go of the record of a thread that has ended.
  auto ended = [this](uint32_t ms) {
    const int64_t until = velmo::OsMonotonicNs() + int64_t(ms) * 1000000;
    while (__atomic_load_n(&uploadRunning, __ATOMIC_ACQUIRE)) {
      if (velmo::OsMonotonicNs() >= until) return false;
      velmo::OsSleep(10);
    }
    return true;
  };
  bool done = ended(graceMs);
  if (!done) {
    __atomic_store_n(&uploadAbort, uint8_t(1), __ATOMIC_RELEASE);
    done = ended(abortMs);
  }
  if (done && uploadThreadId != 0) {
    (void)velmo::VThread::Join(uploadThreadId, 1000);  // it has returned or is about to
    uploadThreadId = 0;
  }
  return done;
}

// ---- host-key question ------------------------------------------------------------------

void VNCSession::EnableHostKeyQuestions(bool on) {
  VMutexLocker lock(&stateLock);
  hostKeyQuestionsEnabled = on;
}

void VNCSession::AnswerHostKeyQuestion(bool trust) {
  VMutexLocker lock(&stateLock);
  if (!status.hostKeyQuestion) return;
  hostKeyAnswer = trust ? 1 : 2;
  status.hostKeyQuestion = false;
  hostKeyWake.SignalAll();
}

bool VNCSession::AskHostKeyQuestion(const VString& pattern, const VString& fingerprint) {
  VMutexLocker lock(&stateLock);
  if (!hostKeyQuestionsEnabled || UploadStopRequested()) return false;
  hostKeyAnswer = 0;
  status.hostKeyQuestion = true;
  status.hostKeyPattern = pattern;
  status.hostKeyFingerprint = fingerprint;
  // Real time: the monotonic nanosecond clock, which test builds never fix.
  const int64_t deadlineNs = velmo::OsMonotonicNs() + int64_t(hostKeyQuestionTimeoutMs) * 1000000;
  while (hostKeyAnswer == 0 && !UploadStopRequested()) {
    const int64_t leftNs = deadlineNs - velmo::OsMonotonicNs();
    if (leftNs <= 0) break;
    // Slices of at most a second: the cancel flag is also written without
    // the lock by a Disconnect that has not reached its signal yet.
    const int64_t sliceMs = leftNs / 1000000 + 1;
    hostKeyWake.Wait(uint32_t(sliceMs < 1000 ? sliceMs : 1000));
  }
  const bool trusted = hostKeyAnswer == 1 && !UploadStopRequested();
  status.hostKeyQuestion = false;
  status.hostKeyPattern.Clear();
  status.hostKeyFingerprint.Clear();
  hostKeyAnswer = 0;
  return trusted;
}

}  // namespace tavrix
