// The updater's transport: JSON requests and resumable downloads over
// HTTPS, synchronous for the caller.
//
// VUpdateHttpClient builds, for every call, a private event loop and a
// VScheduler on the calling thread, runs the request as one fiber with a
// fresh VHttpClient and tears everything down before it returns: no
// connection, cookie or TLS session ticket survives from one call to the
// next. Certificates are always checked against the system trust; nothing
// here can switch that off.
//
// Results are an HTTP status (whatever the server sent) or -1; lastError is
// cleared by every call and holds the English reason of a failure.
#pragma once
#include <stdint.h>

#include "VString.h"
#include "VThread.h"

namespace velmo {

class VCancelToken;

// Bytes of the file so far (the resumed part included), the full size or
// -1, the caller's pointer.
typedef void (*VUpdateProgressCallback)(int64_t soFar, int64_t total, void* user);

class VUpdateTransport {
 public:
  virtual ~VUpdateTransport() {}
  // POST with Content-Type and Accept "application/json" and the extra
  // header line when given; no redirects.
  [[nodiscard]] virtual int PostJson(const char* url, const VString& body, VString& responseBody, const char* extraHeader) = 0;
  // GET with "Accept: application/json", following redirects. responseBody
  // is cleared first.
  [[nodiscard]] virtual int GetJson(const char* url, VString& responseBody) = 0;
  [[nodiscard]] virtual int Download(const char* url, const char* destPath, int64_t resumeFrom, const char* ifRangeValidator,
                       VString& validator, int64_t* totalSize, VUpdateProgressCallback progress, void* user) = 0;
  // Without its own implementation: Download, the limit dropped.
  [[nodiscard]] virtual int DownloadLimited(const char* url, const char* destPath, int64_t resumeFrom,
                              const char* ifRangeValidator, int64_t maxBytes, VString& validator,
                              int64_t* totalSize, VUpdateProgressCallback progress, void* user) {
    (void)maxBytes;
    return Download(url, destPath, resumeFrom, ifRangeValidator, validator, totalSize, progress, user);
  }
  virtual bool AllowsPlainHttp() const { return false; }
};

class VUpdateHttpClient : public VUpdateTransport {
 public:
  VUpdateHttpClient();
  ~VUpdateHttpClient() override;
  VUpdateHttpClient(const VUpdateHttpClient&) = delete;
  VUpdateHttpClient& operator=(const VUpdateHttpClient&) = delete;

  [[nodiscard]] int PostJson(const char* url, const VString& body, VString& responseBody, const char* extraHeader) override;
  [[nodiscard]] int GetJson(const char* url, VString& responseBody) override;
  // DownloadLimited with no size limit.
  [[nodiscard]] int Download(const char* url, const char* destPath, int64_t resumeFrom, const char* ifRangeValidator,
               VString& validator, int64_t* totalSize, VUpdateProgressCallback progress, void* user) override;
  // Ranged, resumable download into destPath with positional writes. With
  // resumeFrom above 0 asks "Range: bytes=N-" (and If-Range with the
  // validator); a 200 answer rewrites the file from offset 0, a 206 answer
  // must start exactly at resumeFrom. maxBytes above 0 bounds the final
  // file size. On return validator holds the ETag and totalSize the full
  // size when the server told it (else -1).
  [[nodiscard]] int DownloadLimited(const char* url, const char* destPath, int64_t resumeFrom, const char* ifRangeValidator,
                      int64_t maxBytes, VString& validator, int64_t* totalSize, VUpdateProgressCallback progress,
                      void* user) override;
  bool AllowsPlainHttp() const override { return allowPlainHttp; }

  // Any thread: cancels the running request (every wait of its fiber
  // returns at once, the call returns -1 with "cancelled", no retry) and
  // every later call on this object. A call that has not started its
  // request yet returns -1 with "cancelled" as soon as it starts.
  void Cancel();
  bool IsCancelled() const;

  int32_t requestTimeoutMs = 15000;
  int32_t downloadTimeoutMs = 1800000;
  int64_t maxResponse = 4194304;
  VString userAgent;
  bool allowPlainHttp = false;
  VString lastError;

  // Publishes the running request's token (null when none); the calls use
  // it, Cancel reads it. Returns false when the object is already cancelled.
  bool BeginRequest(VCancelToken* token);
  void EndRequest();

 private:
  mutable VMutex m_lock;
  VCancelToken* m_active = nullptr;
  bool m_cancelled = false;
};

// The first eight characters are "https://" ignoring ASCII case and at least
// one character follows.
bool IsHttpsUrl(const char* url);

}  // namespace velmo
