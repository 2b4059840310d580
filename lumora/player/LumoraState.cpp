// The player's state machine: Load builds the component chain, Unload takes it down.
#include <array>

#include "components/MMTimerMgr.h"
#include "components/MediaComponent.h"
#include "log/PlayerLog.h"
#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"
#include "manager/LinkCallbacks.h"
#include "platform/os.h"
#include "player/ComponentFactory.h"
#include "player/EngineState.h"
#include "player/EventGate.h"
#include "receiver/DecoderPorts.h"
#include "receiver/StreamReceiver.h"
#include "vennet/Vennet.h"
#include "video/VideoPorts.h"

namespace {

// Load goes from 0 to 1, Start from 1 to 2, Pause from 2 to 3, Resume from 3 to 2, Stop from 2 to
// 1 and Unload from 1 to 0. A paused player has to resume before it can stop. RtpStreamSink
// compares with 2 and 3 as plain numbers, so the values must not change.
enum PlayerState : int { kUnloaded = 0, kLoaded = 1, kPlaying = 2, kPaused = 3 };

// Lets a packet or callback already in flight finish before the components go.
constexpr int kUnloadGraceMs = 1000;

// Which components exist depends on the mode, so null is a normal argument and is skipped.
void SendIfPresent(CMediaComponent* component, int command) {
  if (component != nullptr) component->SendCommand(command, 0);
}

}  // namespace

// Relay overrules the other bits: relay with live gives false, while no-output alone gives true.
bool CLumora::NeedsDecoders() const {
  return (m_mode & MP_MODE_RELAY) == 0 && (m_mode & (MP_MODE_LIVE | MP_MODE_LOCAL | MP_MODE_NOOUTPUT)) != 0;
}

// With the no-output bit set, pictures and sound are decoded but no converter or renderer is made.
bool CLumora::NeedsOutput() const {
  return NeedsDecoders() && (m_mode & MP_MODE_NOOUTPUT) == 0;
}

// The order matters to CreateComponents, which loads the components in this sequence. Entries are
// null for components that were not made.
std::array<CMediaComponent*, 5> CLumora::MediaComponents() const {
  return {m_videoDecoder, m_videoConverter, m_videoRenderer, m_audioDecoder, m_audioRenderer};
}

void CLumora::SendToDecoders(int command) {
  SendIfPresent(m_videoDecoder, command);
  SendIfPresent(m_audioDecoder, command);
}

// Builds the whole chain around a local receiver and publishes it at the end. On failure whatever
// was made is deleted again, so the player stays unloaded and Load can be retried.
bool CLumora::CreateComponents() {
  CStreamReceiver* receiver = components::CreateReceiver();
  if (receiver == nullptr) {
    PlayerLogWrite(5, "Failed Load Player index = %d, no stream receiver", m_index);
    return false;
  }
  receiver->SetPool(m_pool);
  int latency = m_latency;
  receiver->SetParameter(kParamLatency, &latency);
  // A receiver made while the speaker is off passes no audio on.
  receiver->SetSpeaker(m_speakerState);
  receiver->SetDecodeTiming(engine::State().decodeTiming.load());

  if (NeedsDecoders()) {
    if (!CreateVideoChain(receiver)) {
      // Stored only so that DestroyComponents deletes the receiver along with the partly built
      // chain.
      m_receiver = receiver;
      DestroyComponents();
      return false;
    }
    m_audioDecoder = components::CreateAudioDecoder();
    // Unlike a missing video decoder, a missing audio decoder does not fail the Load.
    if (m_audioDecoder != nullptr) {
      receiver->SetAudioDecoder(m_audioDecoder);
      if (NeedsOutput()) {
        m_audioRenderer = components::CreateAudioRenderer();
        if (m_audioRenderer != nullptr) CMediaComponent::Link(m_audioDecoder, m_audioRenderer);
      }
    } else {
      PlayerLogWrite(3, "No audio decoder yet, player index = %d relays its frames", m_index);
    }
  }

  receiver->SendCommand(kCmdLoad, 0);
  receiver->SetCallbacks(&gate::kComponentCallbacks, this);
  receiver->SetPlayInterval(m_localPlayInterval);
  // Decoder before converter before renderer: each reads the picture size of the one before.
  for (CMediaComponent* c : MediaComponents()) {
    if (c == nullptr) continue;
    c->SendCommand(kCmdLoad, 0);
    c->SetCallbacks(&gate::kComponentCallbacks, this);
  }
  // Published last: until now PutRTPStreamData and FeedLocalVideoData found null and returned -3,
  // so no packet could enter a half-linked chain.
  m_receiver = receiver;
  return true;
}

// The decoder, and unless the mode wants no output the converter and the renderer. Whatever
// was made stays in the members for DestroyComponents when one is missing.
bool CLumora::CreateVideoChain(CStreamReceiver* receiver) {
  m_videoDecoder = components::CreateVideoDecoder();
  if (m_videoDecoder == nullptr) {
    PlayerLogWrite(5, "Failed Load Player index = %d, no video decoder", m_index);
    return false;
  }
  if (NeedsOutput()) {
    m_videoConverter = components::CreateVideoConverter();
    m_videoRenderer = components::CreateVideoRenderer();
    // Both are created before the test, so when both are missing the log names the converter.
    if (m_videoConverter == nullptr || m_videoRenderer == nullptr) {
      PlayerLogWrite(5, "Failed Load Player index = %d, no video %s", m_index,
                     m_videoConverter == nullptr ? "converter" : "renderer");
      return false;
    }
  }
  // Initialize sets this flag from the marker file. When it is off, the decoder is not sent the
  // parameter and keeps its own default.
  if (engine::State().decodeTiming.load()) {
    bool threaded = false;
    m_videoDecoder->SetParameter(kParamThreaded, &threaded);
  }
  if (NeedsOutput()) {
    uint8_t notThreaded = 0;
    uint8_t ddraw = m_ddraw ? 1 : 0;
    m_videoConverter->SetParameter(kParamThreaded, &notThreaded);
    m_videoConverter->SetParameter(kParamDDraw, &ddraw);
    m_videoRenderer->SetParameter(kParamThreaded, &notThreaded);
    // Settings made while there was no renderer were only stored in the members; this is where
    // they take effect.
    int range[] = {m_rangeX, m_rangeY, m_rangeW, m_rangeH};
    m_videoRenderer->SetParameter(kParamRangeX, &range[0]);
    m_videoRenderer->SetParameter(kParamRangeY, &range[1]);
    m_videoRenderer->SetParameter(kParamWidth, &range[2]);
    m_videoRenderer->SetParameter(kParamHeight, &range[3]);
    m_videoRenderer->SetParameter(kParamDc, m_dc);
    m_videoRenderer->SetParameter(kParamWnd, m_wnd);
    m_videoRenderer->SetParameter(kParamDDraw, &ddraw);
    m_videoRenderer->SetAutoScale(m_autoScale);
    m_videoRenderer->MarkLayoutDirty();
  }
  int size[] = {m_pictureWidth, m_pictureHeight};
  m_videoDecoder->SetParameter(kParamWidth, &size[0]);
  m_videoDecoder->SetParameter(kParamHeight, &size[1]);
  // The links follow the path of a picture: receiver, decoder, converter, renderer. Without output
  // the chain ends at the decoder.
  CMediaComponent::Link(receiver, m_videoDecoder);
  if (NeedsOutput()) {
    CMediaComponent::Link(m_videoDecoder, m_videoConverter);
    CMediaComponent::Link(m_videoConverter, m_videoRenderer);
  }
  return true;
}

void CLumora::DestroyComponents() {
  // Detached before the delete, so that a new packet finds null and not a receiver being
  // destroyed.
  CStreamReceiver* receiver = m_receiver.exchange(nullptr);
  // Downstream first: the receiver's tick hands frames to the decoders.
  delete receiver;
  // The audio decoder's tick runs its renderer: the decoder leaves the timer before the renderer
  // goes.
  delete m_audioDecoder;
  delete m_audioRenderer;
  delete m_videoRenderer;
  delete m_videoConverter;
  delete m_videoDecoder;
  // With the members null again a second call deletes nothing, which the destructor relies on
  // after an Unload.
  m_audioRenderer = nullptr;
  m_audioDecoder = nullptr;
  m_videoRenderer = nullptr;
  m_videoConverter = nullptr;
  m_videoDecoder = nullptr;
}

int CLumora::Load() {
  if (m_state.load() != kUnloaded) {
    PlayerLogWrite(2, "Failed Load Player index = %d, invalid state", m_index);
    return -3;
  }
  PlayerLogWrite(2, "Load Player index = %d", m_index);
  // The exchange lets only the first relay Load since Initialize switch the timers. For other
  // modes the left side is false and the flag stays untouched.
  if ((m_mode & MP_MODE_RELAY) != 0 && !engine::State().relayTimersSwitched.exchange(true))
    MMTimerMgr::SetTimerThreadSwitch(1);

  if (!CreateComponents()) return -3;
  if (m_videoConverter != nullptr) {
    m_videoConverter->SetOverlayFlags(m_showText, m_showTime);
    m_videoConverter->SetOverlayText(m_overlayText);
  }

  // A local player gets its packets through FeedLocalVideoData and needs no link. The others all
  // register the same two functions, and the sink finds the player by its index.
  if ((m_mode & MP_MODE_LOCAL) == 0) {
    Vennet* link = Vennet::GetInstance();
    link->SetRTPStreamSinkFunc(&engine::RtpStreamSink);
    link->SetQorAckCallbackFunc(&CameraLinkCallbacks::Ack);
  }
  m_state = kLoaded;
  PlayerLogWrite(2, "Finish Load Player index = %d", m_index);
  return 0;
}

// Works only from kLoaded, so a playing player must be stopped first. The call blocks for at least
// the grace time of one second.
int CLumora::Unload() {
  if (m_state.load() != kLoaded) {
    PlayerLogWrite(2, "Failed Unload Player index = %d, invalid state", m_index);
    return -3;
  }
  PlayerLogWrite(2, "Unload Player index = %d", m_index);
  // Changed first, so that RtpStreamSink drops new packets while the components go down.
  m_state = kUnloaded;
  if (m_cameraSession != -1) {
    CCameraMngr::getInstance()->AssignPlayer(-1, m_cameraSession);
    // The session does not survive an Unload; SetCameraSession has to be called again before the
    // player has a camera.
    m_cameraSession = -1;
  }
  // Later packets now see no receiver. The local pointer keeps the object alive for a packet that
  // loaded it just before.
  CStreamReceiver* receiver = m_receiver.exchange(nullptr);
  SendIfPresent(receiver, kCmdUnload);
  for (CMediaComponent* c : MediaComponents()) SendIfPresent(c, kCmdUnload);
  plat::SleepMsec(kUnloadGraceMs);
  // A packet the sink took before the receiver was detached has reached it by now.
  engine::WaitForPlayerUsers();
  // Put back only so that DestroyComponents deletes it, once no sink call can still be using it.
  m_receiver = receiver;
  DestroyComponents();
  PlayerLogWrite(2, "Finish Unload Player index = %d", m_index);
  return 0;
}

int CLumora::Start() {
  const int state = m_state.load();
  // Start on a paused player acts as Resume, and the receiver and decoders get no second start
  // command.
  if (state == kPaused) return Resume();
  if (state != kLoaded) {
    PlayerLogWrite(2, "Failed start Player index = %d, invalid state", m_index);
    return -3;
  }
  PlayerLogWrite(2, "Start Player index = %d, Camera = %d", m_index, m_cameraSession.load());
  SendIfPresent(m_receiver.load(), kCmdStart);
  SendToDecoders(kCmdStart);
  // Picks up a microphone switched on before Start. Stop unregisters it but leaves m_micState set,
  // so the next Start registers it again.
  RegisterMicIfOn();
  m_state = kPlaying;
  PlayerLogWrite(2, "Finish Start Player index = %d", m_index);
  return 0;
}

int CLumora::Stop() {
  if (m_state.load() != kPlaying) {
    PlayerLogWrite(2, "Failed stop Player index = %d, invalid state", m_index);
    return -3;
  }
  PlayerLogWrite(2, "Stop Player index = %d", m_index);
  // The source stops first, then the decoders, then the renderers.
  SendIfPresent(m_receiver.load(), kCmdStop);
  SendToDecoders(kCmdStop);
  SendIfPresent(m_videoRenderer, kCmdStop);
  SendIfPresent(m_audioRenderer, kCmdStop);
  UnregisterMic();
  m_state = kLoaded;
  PlayerLogWrite(2, "Finish Stop Player index = %d", m_index);
  return 0;
}

// Only the converter and the audio renderer pause. The receiver and decoders keep running, and
// RtpStreamSink goes on delivering packets.
int CLumora::Pause() {
  if (m_state.load() != kPlaying) {
    PlayerLogWrite(2, "Failed pause Player index = %d, invalid state", m_index);
    return -3;
  }
  PlayerLogWrite(2, "Pause Player index = %d", m_index);
  SendIfPresent(m_videoConverter, kCmdPause);
  SendIfPresent(m_audioRenderer, kCmdPause);
  m_state = kPaused;
  return 0;
}

int CLumora::Resume() {
  if (m_state.load() != kPaused) return -3;
  PlayerLogWrite(2, "Resume Player index = %d", m_index);
  // Sent to the same two components that Pause halted.
  SendIfPresent(m_videoConverter, kCmdResume);
  SendIfPresent(m_audioRenderer, kCmdResume);
  m_state = kPlaying;
  return 0;
}

// Allowed in every state and leaves the state as it is; without a receiver no component gets a
// command.
int CLumora::Reset() {
  PlayerLogWrite(2, "Reset Player index = %d", m_index);
  if (CStreamReceiver* receiver = m_receiver.load()) {
    receiver->SendCommand(kCmdReset, 0);
    SendToDecoders(kCmdReset);
    SendIfPresent(m_audioRenderer, kCmdReset);
  }
  m_speakerState = true;
  // Mic_Mute also clears m_micState, so unlike after Stop the microphone stays off at the next
  // Start.
  if (m_micState) Mic_Mute();
  return 0;
}
