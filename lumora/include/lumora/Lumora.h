// The playback engine's player interface: engine set-up, one CLumora per player index, the
// player's state machine, its settings and the events it raises to the client.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "lumora/MediaDataRecord.h"

// Window and drawing-context handles of the window layer (opaque here).
typedef struct HWND__* HWND;
typedef struct HDC__* HDC;

enum MP_ENG_EVENT {
  MP_EVENT_FPS = 0,
  MP_EVENT_BANDWIDTH = 1,
  MP_EVENT_ACK = 4,
  MP_EVENT_CAMJOIN = 5,
  MP_EVENT_CAMEXIT = 6,
  MP_EVENT_QUEUE_LOW = 7,
  MP_EVENT_QUEUE_HIGH = 8,
  MP_EVENT_SERVERLOST = 12,
  MP_EVENT_MOTION = 14,
  MP_EVENT_ALARM = 16,
  MP_EVENT_DISKOK = 17,
  MP_EVENT_DISKFULL = 18,
  MP_EVENT_DATA = 19,
};

// A set of bits.
enum MP_ENG_MODE {
  MP_MODE_LIVE = 1,
  MP_MODE_LOCAL = 2,
  MP_MODE_RELAY = 4,
  MP_MODE_NOOUTPUT = 8,
};

// Called on engine threads: (event, player index or channel word, data, user pointer).
typedef void (*MP_ENG_CALLBACK)(MP_ENG_EVENT event, int index, void* data, void* user);

// What a player's receiver counted since Load: frames released, repairs (each lost packet
// once), frames lost.
struct LumoraStreamStats {
  uint64_t videoFrames = 0;
  uint64_t audioFrames = 0;
  uint64_t xorRepaired = 0;  // frames completed by rebuilding a piece from XOR parity
  uint64_t rsRebuilt = 0;    // packets rebuilt from Reed-Solomon parity that a frame took
  uint64_t lost = 0;         // video frames seen in part that never reached the release
};

class BufferPool;
class CStreamReceiver;
class CVideoDecoderPort;
class CVideoConverterPort;
class CVideoRendererPort;
class CAudioDecoderPort;
class CMediaComponent;
class CCameraMngr;
struct LumoraTestAccess;

class CLumora {
 public:
  static constexpr int kMaxPlayers = 1024;

  // ---- engine set-up and the player table ----
  static int Initialize(const char* reserved);
  static void UnInitialize();
  static CLumora* getInstance(int index);
  // Waits for a packet or event the server link is handing to the player; not to be called from
  // the player's own callback.
  static void releaseInstance(int index);

  // ---- settings ----
  int SetCallbackFunc(MP_ENG_CALLBACK callback, void* user);
  int SetMode(MP_ENG_MODE mode);  // a set of MP_ENG_MODE bits; used at the next Load
  int EnableDDraw(bool on, HWND wnd);
  int SetDisplayHDC(HDC dc);
  int SetDisplayRange(int x, int y, int w, int h);
  int SetVideoAutoScale(bool on);
  int SetLantencyTime(int ms);
  int RefreshWindow();
  int EnableTextOverlap(bool showText, bool showTime);
  int SetOverlapTextContent(const char* text);
  int Speaker_Mute();
  int Speaker_UnMute();
  int SetLocalVideoPlayInterval(int ms);

  // ---- microphone (talkback) ----
  // codec 0 G.723.1, 1 AMR-NB 12.2k, for every player's talkback. -3 while the client feeds
  // the sound itself.
  int Mic_UnMute(int codec);
  int Mic_Mute();
  int SetAudioInFromClient(bool on);
  // codec 0: 8000 Hz mono 16-bit PCM (at most 3200 bytes used), sent as AMR frames; codec 1:
  // one frame the client encoded. -3 unless SetAudioInFromClient(true) and a camera session.
  int FeedAudioInDataFromClient(unsigned char* data, int len, int codec);

  // ---- state machine ----
  int Load();
  int Unload();
  int Start();
  int Stop();
  int Pause();
  int Resume();
  int Reset();

  // ---- camera session (driven by the camera manager) ----
  int SetCameraSession(int session);
  int GetCameraSession() const { return m_cameraSession.load(); }
  const char* GetCameraName() const { return m_cameraName; }

  int GetState() const { return m_state.load(); }
  bool GetSpeakerState() const { return m_speakerState; }
  bool GetMicState() const { return m_micState; }
  bool GetFileSavingState() const { return m_fileSaving; }
  int GetIndex() const { return m_index; }
  int GetMode() const { return m_mode; }
  int GetLatency() const { return m_latency; }
  // -3 when the player is not loaded.
  int GetStreamStats(LumoraStreamStats* out) const;

  // ---- media in ----
  int FeedLocalVideoData(const char* data, int len);
  int PutRTPStreamData(unsigned char* data, int len);
  // A component has finished with an input buffer.
  void EmptyBufferDone(void* buffer);
  // The player's event gate towards the client.
  int EventHandler(MP_ENG_EVENT event, void* data);

 private:
  friend class CCameraMngr;
  friend struct LumoraTestAccess;

  explicit CLumora(int index);
  ~CLumora();
  CLumora(const CLumora&) = delete;
  CLumora& operator=(const CLumora&) = delete;

  static int StartNetService();
  static int StopNetService();

  void Raise(MP_ENG_EVENT event, void* data);
  void RegisterMicIfOn();
  void UnregisterMic();
  void ReleaseTalkback();
  bool NeedsDecoders() const;
  bool NeedsOutput() const;
  // False when a component the mode needs could not be made; nothing is kept then.
  bool CreateComponents();
  bool CreateVideoChain(CStreamReceiver* receiver);
  void DestroyComponents();
  void SendToDecoders(int command);
  // Every component but the receiver, decoder before converter before renderer; null when absent.
  std::array<CMediaComponent*, 5> MediaComponents() const;

  HWND m_wnd = nullptr;
  HDC m_dc = nullptr;
  int m_pictureWidth = 0;
  int m_pictureHeight = 0;
  int m_rangeX = 0;
  int m_rangeY = 0;
  int m_rangeW = 352;
  int m_rangeH = 288;
  int m_latency = 0;
  bool m_ddraw = false;
  bool m_autoScale = true;
  bool m_speakerState = true;
  bool m_micState = false;
  bool m_audioInFromClient = false;
  void* m_amrEncoder = nullptr;
  std::atomic<int> m_state{0};
  int m_index;
  std::atomic<int> m_cameraSession{-1};  // read by the talkback recorder's thread
  char m_cameraName[64] = {};
  int m_mode = MP_MODE_LIVE;
  int m_localPlayInterval = 0;
  MP_ENG_CALLBACK m_callback = nullptr;
  void* m_user = nullptr;
  bool m_fileSaving = false;
  bool m_showText = true;
  bool m_showTime = true;
  char m_overlayText[64] = {};

  BufferPool* m_pool;  // 256 buffers of 2048 bytes, made with the player
  // Read by the packet entry on the server link's thread; Unload detaches it first.
  std::atomic<CStreamReceiver*> m_receiver{nullptr};
  CVideoDecoderPort* m_videoDecoder = nullptr;
  CVideoConverterPort* m_videoConverter = nullptr;
  CVideoRendererPort* m_videoRenderer = nullptr;
  CAudioDecoderPort* m_audioDecoder = nullptr;
  CMediaComponent* m_audioRenderer = nullptr;
};
