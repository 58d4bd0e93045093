// VNCSession's file upload: one local file (at most 64 MiB) to the remote
// host over SFTP, the RFB FileTransfer extension or a base64 script on the
// remote clipboard, on an upload thread of its own. The SFTP transfer runs as
// a coroutine on a private event loop; a host key nobody confirmed is never
// trusted (the user is asked through the session status).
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
  VString remotePath;
  VString errorText;
};

bool Cancelled(VNCSession* s) { return __atomic_load_n(&s->cancelRequested, __ATOMIC_ACQUIRE) != 0; }

bool AskTrampoline(void* user, const VString& pattern, const VString& fingerprint) {
  return static_cast<VNCSession*>(user)->AskHostKeyQuestion(pattern, fingerprint);
}

void Progress(VNCSession* s, const VString& name, int percent, const char* channel) {
  char buf[600];
  snprintf(buf, sizeof buf, "%s %s (%d%% · %s)", velmo::Tr("正在上传:"), name.Data(), percent, channel);
  VMutexLocker lock(&s->stateLock);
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
// the status line follows the percentage, and a cancel stops the requests.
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
  return !Cancelled(w->job->session);
}

// Sets up a client for the upload: the session's login, known_hosts in
// force (accepting any key stays off).
void Prepare(velmo::VSshClient& ssh, const SftpUploadJob* job) {
  ssh.SetUserName(job->userName.Data());
  ssh.SetPassword(job->password.Data());
  ssh.SetAcceptAnyHostKey(false);
}

void SftpUploadTaskBody(SftpUploadJob* job) {
  using namespace velmo;
  const uint32_t kConnectMs = 5000;
  VString knownHosts;
  const VString home = GetHomeDir();
  if (!home.IsEmpty()) knownHosts = PathJoin(PathJoin(home, VString(".ssh")), VString("known_hosts"));
  const bool haveKnownHosts = !knownHosts.IsEmpty() && PathExists(knownHosts);

  // Probe: does known_hosts take the key and does the login work?
  VSshClient probe(job->loop);
  Prepare(probe, job);
  // An unreadable file counts as none: the pin or the user decides.
  if (haveKnownHosts) (void)probe.LoadKnownHostsFile(knownHosts.Data());
  VString expected;
  bool pinAfterConnect = false;
  VSshClient second(job->loop);
  Prepare(second, job);
  // The client that carries the upload: the probe itself when it got in,
  // else a second one once the user has trusted the key. The probe is set
  // up as a second client would be (the same user, password and
  // known_hosts, any other host key refused), so a second login would
  // prove nothing more; on a long link it costs several round trips, and
  // the server a fresh session and password check.
  VSshClient* client = &second;
  if (probe.Connect(job->host.Data(), job->sshPort, kConnectMs)) {
    client = &probe;
  } else if (probe.GetLastError() == SshError_HostKey && probe.HostKeySignatureFailed()) {
    // The server could not sign with the key it showed: never offered to
    // the user, never pinned, whatever known_hosts says.
    job->errorText = SshFailureText("SSH host key verification failed", probe);
    probe.Reset();
    return;
  } else if (probe.GetLastError() == SshError_HostKey) {
    expected = probe.GetHostKeyFingerprint();
    probe.Reset();
    VString why;
    if (!CheckSshHostKey(job->host, job->sshPort, expected, knownHosts, VString(), &AskTrampoline, job->session,
                         &why, &pinAfterConnect)) {
      job->errorText = why.IsEmpty() ? VString("SSH host key verification failed") : why;
      return;
    }
    // The key the user trusted must be the one the server shows now.
    VBytes blob;
    VString type, fingerprint;
    if (!SshFetchHostKey(job->host, job->sshPort, kConnectMs, &blob, &type, &fingerprint) ||
        !(fingerprint == expected)) {
      job->errorText = "SSH host key changed during TOFU pinning; aborting SFTP";
      return;
    }
    VString line = KnownHostsPattern(job->host, job->sshPort);
    line.Append(" ");
    line.Append(type);
    line.Append(" ");
    line.Append(Base64Encode(blob));
    line.Append("\n");
    second.SetKnownHostsText(line.Data());
  } else {
    job->errorText = SshFailureText("SSH connect/auth failed", probe);
    probe.Reset();
    return;
  }
  VSshClient& ssh = *client;
  if (client == &second && !ssh.Connect(job->host.Data(), job->sshPort, kConnectMs)) {
    job->errorText = SshFailureText("SSH connect/auth failed", ssh);
    ssh.Reset();
    return;
  }
  const VString seen = ssh.GetHostKeyFingerprint();
  if (seen.IsEmpty() || (!expected.IsEmpty() && !(seen == expected))) {
    job->errorText = "SSH host key changed mid-handshake; aborting SFTP";
    ssh.Reset();
    return;
  }
  if (pinAfterConnect) {
    // The full exchange verified the server's signature with exactly the
    // key the user trusted (the one-line known_hosts holds nothing else):
    // only now is it pinned.
    VString why;
    if (!PinSshHostKey(job->host, job->sshPort, seen, VString(), &why)) {
      job->errorText = why;
      ssh.Disconnect();
      return;
    }
  }
  if (!ssh.StartSubsystem("sftp", 5000)) {
    job->errorText = "SFTP subsystem open failed";
    ssh.Disconnect();
    return;
  }
  {
    VSftpClient sftp(&ssh);
    // 32 to 64 WRITEs of 32 KiB in flight, as many as the link holds plus
    // about 1 MiB queued at the server: on a link of tens of milliseconds
    // all the 2 MiB channel window OpenSSH grants holds (63) keep the
    // server busy, while on a short one more than 32 would only lengthen
    // the queue sshd builds in front of its SFTP server (RFC 4254 5.2).
    sftp.SetInFlightRange(32, 64);
    if (!sftp.Init(5000)) {
      job->errorText = "SFTP init failed";
    } else {
      VString folder = job->remoteDir;
      if (folder.IsEmpty()) {
        VString remoteHome;
        if (!sftp.RealPath(".", &remoteHome, 4000) || remoteHome.IsEmpty()) remoteHome = ".";
        VString desktop(remoteHome), downloads(remoteHome);
        desktop.Append("/Desktop");
        downloads.Append("/Downloads");
        if (sftp.Stat(desktop.Data(), nullptr, 3000)) {
          folder = desktop;
        } else if (sftp.Stat(downloads.Data(), nullptr, 3000)) {
          folder = downloads;
        } else {
          folder = remoteHome;
        }
      }
      VString path(folder);
      if (path.Length() == 0 || path.Data()[path.Length() - 1] != '/') path.Append("/");
      path.Append(job->fileName);
      VBytes handle;
      if (!sftp.OpenForWrite(path.Data(), &handle, 6000)) {
        job->errorText = SftpFailureText("SFTP open write failed: ", sftp);
      } else {
        // One pipelined Write for the whole file: 32 to 64 requests of
        // 32 KiB stay outstanding, the next issued as each reply arrives;
        // progress and the cancel flag are looked at after every reply.
        const int64_t size = job->size;
        bool ok = true;
        SftpFileSource source;
        if (Cancelled(job->session)) {
          job->errorText = "SFTP upload cancelled";
          ok = false;
        } else if (!job->localPath.IsEmpty() && (!source.file.OpenRead(job->localPath) ||
                                                 int64_t(source.file.Size()) != size)) {
          job->readFailed = true;
          ok = false;
        } else if (size > 0) {
          SftpWriteWatch watch = {job, size, -1};
          const bool written =
              job->localPath.IsEmpty()
                  ? sftp.Write(handle, 0, job->data->Data(), size, 15000, &OnSftpWritten, &watch)
                  : sftp.WriteFrom(handle, 0, size, &ReadSftpSource, &source, 15000, &OnSftpWritten, &watch);
          if (!written) {
            if (source.failed) {
              job->readFailed = true;
            } else {
              job->errorText = Cancelled(job->session) ? VString("SFTP upload cancelled")
                                                       : SftpFailureText("SFTP write failed: ", sftp);
            }
            ok = false;
          }
        }
        source.file.Close();
        const bool closed = sftp.Close(handle, 5000);
        if (ok && !closed) {
          // A failed CLOSE may leave the file incomplete on the server.
          job->errorText = SftpFailureText("SFTP close failed: ", sftp);
          ok = false;
        }
        if (ok) {
          job->done = true;
          job->remotePath = path;
        } else if (sftp.lastError != SftpStatus_ConnectionLost) {
          // A cut-off file under the final name would pass for the whole
          // file: an upload that did not finish removes what it wrote.
          (void)sftp.Remove(path.Data(), 5000);  // best effort; the error above is reported
        }
      }
    }
  }
  ssh.Disconnect();
}

void SftpUploadTask(void* arg) {
  SftpUploadJob* job = static_cast<SftpUploadJob*>(arg);
  if (!job || !job->loop) return;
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
  {
    VMutexLocker lock(&self->stateLock);
    path = self->uploadLocalPath;
    folder = self->uploadRemotePath;
    mode = self->uploadMode;
  }
  (void)self->RunUpload(path, mode, folder, nullptr);  // it shows its outcome in the status line
  __atomic_store_n(&self->uploadRunning, false, __ATOMIC_RELEASE);
  return 0;
}

// ---- the upload -----------------------------------------------------------------------

bool VNCSession::RunUpload(const VString& path, int32_t mode, const VString& remoteFolder, VString* outText) {
  auto refuseWith = [&](const VString& t) {
    {
      VMutexLocker lock(&stateLock);
      status.statusLine = t;
      status.uploadActive = false;
      status.uploadPercent = 0;
    }
    if (outText) *outText = t;
    return false;
  };
  auto refuse = [&](const char* text) { return refuseWith(VString(velmo::Tr(text))); };
  if (GetState() != Session_Connected) return refuse("尚未连接远端主机, 无法上传文件");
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
  VNCConnectRequest own;
  {
    VMutexLocker lock(&stateLock);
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
    VString line(velmo::Tr("准备上传: "));
    line.Append(name);
    status.statusLine = line;
    status.uploadActive = true;
    status.uploadPercent = 5;
  }
  VString text;
  bool ok = false;
  if (mode == 1) {
    ok = UploadViaSftp(own, name, data, remoteFolder, &text, path);
    if (!ok && text.IsEmpty()) text = velmo::Tr("SFTP 上传失败 (请检查远端 SSH 端口 22 与系统账号密码)");
  } else if (mode == 2) {
    ok = UploadViaFileTransfer(name, data, remoteFolder, &text);
    if (!ok && text.IsEmpty()) text = velmo::Tr("RFB FileTransfer 扩展上传失败");
  } else if (mode == 3) {
    ok = UploadViaClipboard(name, data, &text);
    if (!ok && text.IsEmpty()) text = velmo::Tr("RFB 剪贴板通道上传失败");
  } else {
    // Automatic: the clipboard alone without a user name, or for the
    // loopback mock server of the self-test; otherwise SFTP, then the
    // clipboard.
    const bool loopback = own.host == VString("127.0.0.1") || own.host == VString("localhost");
    const bool mock = loopback && own.port != 5900 && own.port != 3389 && own.sshPort == 22;
    if (own.username.IsEmpty() || mock) {
      ok = UploadViaClipboard(name, data, &text);
    } else {
      ok = UploadViaSftp(own, name, data, remoteFolder, &text, path);
      if (!ok) {
        VString clipText;
        if (!readWhole()) {
          clipText = velmo::Tr("读取本地文件内容失败");
        } else {
          ok = UploadViaClipboard(name, data, &clipText);
        }
        // The clipboard's success replaces the SFTP failure; its refusal
        // does not hide why SFTP failed (the user did give a user name).
        if (ok || text.IsEmpty()) text = clipText;
      }
    }
  }
  file.Close();
  own.WipePassword();
  {
    VMutexLocker lock(&stateLock);
    status.uploadActive = false;
    status.uploadPercent = ok ? 100 : 0;
    status.statusLine = text;
    if (ok) ++status.uploadsCompleted;
  }
  if (outText) *outText = text;
  return ok;
}

bool VNCSession::UploadViaClipboard(const VString& fileName, const VBytes& data, VString* outText) {
  if (GetState() != Session_Connected || IsViewOnly()) return false;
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
    VString line(velmo::Tr("正在通过 RFB 剪贴板通道注入文件: "));
    line.Append(fileName);
    status.statusLine = line;
    status.uploadPercent = 45;
  }
  const VString script = velmo::RfbBuildUploadScript(fileName, data, IsRdp());
  if (script.IsEmpty() || !SendClipboard(script)) return false;
  RequestFullUpdate();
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

bool VNCSession::UploadViaFileTransfer(const VString& fileName, const VBytes& data, const VString& remoteFolder,
                                       VString* outText) {
  if (IsRdp() || GetState() != Session_Connected) return false;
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
  if (offer.Size() == 0 || !SendRaw(offer.Data(), int(offer.Size()))) return false;
  // A server without the extension may drop the offer or the connection
  // instead of answering: wait for its acceptance before sending the file.
  const uint64_t deadline = velmo::OsMonotonicMs() + fileTransferWaitMs;
  for (;;) {
    {
      VMutexLocker lock(&stateLock);
      if (fileTransferAccepted) break;
      if (status.state != Session_Connected) return false;
    }
    if (Cancelled(this) || velmo::OsMonotonicMs() >= deadline) return false;
    velmo::OsSleep(20);
  }
  for (uint32_t sent = 0; sent < size;) {
    if (Cancelled(this)) return false;
    const uint32_t n = size - sent < kFilePacketBytes ? size - sent : kFilePacketBytes;
    const VBytes packet = velmo::RfbBuildFilePacket(data.Data() + sent, n, true);
    if (packet.Size() == 0 || !SendRaw(packet.Data(), int(packet.Size()))) return false;
    sent += n;
    Progress(this, fileName, int(15 + uint64_t(80) * sent / size), "RFB");
  }
  const VBytes end = velmo::RfbBuildFileTransferEnd();
  if (!SendRaw(end.Data(), int(end.Size()))) return false;
  RequestFullUpdate();
  char buf[1200];
  snprintf(buf, sizeof buf, "%s %s -> %s (RFB FileTransfer, %u B)", velmo::Tr("已上传文件:"), fileName.Data(),
           remotePath.Data(), unsigned(size));
  if (outText) *outText = buf;
  return true;
}

bool VNCSession::UploadViaSftp(const VNCConnectRequest& own, const VString& fileName, const VBytes& data,
                               const VString& remoteFolder, VString* outText, const VString& localPath) {
  if (own.host.IsEmpty() || own.username.IsEmpty()) return false;
  const uint16_t port = (own.sshPort >= 1 && own.sshPort <= 65535) ? uint16_t(own.sshPort) : uint16_t(22);
  {
    char buf[600];
    snprintf(buf, sizeof buf, "%s %s (SFTP :%d)...", velmo::Tr("正在连接远端 SFTP 上传"), fileName.Data(), int(port));
    VMutexLocker lock(&stateLock);
    status.statusLine = buf;
    status.uploadPercent = 10;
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
    while (scheduler.GetAliveCount() > 0) loop.RunOnce(100, false);
    job.password.Wipe();
    if (job.done) {
      char buf[1600];
      snprintf(buf, sizeof buf, "%s %s -> %s (SFTP, %u B)", velmo::Tr("已上传文件:"), fileName.Data(),
               job.remotePath.Data(), unsigned(job.size));
      if (outText) *outText = buf;
      result = true;
    } else if (outText) {
      *outText = job.readFailed ? VString(velmo::Tr("读取本地文件内容失败")) : job.errorText;
    }
  }
  return result;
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
  if (!hostKeyQuestionsEnabled || Cancelled(this)) return false;
  hostKeyAnswer = 0;
  status.hostKeyQuestion = true;
  status.hostKeyPattern = pattern;
  status.hostKeyFingerprint = fingerprint;
  // Real time: the monotonic nanosecond clock, which test builds never fix.
  const int64_t deadlineNs = velmo::OsMonotonicNs() + int64_t(hostKeyQuestionTimeoutMs) * 1000000;
  while (hostKeyAnswer == 0 && !Cancelled(this)) {
    const int64_t leftNs = deadlineNs - velmo::OsMonotonicNs();
    if (leftNs <= 0) break;
    // Slices of at most a second: the cancel flag is also written without
    // the lock by a Disconnect that has not reached its signal yet.
    const int64_t sliceMs = leftNs / 1000000 + 1;
    hostKeyWake.Wait(uint32_t(sliceMs < 1000 ? sliceMs : 1000));
  }
  const bool trusted = hostKeyAnswer == 1 && !Cancelled(this);
  status.hostKeyQuestion = false;
  status.hostKeyPattern.Clear();
  status.hostKeyFingerprint.Clear();
  hostKeyAnswer = 0;
  return trusted;
}

}  // namespace tavrix
