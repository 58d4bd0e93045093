#include <windows.h>
#include "VUIScale.h"
#include "VUIWindowImpl.h"

namespace velmo {

struct VUIWindowNative {
  WINDOWPLACEMENT savedPlacement;
};

VUIWindowNative* NativeAlloc() {
  VUIWindowNative* n = new VUIWindowNative{};
  if (n) n->savedPlacement.length = sizeof(WINDOWPLACEMENT);
  return n;
}
void NativeFree(VUIWindowNative* native) { delete native; }

bool VUIWindow::Create(VString title, int width, int height, uint32_t flags) {
  title.Release();
  if (!m_impl) return false;
  m_impl->lastError = "not available";
  return false;
}
void VUIWindow::Destroy() {}
void VUIWindow::Show() {}
bool VUIWindow::PollEvent(VUIEvent* out) { return m_impl && m_impl->ring.Pop(out); }
bool VUIWindow::WaitEvents(int timeoutMs) {
  if (!m_impl || !m_impl->open) return false;
  return !m_impl->ring.IsEmpty();
}
void VUIWindow::SetMinSize(int width, int height) {
  if (!m_impl) return;
  m_impl->minWidth = width > 0 ? width : 0;
  m_impl->minHeight = height > 0 ? height : 0;
}
void VUIWindow::SetTitle(VString title) { title.Release(); }
bool VUIWindow::IsMaximized() const { return false; }
void VUIWindow::Maximize() {}
void VUIWindow::Minimize() {}
void VUIWindow::Restore() {}
void VUIWindow::SetCursor(int) {}
void VUIWindow::SetDarkFrame(bool) {}
bool VUIWindow::SetFullscreen(bool) { return false; }
void VUIWindow::SetImePosition(int, int) {}

void EnableDpiAwareness() { SetUiScale(1.0f); }

}  // namespace velmo
