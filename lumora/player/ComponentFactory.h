// The one place that makes a player's media components. Components that are not built yet
// come back null; the player then does without them.
#pragma once

class CStreamReceiver;
class CVideoDecoderPort;
class CAudioDecoderPort;
class CMediaComponent;

namespace components {

CStreamReceiver* CreateReceiver();
CVideoDecoderPort* CreateVideoDecoder();
CMediaComponent* CreateVideoConverter();
CMediaComponent* CreateVideoRenderer();
CAudioDecoderPort* CreateAudioDecoder();
CMediaComponent* CreateAudioRenderer();

}  // namespace components
