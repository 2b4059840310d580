// The one place that makes a player's media components.
#pragma once

class CStreamReceiver;
class CVideoDecoderPort;
class CVideoConverterPort;
class CVideoRendererPort;
class CAudioDecoderPort;
class CMediaComponent;

namespace components {

CStreamReceiver* CreateReceiver();
CVideoDecoderPort* CreateVideoDecoder();
CVideoConverterPort* CreateVideoConverter();
CVideoRendererPort* CreateVideoRenderer();
CAudioDecoderPort* CreateAudioDecoder();
CMediaComponent* CreateAudioRenderer();

// Test hook: the named creation comes back null until the hook is set to kNone again.
enum class CreationFailure { kNone, kVideoConverter, kVideoRenderer };
void SetCreationFailureForTest(CreationFailure which);

}  // namespace components
