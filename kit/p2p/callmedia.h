// What the call layer asks of a media engine. The calls of a room hand their
// sessions to one engine; the engine carries the negotiated RTP of each
// session's contents over the session's transport.
//
// Threads: every method is called on the room's media worker thread (the
// thread given to the call session client), never on the signalling thread;
// the engine is also created there or handed over before first use, and
// deleted there.
#ifndef KIT_P2P_CALLMEDIA_H_
#define KIT_P2P_CALLMEDIA_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "kit/base/videoformat.h"
#include "kit/base/videorenderer.h"
#include "kit/p2p/datagramchannel.h"
#include "kit/p2p/rtpdescription.h"

namespace cricket {

// One session as the engine sees it.
struct MediaSessionParams {
  std::string session_id;
  std::string remote_jid;  // full JID text of the peer
  bool initiator = false;
  // The session's contents ("audio", "video") with their negotiated payload
  // types and both sides' SSRCs.
  std::vector<NegotiatedContent> contents;
  // The session's datagram channels by content name (none when its
  // transport is another kind); they outlive the session's media.
  std::map<std::string, DatagramChannel*> channels;
};

class CallMedia {
 public:
  virtual ~CallMedia() {}

  // A session whose negotiation completed; false when the engine cannot
  // carry it (the call then ends the session).
  virtual bool AddSession(const MediaSessionParams& params) = 0;
  // The session ends: stop its streams and detach its renderers before this
  // returns. Unknown ids are ignored.
  virtual void RemoveSession(const std::string& session_id) = 0;

  // Mutes or unmutes the microphone towards one session.
  virtual bool SetMute(const std::string& session_id, bool muted) = 0;
  // Opens (|give|) or closes the camera towards the local video source
  // |ssrc| of a session; a given camera starts with a key frame. False when
  // refused.
  virtual bool GiveCamera(const std::string& session_id, uint32_t ssrc, bool give) = 0;
  // Renders the remote video source |ssrc| of a session into |renderer|;
  // null detaches. Once this returns with null, the engine no longer calls
  // the renderer it had.
  virtual bool SetRenderer(const std::string& session_id, uint32_t ssrc,
                           VideoRenderer* renderer) = 0;

  // Renders the camera's own picture (the local preview) into |renderer|;
  // null detaches, as SetRenderer does. The camera runs while a preview is
  // attached, with or without a session.
  virtual bool SetPreviewRenderer(VideoRenderer* renderer) = 0;
  // The camera's picture from now on, also while it runs: every session's
  // encoder and the preview follow, and each session given the camera gets
  // a key frame of the new size. False, with the format unchanged, for one
  // that no picture can have.
  virtual bool SetCaptureFormat(const VideoFormat& format) = 0;

  // Levels 0-255, the streams' own volume (never the system mixer).
  virtual bool SetSpeakerVolume(int level) = 0;
  virtual bool SetMicVolume(int level) = 0;

  // Device names as the sound and video systems name them (PulseAudio or
  // V4L2 names: display names repeat).
  virtual std::vector<std::string> GetAudioInputDevices() = 0;
  virtual std::vector<std::string> GetAudioOutputDevices() = 0;
  virtual std::vector<std::string> GetVideoCaptureDevices() = 0;
  // Applies both audio devices at once, also to running sessions; an empty
  // name is the default device.
  virtual bool SetAudioDevices(const std::string& input, const std::string& output) = 0;
  virtual bool SetVideoCaptureDevice(const std::string& name) = 0;
};

}  // namespace cricket

#endif  // KIT_P2P_CALLMEDIA_H_
