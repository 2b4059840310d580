// The player's settings. Those for the display components are kept for the next Load and passed
// to components that exist.
#include <cstdio>
#include <cstring>

#include "log/PlayerLog.h"
#include "lumora/Lumora.h"
#include "receiver/StreamReceiver.h"
#include "video/VideoPorts.h"

int CLumora::SetCallbackFunc(MP_ENG_CALLBACK callback, void* user) {
  // Raise tests the callback first and reads m_user after it, so the user value is stored first.
  m_user = user;
  m_callback = callback;
  return 0;
}

int CLumora::EnableDDraw(bool on, HWND wnd) {
  m_ddraw = on;
  m_wnd = wnd;
  PlayerLogWrite(2, "Enable DDraw Player index = %d", m_index);
  if (m_videoRenderer != nullptr) {
    // The flag travels as the address of a byte, but the window handle is passed as the value
    // itself; CreateVideoChain follows the same convention.
    uint8_t flag = on ? 1 : 0;
    m_videoRenderer->SetParameter(kParamWnd, wnd);
    m_videoRenderer->SetParameter(kParamDDraw, &flag);
  }
  return 0;
}

int CLumora::SetDisplayHDC(HDC dc) {
  m_dc = dc;
  PlayerLogWrite(2, "Set display hdc Player index = %d", m_index);
  if (m_videoRenderer != nullptr) m_videoRenderer->SetParameter(kParamDc, dc);
  return 0;
}

// The numbers are stored and passed on unchecked. With a renderer present, all four are set before
// the layout is marked dirty and redrawn, so Refresh does not run on a half-changed range.
int CLumora::SetDisplayRange(int x, int y, int w, int h) {
  m_rangeX = x;
  m_rangeY = y;
  m_rangeW = w;
  m_rangeH = h;
  PlayerLogWrite(2, "Set display range Player index = %d, x= %d y = %d w = %d h= %d", m_index, x, y, w, h);
  if (m_videoRenderer != nullptr) {
    m_videoRenderer->SetParameter(kParamRangeX, &x);
    m_videoRenderer->SetParameter(kParamRangeY, &y);
    m_videoRenderer->SetParameter(kParamWidth, &w);
    m_videoRenderer->SetParameter(kParamHeight, &h);
    m_videoRenderer->MarkLayoutDirty();
    m_videoRenderer->Refresh();
  }
  PlayerLogWrite(0, "Set Display range x = %d, y = %d, width = %d, height = %d", x, y, w, h);
  return 0;
}

int CLumora::SetVideoAutoScale(bool on) {
  m_autoScale = on;
  if (m_videoRenderer != nullptr) {
    m_videoRenderer->SetAutoScale(on);
    // Unlike SetDisplayRange, this calls no Refresh; RefreshWindow can be called to ask for one.
    m_videoRenderer->MarkLayoutDirty();
  }
  return 0;
}

// Call it after SetMode, since choosing local mode overwrites m_latency with 50.
int CLumora::SetLantencyTime(int ms) {
  m_latency = ms;
  if (CStreamReceiver* receiver = m_receiver.load()) receiver->SetParameter(kParamLatency, &ms);
  return 0;
}

int CLumora::RefreshWindow() {
  // The renderer exists only between Load and Unload, and only in modes with output.
  if (m_videoRenderer == nullptr) return -3;
  return m_videoRenderer->Refresh();
}

int CLumora::EnableTextOverlap(bool showText, bool showTime) {
  m_showText = showText;
  m_showTime = showTime;
  if (m_videoConverter != nullptr) m_videoConverter->SetOverlayFlags(showText, showTime);
  return 0;
}

int CLumora::SetOverlapTextContent(const char* text) {
  // Text too long for m_overlayText is cut and stays terminated, and null becomes an empty text.
  // The "%s" keeps percent signs in the text from being read as formats.
  std::snprintf(m_overlayText, sizeof(m_overlayText), "%s", text != nullptr ? text : "");
  if (m_videoConverter != nullptr) m_videoConverter->SetOverlayText(m_overlayText);
  return 0;
}

int CLumora::Speaker_Mute() {
  if (m_audioDecoder != nullptr) m_audioDecoder->SetMute(true);
  // Kept even without a decoder, because CreateComponents passes it to the next receiver.
  m_speakerState = false;
  return 0;
}

int CLumora::Speaker_UnMute() {
  if (m_audioDecoder != nullptr) m_audioDecoder->SetMute(false);
  m_speakerState = true;
  return 0;
}

int CLumora::SetCameraSession(int session) {
  PlayerLogWrite(1, "Set Camera Session, Camera channel = %d, Player index = %d", session, m_index);
  // -1 means no camera: Unload then skips the camera manager and FeedAudioInDataFromClient refuses
  // with -3.
  m_cameraSession = session;
  return 0;
}
