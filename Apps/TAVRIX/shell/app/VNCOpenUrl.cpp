// Opening a web page in the system browser: only http and https addresses,
// through the system's own opener program.
#include "VNCAppCommandsInternal.h"
#include "VNCAppPlatform.h"
#include "VNCAppState.h"
#include "VLog.h"
#include "VRuntime.h"
#include "VUrl.h"

namespace tavrix {

namespace {

#ifdef VELMO_TEST_HOOKS
constinit UrlOpenerFn gTestUrlOpener = nullptr;
#endif

}  // namespace

#ifdef VELMO_TEST_HOOKS
void SetUrlOpenerForTest(UrlOpenerFn fn) { gTestUrlOpener = fn; }
#endif

bool IsOpenableUrl(const char* url) {
  if (!url) return false;
  size_t length = velmo::strlen(url);
  const size_t schemeLength = size_t(velmo::HttpSchemeLength(url, true));
  if (schemeLength == 0 || length == schemeLength) return false;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = uint8_t(url[i]);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool OpenUrl(const char* url) {
  if (!IsOpenableUrl(url)) return false;
#ifdef VELMO_TEST_HOOKS
  if (gTestUrlOpener) return gTestUrlOpener(url);
#endif
  if (StartUrlOpener(url)) return true;
  VLOG(velmo::Log_Warn, "TAVRIX", "cannot start the browser for %s", url);
  return false;
}

}  // namespace tavrix
