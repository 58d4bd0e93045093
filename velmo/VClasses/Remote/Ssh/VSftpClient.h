// VSftpClient: version 3 of the SSH File Transfer Protocol
// (draft-ietf-secsh-filexfer-02) over the "sftp" subsystem channel of a
// connected VSshClient: INIT, REALPATH, STAT, OPEN for writing, pipelined
// WRITE, FSETSTAT, CLOSE, REMOVE, RENAME and OpenSSH's posix-rename
// extension, which is what an upload needs. The codec functions build
// and parse single packets; every parser takes the complete packet (its
// length field included) and reads it through VByteReader.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VString.h"

namespace velmo {

class VSshClient;

enum SftpPacketTypeId : uint8_t {
  SftpType_Init = 1,
  SftpType_Version = 2,
  SftpType_Open = 3,
  SftpType_Close = 4,
  SftpType_Write = 6,
  SftpType_LStat = 7,
  SftpType_FSetStat = 10,
  SftpType_Remove = 13,
  SftpType_RealPath = 16,
  SftpType_Stat = 17,
  SftpType_Rename = 18,
  SftpType_Status = 101,
  SftpType_Handle = 102,
  SftpType_Name = 104,
  SftpType_Attrs = 105,
  SftpType_Extended = 200,
};

enum SftpStatusCode : uint32_t {
  SftpStatus_Ok = 0,
  SftpStatus_Eof = 1,
  SftpStatus_NoSuchFile = 2,
  SftpStatus_PermissionDenied = 3,
  SftpStatus_Failure = 4,
  SftpStatus_BadMessage = 5,
  SftpStatus_NoConnection = 6,
  SftpStatus_ConnectionLost = 7,
  SftpStatus_OpUnsupported = 8,
};

// SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC.
inline constexpr uint32_t kSftpOpenWriteFlags = 0x1A;
// SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_EXCL: a new file only; the OPEN
// fails when anything, a symbolic link included, has the name.
inline constexpr uint32_t kSftpOpenCreateExclusive = 0x2A;
// SSH_FXF_WRITE alone: an existing file, opened for writing and left as it
// is (whether the server lets this user write it).
inline constexpr uint32_t kSftpOpenWriteExisting = 0x02;
// OpenSSH's rename that replaces an existing target (rename(2) semantics),
// announced in VERSION as an extension pair of this name.
inline constexpr char kSftpPosixRename[] = "posix-rename@openssh.com";

// ATTRS of version 3; extended pairs are read past and not kept.
struct VSftpAttrs {
  uint32_t flags;
  uint64_t size;         // flag 0x1
  uint32_t uid, gid;     // flag 0x2
  uint32_t permissions;  // flag 0x4
  uint32_t atime, mtime; // flag 0x8
  VSftpAttrs() : flags(0), size(0), uid(0), gid(0), permissions(0), atime(0), mtime(0) {}
  void Encode(VByteWriter& w) const;
  // Zeroes the record, then reads flags and every present field; fails when
  // a field or extended pair does not fit. *consumed gets the bytes read.
  [[nodiscard]] bool Decode(const uint8_t* data, int length, int* consumed);
};

struct SftpStatus {
  uint32_t id = 0;
  uint32_t code = 0;
  VString message;
};

struct SftpNameEntry {
  VString filename;
  VString longname;
  VSftpAttrs attrs;
};

// u32 length of the payload, then the payload.
VBytes SftpFramePacket(const VBytes& payload);
VBytes SftpBuildInit(uint32_t version);
VBytes SftpBuildOpen(uint32_t id, const char* path, uint32_t pflags, const VSftpAttrs& attrs);
VBytes SftpBuildClose(uint32_t id, const VBytes& handle);
VBytes SftpBuildWrite(uint32_t id, const VBytes& handle, uint64_t offset, const uint8_t* data, int length);
VBytes SftpBuildPathRequest(uint8_t type, uint32_t id, const char* path);
VBytes SftpBuildRealPath(uint32_t id, const char* path);
VBytes SftpBuildStat(uint32_t id, const char* path);
VBytes SftpBuildLStat(uint32_t id, const char* path);
VBytes SftpBuildRemove(uint32_t id, const char* path);
// SSH_FXP_RENAME: id, old path, new path (version 3 has no flags; servers
// refuse an existing target).
VBytes SftpBuildRename(uint32_t id, const char* from, const char* to);
// SSH_FXP_EXTENDED "posix-rename@openssh.com": id, name, old path, new path.
VBytes SftpBuildPosixRename(uint32_t id, const char* from, const char* to);
// SSH_FXP_FSETSTAT: id, handle, ATTRS.
VBytes SftpBuildFSetStat(uint32_t id, const VBytes& handle, const VSftpAttrs& attrs);

// The type byte of a complete packet, or -1.
[[nodiscard]] int SftpPacketType(const uint8_t* packet, int size);
[[nodiscard]] bool SftpParseVersion(const uint8_t* packet, int size, uint32_t* version);
// True when the VERSION packet's extension pairs (each a name string and a
// data string, to the end of the packet) parse and one is named name.
[[nodiscard]] bool SftpVersionHasExtension(const uint8_t* packet, int size, const char* name);
[[nodiscard]] bool SftpParseStatus(const uint8_t* packet, int size, SftpStatus* out);
[[nodiscard]] bool SftpParseHandle(const uint8_t* packet, int size, uint32_t* id, VBytes* handle);
// At most maxEntries entries (more fail); *count gets the entries read.
[[nodiscard]] bool SftpParseName(const uint8_t* packet, int size, uint32_t* id, SftpNameEntry* entries, int maxEntries,
                   int* count);
[[nodiscard]] bool SftpParseAttrs(const uint8_t* packet, int size, uint32_t* id, VSftpAttrs* attrs);

// Told how many bytes of a Write the server has confirmed so far (in
// order, after each reply); false stops the Write from issuing more.
typedef bool (*SftpWriteProgress)(void* user, int64_t confirmed);
// The n bytes of a Write at offset `at` from its start, valid until the
// next call; null when they cannot be had (the Write then stops issuing,
// collects the outstanding replies and fails with lastError 0 and the
// message "local read failed").
typedef const uint8_t* (*SftpWriteSource)(void* user, int64_t at, int n);

// How many WRITE requests to keep in flight: the bytes the link holds in
// transit (delivery rate x shortest round trip) plus about 1 MiB waiting at
// the server, in whole 32 KiB requests, kept within [least, most]. More
// would only lengthen the server's queue (sshd buffers what its SFTP server
// has not taken yet), fewer leave the link idle for part of each round trip.
// - The shortest round trip is the least seen by single requests (INIT,
//   REALPATH, STAT, OPEN) and WRITE replies: the queue pipelined requests
//   build at the server stretches theirs, not the link's.
// - The delivery rate is taken per reply, as in TCP's delivery-rate estimate
//   (draft-cheng-iccrg-delivery-rate-estimation): the bytes confirmed between
//   the confirmation that preceded the request's send and its own, over the
//   longer of the time their replies took to come and the time their
//   requests took to go (replies read in a bunch after a pause claim no rate
//   their requests were not sent at); the largest over the last kRateRounds
//   round trips counts.
// Times are nanoseconds of a monotonic clock, read by the caller; 0 means the
// clock is unusable, and the count then stays where it began.
class VSftpWriteWindow {
 public:
  static constexpr int kRateRounds = 8;
  static constexpr int64_t kServerQueueBytes = 1048576;
  static constexpr int kRequestBytes = 32768;

  // What a request remembers from the moment it was sent.
  struct Sent {
    int64_t sentNs = 0;
    int64_t deliveredAtSend = 0;    // bytes confirmed before it was sent
    int64_t deliveredNsAtSend = 0;  // when the last of them was confirmed
    int64_t firstSentNs = 0;        // when that last confirmed request was sent
  };

  // The round trip of a single request (the shortest is kept).
  void NoteRoundTrip(int64_t ns);
  // A pipelined write begins: the rate is measured afresh, the shortest
  // round trip is kept from before.
  void Begin(int least, int most, int64_t nowNs);
  Sent OnSend(int64_t nowNs) const;
  // The request sent as s was confirmed at nowNs, bytes long.
  void OnConfirmed(const Sent& s, int bytes, int64_t nowNs);
  int Count() const { return count; }
  int64_t ShortestRoundTripNs() const { return minRttNs; }
  // Bytes per second, 0 before the first confirmation.
  double DeliveryRate() const;

 private:
  void Recount();

  int least = 16, most = 16, count = 16;
  int64_t minRttNs = 0;  // 0: none seen
  int64_t delivered = 0, deliveredNs = 0, deliveredSentNs = 0;
  int64_t roundEndDelivered = 0;
  int round = 0;
  double roundRate[kRateRounds] = {};
};

// What the last Write or WriteFrom did with its requests in flight.
struct SftpWriteStats {
  int requests = 0;         // WRITE requests issued
  int mostInFlight = 0;     // the largest number outstanding at once
  double meanInFlight = 0;  // outstanding requests, averaged over the replies awaited
  int leastWindow = 0;      // the smallest, largest and last count the
  int mostWindow = 0;       //   VSftpWriteWindow gave, its starting one
  int lastWindow = 0;       //   included
  int64_t shortestRoundTripNs = 0;
  double deliveryRate = 0;  // bytes per second, as the count last used it
};

class VSftpClient {
 public:
  explicit VSftpClient(VSshClient* ssh);
  VSftpClient(const VSftpClient&) = delete;
  VSftpClient& operator=(const VSftpClient&) = delete;

  // True when the server's version is above 2.
  [[nodiscard]] bool Init(uint32_t timeoutMs);
  [[nodiscard]] bool RealPath(const char* path, VString* out, uint32_t timeoutMs);
  [[nodiscard]] bool Stat(const char* path, VSftpAttrs* out, uint32_t timeoutMs);
  // As Stat, but a symbolic link is described itself, not what it points to.
  [[nodiscard]] bool LStat(const char* path, VSftpAttrs* out, uint32_t timeoutMs);
  // Creates or truncates the file (mode 0644, or permissions when given:
  // the server applies them to a file it creates).
  [[nodiscard]] bool OpenForWrite(const char* path, VBytes* handle, uint32_t timeoutMs, uint32_t permissions = 0644);
  // OPEN with the given flags and ATTRS.
  [[nodiscard]] bool Open(const char* path, uint32_t pflags, const VSftpAttrs& attrs, VBytes* handle, uint32_t timeoutMs);
  // Keeps WRITE requests of 32768 bytes outstanding (as many as the in-flight
  // count allows), issuing the next as each reply arrives. With progress, a
  // false from it stops the requests; the outstanding replies are still
  // collected and Write fails with lastError 0 and the message "cancelled".
  [[nodiscard]] bool Write(const VBytes& handle, uint64_t offset, const uint8_t* data, int64_t length, uint32_t timeoutMs,
             SftpWriteProgress progress = nullptr, void* progressUser = nullptr);
  // The same with the bytes taken from source, 32 KiB at a time, as each
  // request is issued (a file need not be held in memory whole).
  [[nodiscard]] bool WriteFrom(const VBytes& handle, uint64_t offset, int64_t length, SftpWriteSource source, void* sourceUser,
                 uint32_t timeoutMs, SftpWriteProgress progress = nullptr, void* progressUser = nullptr);
  [[nodiscard]] bool Close(const VBytes& handle, uint32_t timeoutMs);
  // CLOSE, with an LSTAT of path sent behind it without waiting (one round
  // trip for both). True when the CLOSE succeeded; then *described tells
  // whether the LSTAT answered with *attrs, and when it did not, lastError
  // and the message say why. A failed CLOSE leaves the LSTAT's reply to be
  // dropped when it comes.
  [[nodiscard]] bool CloseThenLStat(const VBytes& handle, const char* path, VSftpAttrs* attrs, bool* described,
                                    uint32_t timeoutMs);
  // Deletes a file (an upload that did not finish leaves none behind).
  [[nodiscard]] bool Remove(const char* path, uint32_t timeoutMs);
  // Renames from to to; version 3 servers refuse an existing target.
  [[nodiscard]] bool Rename(const char* from, const char* to, uint32_t timeoutMs);
  // Renames from to to, replacing an existing target in one step; only on
  // a server that offers it (OffersPosixRename), else lastError 8.
  [[nodiscard]] bool PosixRename(const char* from, const char* to, uint32_t timeoutMs);
  // Sets the attributes of an open file.
  [[nodiscard]] bool FSetStat(const VBytes& handle, const VSftpAttrs& attrs, uint32_t timeoutMs);
  // The server's VERSION announced posix-rename@openssh.com.
  bool OffersPosixRename() const { return posixRename; }

  // The replies still due to requests whose caller gave up on them (a Write
  // or a call cut short by a time-out or a cancellation): they are read and
  // dropped when they arrive ahead of a later reply, so that the connection
  // stays usable for requests after them (closing and removing what an
  // interrupted upload wrote).
  void AbandonPending();
  // Why the last failed call failed: the server's STATUS message (empty
  // when it sent none), else a few English words set by the failure itself
  // ("timed out", "connection lost", "reply to another request",
  // "malformed reply", ...). Never left over from an earlier call.
  const VString& GetErrorMessage() const { return errorMessage; }
  uint32_t GetServerVersion() const { return serverVersion; }
  // A fixed number of WRITE requests in flight (1..64; 16 as built).
  void SetMaxInFlight(int n) { SetInFlightRange(n, n); }
  // WRITE requests in flight follow the link between least and most (each
  // clamped to 1..64; see VSftpWriteWindow); most is lowered to the whole
  // requests the channel window holds when a write begins, least kept.
  void SetInFlightRange(int least, int most);
  const SftpWriteStats& GetWriteStats() const { return writeStats; }

  // 0, a server status code, 5 for a malformed or unexpected reply, 7 when
  // the channel failed.
  uint32_t lastError;

  [[nodiscard]] bool SendPacket(const VBytes& packet, uint32_t timeoutMs);
  [[nodiscard]] bool ReadPacket(uint32_t timeoutMs);
  [[nodiscard]] bool WaitStatus(uint32_t timeoutMs);
  void ParseStatus();

 private:
  // errorMessage from the SSH client's reason for a failed channel call.
  void NoteChannelFailure();
  // One request and the packet that answers it (SendPacket, ReadPacket),
  // its round trip noted for the write window.
  [[nodiscard]] bool Exchange(const VBytes& request, uint32_t timeoutMs);
  // STAT or LSTAT: the request and its ATTRS reply.
  [[nodiscard]] bool StatRequest(const VBytes& request, VSftpAttrs* out, uint32_t timeoutMs);
  // The packet read answers a STAT or LSTAT: ATTRS into out, or a STATUS.
  [[nodiscard]] bool TakeAttrsReply(VSftpAttrs* out);
  // One WRITE request, its header and the data handed to the channel
  // separately (the data is copied once, into the SSH packet).
  [[nodiscard]] bool SendWrite(uint32_t id, const VBytes& handle, uint64_t offset, const uint8_t* data, int length,
                 uint32_t timeoutMs);

  VSshClient* ssh;
  uint32_t nextId;
  uint32_t expectedId;
  // The last id whose reply was read (replies come in the order of the
  // requests here): the requests after it up to nextId - 1 are unanswered.
  uint32_t answeredThrough;
  // Abandoned requests: replies with ids staleFirst..staleLast are dropped,
  // at most staleLeft of them.
  uint32_t staleFirst;
  uint32_t staleLast;
  int staleLeft;
  bool expectInit;
  uint32_t serverVersion;
  bool posixRename;
  VString errorMessage;
  int leastInFlight;
  int maxInFlight;
  VSftpWriteWindow window;
  SftpWriteStats writeStats;
  VBytes receiveBuffer;
  int receiveFill;
  VBytes packet;
  int packetLength;
};

}  // namespace velmo
