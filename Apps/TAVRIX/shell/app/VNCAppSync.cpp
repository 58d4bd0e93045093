// Once per main-loop turn the UI thread copies the workers' state into the
// widgets: LAN scan results and buttons, connect buttons, status and
// information labels, the automatic reconnection after a drop, the host
// saved on the first connect, text and files from the remote clipboard and
// the periodic push of the local clipboard. Workers never touch widgets.
#include "VLanguage.h"
#include "VListControls.h"
#include "VMenu.h"
#include "VModalOverlay.h"
#include "VNCAppCommandsInternal.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCBookmarks.h"
#include "VNCCanvas.h"
#include "VNCEndpoints.h"
#include "VNCLanScanner.h"
#include "VOsLayer.h"
#include "VRedraw.h"
#include "VRfbMessages.h"
#include "VShellServices.h"
#include "VTrueType.h"
#include "VUpdateCheck.h"
#include "VUrl.h"

namespace tavrix {

using velmo::Tr;
using velmo::VRedraw;

namespace {

struct SyncState {
  ReconnectState reconnect;
  VString lastSentClipboard;
  int lastSeenState = Session_Idle;
  int lastLanGeneration = 0;
  LanHostEntry lanResults[kMaxLanResults];
  int lanCount = 0;
  VString shownScanLabel;
  VString shownConnectLabel;
  VString shownStatusText;
  VString shownInfoText;
  // The traffic figures the information line shows, and when they were put
  // there.
  int64_t shownBytesReceived = 0;
  int64_t shownBytesSent = 0;
  uint64_t trafficShownMs = 0;
  uint64_t lastPushMs = 0;

  void Reset() {
    reconnect.savedRequest = VNCConnectRequest();
    reconnect.wasConnected = false;
    reconnect.userCancelled = false;
    reconnect.attempts = 0;
    reconnect.deadlineMs = 0;
    reconnect.saveBookmarkOnConnect = false;
    reconnect.connectedAtMs = 0;
    lastSentClipboard.Clear();
    lastSeenState = Session_Idle;
    lastLanGeneration = 0;
    for (LanHostEntry& entry : lanResults) entry = LanHostEntry();
    lanCount = 0;
    shownScanLabel.Release();
    shownConnectLabel.Release();
    shownStatusText.Release();
    shownInfoText.Release();
    shownBytesReceived = 0;
    shownBytesSent = 0;
    trafficShownMs = 0;
    lastPushMs = 0;
  }
};

VELMO_GLOBAL(SyncState, gSync, velmo::kGlobalOrder_App);

constexpr uint64_t kTrafficRefreshMs = 1000;
constexpr const char* kEndedSoonText = "连接建立后很快断开，已停止自动重连：请检查用户名和密码";

bool IsIdleOrFailed(int state) { return state == Session_Idle || state == Session_Failed; }

VString Kilobytes(int64_t bytes) {
  VString out;
  VString::FromUInt64(out, bytes > 0 ? uint64_t(bytes) / 1024 : 0);
  return out;
}

void SetLabelText(velmo::Label* label, VString& shown, const VString& text) {
  if (!shown.IsNull() && shown == text) return;
  shown = text;
  ShowLabelText(label, text);
}

void SetButtonLook(IconButton* button, const VString& label, int icon, bool primary, bool danger) {
  if (!button) return;
  button->icon = icon;
  button->isPrimary = primary;
  button->isDanger = danger;
  SetButtonText(button, label);
  button->Invalidate();
}

void SetScanLook(IconButton* button, const VString& label, bool active) {
  if (!button) return;
  button->isActive = active;
  SetButtonText(button, label);
  button->Invalidate();
}

void SaveFormOnFirstConnect() {
  Bookmark form;
  FormToBookmark(form);
  if (!form.host.IsEmpty() && gBookmarks.IsConstructed()) {
    int row = gBookmarks->Upsert(form);
    (void)SaveBookmarksShown(&row);  // a failure is on the status line
    if (row >= 0 && row < gBookmarks->Count()) *currentBookmarkId = gBookmarks->Get(row)->id;
    RefreshSidebarListQuietly();
    if (bookmarkList && row >= 0) bookmarkList->SetSelected(row);
  }
  form.password.Wipe();
}

// Step 6: what a change of the session state means.
void OnStateChanged(int state, uint64_t now) {
  ReconnectState& reconnect = gSync->reconnect;
  // A connection that ended before it counted as good.
  const bool endedSoon = reconnect.connectedAtMs != 0;
  reconnect.connectedAtMs = 0;
  if (state == Session_Connected) {
    reconnect.wasConnected = true;
    reconnect.connectedAtMs = now ? now : 1;
    reconnect.deadlineMs = 0;
    if (reconnect.saveBookmarkOnConnect) {
      reconnect.saveBookmarkOnConnect = false;
      SaveFormOnFirstConnect();
    }
    gSync->lastSentClipboard.Clear();
    PushClipboardToRemote(true);
    FocusWidget(remoteCanvas);
  } else if (IsIdleOrFailed(state)) {
    ResetCanvasView();
    if (reconnect.wasConnected && !reconnect.userCancelled && autoReconnect &&
        !reconnect.savedRequest.host.IsEmpty()) {
      if (reconnect.attempts >= kMaxReconnectAttempts) {
        reconnect.wasConnected = false;
        reconnect.deadlineMs = 0;
        // Connections that come up and end at once: most likely the server
        // refused the credentials after activation.
        VNCSession* session = AppSession();
        if (endedSoon && session) session->SetStatusLine(VString(Tr(kEndedSoonText)));
      } else {
        reconnect.attempts++;
        reconnect.deadlineMs = now + kReconnectDelayMs;
      }
    }
  }
  VRedraw::Invalidate();
}

// Shows the upload's host-key question while the session asks it and hides
// it once the question is closed (answered, timed out or disconnected).
void SyncHostKeyQuestion(const VNCSessionStatus& status) {
  if (!hostKeyOverlay || !hostKeyPanel) return;
  if (status.hostKeyQuestion) {
    if (!(hostKeyPanel->pattern == status.hostKeyPattern) ||
        !(hostKeyPanel->fingerprint == status.hostKeyFingerprint)) {
      hostKeyPanel->pattern = status.hostKeyPattern;
      hostKeyPanel->fingerprint = status.hostKeyFingerprint;
      hostKeyPanel->Invalidate();
      VRedraw::Invalidate();
    }
    if (!hostKeyOverlay->visible) {
      CloseControlMenu();
      hostKeyOverlay->visible = true;
      hostKeyOverlay->Layout();
      VRedraw::Invalidate();
    }
  } else if (hostKeyOverlay->visible) {
    hostKeyOverlay->visible = false;
    hostKeyPanel->pattern.Clear();
    hostKeyPanel->fingerprint.Clear();
    VRedraw::Invalidate();
  }
}

// Bytes the two texts share at their start, cut back to the start of the
// last code point they share: a variation selector or kerning pair that
// follows may change that one's glyph.
int SharedLead(const VString& a, const VString& b) {
  const int n = a.Length() < b.Length() ? a.Length() : b.Length();
  const char* p = a.Data();
  const char* q = b.Data();
  int i = 0;
  while (i < n && p[i] == q[i]) ++i;
  while (i > 0 && i < n && (uint8_t(p[i]) & 0xC0) == 0x80) --i;  // to the differing code point's start
  if (i > 0) --i;
  while (i > 0 && (uint8_t(p[i]) & 0xC0) == 0x80) --i;  // to the last shared code point's start
  return i;
}

}  // namespace

void ShowLabelText(velmo::Label* label, const VString& text) {
  if (!label) return;
  const VString before = label->text;
  label->text = text;
  // New text changes only the band of the window its line lies in: a line's
  // height above and below covers any glyph that reaches past the label.
  // Across, the band starts a line's height before the first code point the
  // texts do not share and ends a line's height past the wider of them;
  // without a renderer to measure with, or when an elided label cuts a text
  // ("..." moves), it spans the whole width.
  int x = 0, y = 0, w = 0, h = 0;
  label->GetAbsoluteRect(&x, &y, &w, &h);
  const int line = label->font ? int(label->font->Ascent() - label->font->Descent()) + 2 : 0;
  const int pad = line > h ? line : h;
  if (!label->font || h <= 0 || pad >= 256) {
    label->Invalidate();
    return;
  }
  int left = 0, right = 1 << 20;
  if (uiRenderer) {
    const int wideBefore = UiTextWidth(label->font, before.IsNull() ? "" : before.Data());
    const int wideAfter = UiTextWidth(label->font, text.IsNull() ? "" : text.Data());
    if (!label->elide || (wideBefore <= w && wideAfter <= w)) {
      const int lead = SharedLead(before, text);
      const int leadWidth = lead > 0 ? UiTextWidth(label->font, VString(text.Data(), lead).Data()) : 0;
      left = x + leadWidth - line;
      right = x + (wideBefore > wideAfter ? wideBefore : wideAfter) + line;
    }
  }
  VRedraw::InvalidateRegion(left, y - pad, right - left, h + 2 * pad);
}

ReconnectState& AppReconnectState() { return gSync->reconnect; }
ReconnectState* AppReconnectStateIfReady() { return gSync.IsConstructed() ? &gSync->reconnect : nullptr; }
VString& LastSentClipboard() { return gSync->lastSentClipboard; }
void ResetSyncState() {
  if (gSync.IsConstructed()) gSync->Reset();
  ForgetWriteFailures();
}
void NoteConnectStarted() {
  if (gSync.IsConstructed()) gSync->lastSeenState = Session_Connecting;
}

bool IsReconnectPending() { return gSync.IsConstructed() && gSync->reconnect.deadlineMs != 0; }

bool SyncHasUnseenState() {
  if (UpdateCheckNeedsSync()) return true;
  return gSync.IsConstructed() && gSession.IsConstructed() && gSync->lastSeenState != gSession->GetState();
}

void WipeReconnectRequest() {
  if (gSync.IsConstructed()) gSync->reconnect.savedRequest.WipePassword();
}

void ForgetShownTexts() {
  if (!gSync.IsConstructed()) return;
  gSync->shownScanLabel.Release();
  gSync->shownConnectLabel.Release();
  gSync->shownStatusText.Release();
  gSync->shownInfoText.Release();
}

int UiLanResultCount() { return gSync.IsConstructed() ? gSync->lanCount : 0; }

const LanHostEntry* UiLanResult(int index) {
  if (!gSync.IsConstructed() || index < 0 || index >= gSync->lanCount) return nullptr;
  return &gSync->lanResults[index];
}

VString BuildCountdownText(uint64_t nowMs, uint64_t deadlineMs, int attempts) {
  int64_t seconds = deadlineMs > nowMs ? int64_t((deadlineMs - nowMs + 999) / 1000) : 1;
  if (seconds < 1) seconds = 1;
  VString out;
  out.Format("%s%d%s(%d/%d)...", Tr("连接中断，将在 "), int(seconds), Tr(" 秒后自动重连 "), attempts,
             kMaxReconnectAttempts);
  return out;
}

VString BuildInfoLabelText(const VNCSessionStatus& status) {
  VString out;
  if (status.state == Session_Connected) {
    VString rx = Kilobytes(status.bytesReceived);
    VString tx = Kilobytes(status.bytesSent);
    if (status.isRdp) {
      out.Format("%s | %s | RLE Bitmap | %dx%d | %d FPS | %s %s KB / %s %s KB", status.protocolText.Data(),
                 status.securityType >= 2 ? "CredSSP/NLA" : "TLS/RDP", status.framebufferWidth,
                 status.framebufferHeight, status.updatesPerSecond, Tr("收"), rx.Data(), Tr("发"), tx.Data());
    } else {
      const char* security = velmo::RfbSecurityTypeName(status.securityType);
      const char* encoding = velmo::RfbEncodingName(status.lastEncoding);
      out.Format("%s | %s | %s | %dx%d | %d FPS | %s %s KB / %s %s KB", status.protocolText.Data(),
                 security ? security : "", encoding ? encoding : "", status.framebufferWidth,
                 status.framebufferHeight, status.updatesPerSecond, Tr("收"), rx.Data(), Tr("发"), tx.Data());
    }
    return out;
  }
  out = "RFB 3.8 / Apple ARD 30 / Windows RDP 10 \xC2\xB7 ";
  const Endpoints& endpoints = AppEndpoints();
  if (velmo::GetEffectiveLanguage() == velmo::Language_English) {
    out.Append(kAppId);
    out.Append('.');
    out.Append(endpoints.appDomain);
  } else {
    // The maker's product page without its scheme.
    out.Append(velmo::UrlWithoutScheme(endpoints.SiteUrl()));
  }
  return out;
}

VString BuildStatusLabelText(const VNCSessionStatus& status, const VString& scannerText) {
  if (!status.statusLine.IsEmpty()) return status.statusLine;
  if (status.state != Session_Idle || scannerText.IsEmpty()) {
    if (!status.statusText.IsEmpty()) return VString(Tr(status.statusText.Data()));
    return VString(Tr("未连接 — 请在左侧输入远程主机地址并连接"));
  }
  return scannerText;
}

void SyncUiWithWorkers() {
  VNCSession* session = AppSession();
  if (!session || !gSync.IsConstructed()) return;
  SyncState& sync = *gSync;
  ReconnectState& reconnect = sync.reconnect;
  uint64_t now = velmo::OsMonotonicMs();

  // 1. Update result.
  {
    velmo::UpdateCheckResult update;
    if (TakeUpdateResult(update)) ShowUpdateResult(update);
  }

  // 2. Session status.
  VNCSessionStatus status;
  session->GetStatus(status);
  int state = status.state;

  // 3. LAN results.
  bool scanning = false;
  VString scannerText;
  if (gLanScanner.IsConstructed()) {
    LanScanner& scanner = *gLanScanner;
    int generation = scanner.Generation();
    if (generation != sync.lastLanGeneration) {
      sync.lastLanGeneration = generation;
      LanHostEntry copies[kMaxLanResults];
      int count = scanner.GetResults(copies, kMaxLanResults, nullptr);
      if (count < 0) count = 0;
      for (int i = 0; i < kMaxLanResults; ++i) sync.lanResults[i] = i < count ? copies[i] : LanHostEntry();
      sync.lanCount = count;
      RefreshSidebarListQuietly();
      if (bookmarkList) bookmarkList->Invalidate();
      VRedraw::Invalidate();
    }
    scanning = scanner.IsRunning();
    scannerText = scanner.StatusText();
  }

  // 4. Scan buttons.
  VString scanLabel(Tr(scanning ? "停止扫描" : "扫描局域网"));
  if (sync.shownScanLabel.IsNull() || !(sync.shownScanLabel == scanLabel)) {
    sync.shownScanLabel = scanLabel;
    SetScanLook(scanButton, scanLabel, scanning);
    SetScanLook(sidebarScanButton, scanLabel, scanning);
  }

  // 5. The menu button shows whether its menu is open.
  if (macControlButton && macControlButton->isActive != IsControlMenuOpen()) {
    macControlButton->isActive = IsControlMenuOpen();
    macControlButton->Invalidate();
  }

  // 6. State transitions.
  if (state != sync.lastSeenState) {
    sync.lastSeenState = state;
    OnStateChanged(state, now);
    // A line the change put on the status (the give-up hint) shows in this
    // turn: an idle window may sleep long after it.
    session->GetStatus(status);
    state = status.state;
  }

  // 6a. A connection that has shown the screen long enough counts as good.
  if (state == Session_Connected && reconnect.connectedAtMs != 0 &&
      now - reconnect.connectedAtMs >= kGoodConnectionMs) {
    reconnect.connectedAtMs = 0;
    reconnect.attempts = 0;
  }

  // 7. Countdown and the next attempt.
  if (reconnect.deadlineMs != 0 && IsIdleOrFailed(state)) {
    if (now < reconnect.deadlineMs) {
      session->SetStatusLine(BuildCountdownText(now, reconnect.deadlineMs, reconnect.attempts));
    } else {
      reconnect.deadlineMs = 0;
      (void)session->Connect(reconnect.savedRequest);  // a failure shows as the session status
      // A refused or closed connection may fail before the next turn; the
      // state is then read as failed twice in a row, so remember it as
      // connecting to see that failure and schedule the next attempt.
      sync.lastSeenState = Session_Connecting;
      VRedraw::Invalidate();
    }
    session->GetStatus(status);
    state = status.state;
  }

  // 8. Connect buttons.
  bool disconnectMode = (state >= Session_Connecting && state <= Session_Connected) || reconnect.deadlineMs != 0;
  VString connectLabel(Tr(disconnectMode ? "断开连接" : "立即连接"));
  if (sync.shownConnectLabel.IsNull() || !(sync.shownConnectLabel == connectLabel)) {
    sync.shownConnectLabel = connectLabel;
    SetButtonLook(connectButton, connectLabel, disconnectMode ? 5 : 4, !disconnectMode, disconnectMode);
    SetButtonLook(sidebarConnectButton, connectLabel, disconnectMode ? 5 : 4, !disconnectMode, disconnectMode);
  }

  // 9. Delete buttons only for a saved-host row.
  int savedCount = gBookmarks.IsConstructed() ? gBookmarks->Count() : 0;
  bool savedRowSelected = bookmarkList && bookmarkList->selected >= 0 && bookmarkList->selected < savedCount;
  IconButton* deleteButtons[2] = {deleteButton, sidebarDeleteButton};
  for (IconButton* button : deleteButtons) {
    if (button && button->IsEnabled() != savedRowSelected) {
      button->SetEnabled(savedRowSelected);
      button->Invalidate();
    }
  }

  // 10. Status label; 11. information label.
  SetLabelText(statusLabel, sync.shownStatusText, BuildStatusLabelText(status, scannerText));
  // A line the label cuts (a failure naming a long path) is there in full
  // when the pointer rests on it.
  if (statusLabel) {
    const bool cut = UiTextWidth(statusLabel->font, sync.shownStatusText.IsNull() ? "" : sync.shownStatusText.Data()) >
                     statusLabel->width;
    const VString tip = cut ? sync.shownStatusText : VString();
    if (!(statusLabel->tooltip == tip)) statusLabel->tooltip = tip;
  }
  {
    // The traffic figures follow the counters at most once a second, as the
    // updates-per-second figure does: counters that move with every update
    // would repaint the line with every frame. Any other change shows at
    // once, with the figures of the moment.
    // Within the refresh time the line built with the shown figures decides:
    // when it is the shown line, the shown line stays (whatever the new
    // figures would give); otherwise the line is built with the new ones.
    // One text per turn while only the counters move.
    const int64_t received = status.bytesReceived, sent = status.bytesSent;
    VString info;
    if (status.state == Session_Connected && !sync.shownInfoText.IsNull() &&
        now - sync.trafficShownMs < kTrafficRefreshMs) {
      status.bytesReceived = sync.shownBytesReceived;
      status.bytesSent = sync.shownBytesSent;
      VString withShownFigures = BuildInfoLabelText(status);
      status.bytesReceived = received;
      status.bytesSent = sent;
      if (withShownFigures == sync.shownInfoText) info = sync.shownInfoText;
    }
    if (info.IsNull()) info = BuildInfoLabelText(status);
    if (sync.shownInfoText.IsNull() || !(info == sync.shownInfoText)) {
      sync.shownBytesReceived = received;
      sync.shownBytesSent = sent;
      sync.trafficShownMs = now;
    }
    SetLabelText(infoLabel, sync.shownInfoText, info);
  }

  // 11a. The upload's host-key question.
  SyncHostKeyQuestion(status);

  // 12. Text (or a file) from the remote clipboard.
  VString received;
  if (session->TakeReceivedText(received) && !received.IsEmpty()) {
    VString path;
    uint32_t error = 0;
    int result = HandleReceivedText(received, &path, &error);
    // A saved or failed file came with a marker line: its name as sent
    // tells this file's failure from another's.
    VString name;
    if (result == ReceivedText_Saved || result == ReceivedText_Failed) (void)ReceivedMarkerName(received, &name);
    if (result == ReceivedText_Saved) {
      ClearWriteFailure(SavedFile_Received, name);
      VString line(Tr("已从远端接收文件: "));
      line.Append(path);
      session->SetStatusLine(line);
      VRedraw::Invalidate();
    } else if (result == ReceivedText_Failed) {
      WriteFailure failure;
      failure.path = path;
      failure.systemError = error;
      ShowWriteFailure(SavedFile_Received, WriteFailureText("接收的文件无法保存", failure), name);
    } else if (result == ReceivedText_Clipboard) {
      sync.lastSentClipboard = received;
      velmo::ClipboardSetText(received);
    }
  }

  // 13. Periodic push of the local clipboard.
  if (state == Session_Connected && now - sync.lastPushMs >= kClipboardPushIntervalMs) {
    sync.lastPushMs = now;
    PushClipboardToRemote(false);
  }
}

void PushClipboardToRemote(bool force) {
  VNCSession* session = AppSession();
  if (!session || !gSync.IsConstructed()) return;
  if (session->GetState() != Session_Connected || session->IsViewOnly()) return;
  VString text = velmo::ClipboardGetText();
  if (text.IsEmpty()) return;
  VString& last = gSync->lastSentClipboard;
  if (!force && text == last) return;
  if (session->SendClipboard(text)) last = text;
}

}  // namespace tavrix
