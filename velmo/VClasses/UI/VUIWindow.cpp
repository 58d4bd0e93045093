#include "VUIWindow.h"
#include "VRuntime.h"
#include "VUIWindowImpl.h"
#include "VUnicode.h"

namespace velmo {

bool VUIEventRing::Push(const VUIEvent& e) {
  int next = (writeIndex + 1) % kSlots;
  if (next == readIndex) return false;
  VUIEvent& slot = slots[writeIndex];
  slot.type = e.type;
  slot.x = e.x;
  slot.y = e.y;
  slot.width = e.width;
  slot.height = e.height;
  slot.button = e.button;
  slot.modifiers = e.modifiers;
  slot.wheelY = e.wheelY;
  slot.wheelX = e.wheelX;
  slot.charCode = e.charCode;
  slot.touchId = e.touchId;
  slot.text = e.text;
  writeIndex = next;
  return true;
}

bool VUIEventRing::Pop(VUIEvent* out) {
  if (readIndex == writeIndex) return false;
  const VUIEvent& slot = slots[readIndex];
  if (out) {
    out->type = slot.type;
    out->x = slot.x;
    out->y = slot.y;
    out->width = slot.width;
    out->height = slot.height;
    out->button = slot.button;
    out->modifiers = slot.modifiers;
    out->wheelY = slot.wheelY;
    out->wheelX = slot.wheelX;
    out->charCode = slot.charCode;
    out->touchId = slot.touchId;
    out->text = slot.text;
  }
  readIndex = (readIndex + 1) % kSlots;
  return true;
}

void VUIEventRing::ReleaseTexts() {
  for (VUIEvent& e : slots) e.text.Release();
}

HitZone ClassifyFrameHit(int x, int y, int width, int height, int dpi, bool resizable, bool maximized,
                         VUIHitTestFn callback, void* user) {
  if (dpi <= 0) dpi = 96;
  const int b = int(int64_t(6) * dpi / 96);
  const int c = int(int64_t(18) * dpi / 96);
  if (resizable && !maximized) {
    const int right = width;
    const int bottom = height;
    if (y < c && x < c) return HitZone_TopLeft;
    if (y < c && x >= right - c) return HitZone_TopRight;
    if (y >= bottom - c && x < c) return HitZone_BottomLeft;
    if (y >= bottom - c && x >= right - c) return HitZone_BottomRight;
    if (x < b) return HitZone_Left;
    if (x >= right - b) return HitZone_Right;
    if (y < b) return HitZone_Top;
    if (y >= bottom - b) return HitZone_Bottom;
  }
  if (!callback) return HitZone_Client;
  switch (callback(x, y, user)) {
    case HitTest_Caption: return HitZone_Caption;
    case HitTest_Minimize: return HitZone_Minimize;
    case HitTest_Maximize: return HitZone_Maximize;
    case HitTest_Close: return HitZone_Close;
    default: return HitZone_Client;
  }
}

void PushTouchContacts(VUIWindowImpl* impl, const VUITouchContact* contacts, int count, int32_t modifiers) {
  if (!impl || !contacts) return;
  if (count > 16) count = 16;
  for (int i = 0; i < count; ++i) {
    const VUITouchContact& c = contacts[i];
    VUIEvent e;
    e.type = c.down ? Event_TouchDown : c.up ? Event_TouchUp : Event_TouchMove;
    e.x = c.x;
    e.y = c.y;
    e.touchId = c.id;
    e.modifiers = modifiers;
    impl->ring.Push(e);
    if (c.primary) {
      VUIEvent m;
      m.type = c.down ? Event_MouseDown : c.up ? Event_MouseUp : Event_MouseMove;
      m.x = c.x;
      m.y = c.y;
      m.button = Button_Left;
      m.modifiers = modifiers;
      impl->ring.Push(m);
    }
  }
}

bool TitleFitsWindowText(const VString& title) {
  if (title.IsEmpty()) return true;
  if (!Utf8Validate(title.Data(), title.Length())) return false;
  // UTF-16 units: one per code point below U+10000, two above.
  int64_t units = 0;
  const char* p = title.Data();
  int left = title.Length();
  while (left > 0) {
    uint32_t cp = 0;
    int n = Utf8Decode(p, left, &cp);
    if (n <= 0) return false;
    units += cp >= 0x10000 ? 2 : 1;
    p += n;
    left -= n;
  }
  return units <= 511;
}

VUIWindow::VUIWindow() : m_impl(nullptr) {
  VUIWindowImpl* impl = new VUIWindowImpl();
  if (!impl) return;
  impl->owner = this;
  impl->native = NativeAlloc();
  if (!impl->native) {
    delete impl;
    return;
  }
  m_impl = impl;
}

VUIWindow::~VUIWindow() {
  if (!m_impl) return;
  Destroy();
  m_impl->ring.ReleaseTexts();
  m_impl->lastError.Release();
  NativeFree(m_impl->native);
  delete m_impl;
  m_impl = nullptr;
}

VString VUIWindow::GetLastError() const { return m_impl ? m_impl->lastError : VString(); }

void VUIWindow::GetClientSize(int* width, int* height) const {
  if (width) *width = m_impl ? m_impl->clientWidth : 0;
  if (height) *height = m_impl ? m_impl->clientHeight : 0;
}

bool VUIWindow::IsOpen() const { return m_impl && m_impl->open; }

void* VUIWindow::GetHwnd() const { return m_impl ? reinterpret_cast<void*>(m_impl->hwnd) : nullptr; }

void VUIWindow::PushEvent(const VUIEvent& e) {
  if (m_impl) m_impl->ring.Push(e);
}

void VUIWindow::SetHitTestCallback(VUIHitTestFn fn, void* user) {
  if (!m_impl) return;
  m_impl->hitTest = fn;
  m_impl->hitTestUser = user;
}

void VUIWindow::SetFrameCallback(VUIFrameFn fn, void* user) {
  if (!m_impl) return;
  m_impl->onFrame = fn;
  m_impl->onFrameUser = fn ? user : nullptr;
}

}  // namespace velmo
