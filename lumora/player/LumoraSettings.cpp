// The player's settings. Those for display components are kept until the components exist.
#include <cstdio>
#include <cstring>

#include "log/PlayerLog.h"
#include "lumora/Lumora.h"
#include "receiver/StreamReceiver.h"

int CLumora::SetCallbackFunc(MP_ENG_CALLBACK callback, void* user) {
  m_user = user;
  m_callback = callback;
  return 0;
}

int CLumora::EnableDDraw(bool on, HWND wnd) {
  m_ddraw = on;
  m_wnd = wnd;
  PlayerLogWrite(2, "Enable DDraw Player index = %d", m_index);
  return 0;
}

int CLumora::SetDisplayHDC(HDC dc) {
  m_dc = dc;
  PlayerLogWrite(2, "Set display hdc Player index = %d", m_index);
  return 0;
}

int CLumora::SetDisplayRange(int x, int y, int w, int h) {
  m_rangeX = x;
  m_rangeY = y;
  m_rangeW = w;
  m_rangeH = h;
  PlayerLogWrite(2, "Set display range Player index = %d, x= %d y = %d w = %d h= %d", m_index, x, y, w, h);
  PlayerLogWrite(0, "Set Display range x = %d, y = %d, width = %d, height = %d", x, y, w, h);
  return 0;
}

int CLumora::SetVideoAutoScale(bool on) {
  m_autoScale = on;
  return 0;
}

int CLumora::SetLantencyTime(int ms) {
  m_latency = ms;
  if (CStreamReceiver* receiver = m_receiver.load()) receiver->SetParameter(kParamLatency, &ms);
  return 0;
}

int CLumora::RefreshWindow() {
  if (m_videoRenderer == nullptr) return -3;
  return 0;
}

int CLumora::EnableTextOverlap(bool showText, bool showTime) {
  m_showText = showText;
  m_showTime = showTime;
  return 0;
}

int CLumora::SetOverlapTextContent(const char* text) {
  std::snprintf(m_overlayText, sizeof(m_overlayText), "%s", text != nullptr ? text : "");
  return 0;
}

int CLumora::Speaker_Mute() {
  m_speakerState = false;
  return 0;
}

int CLumora::Speaker_UnMute() {
  m_speakerState = true;
  return 0;
}

int CLumora::SetCameraSession(int session) {
  PlayerLogWrite(1, "Set Camera Session, Camera channel = %d, Player index = %d", session, m_index);
  m_cameraSession = session;
  return 0;
}
