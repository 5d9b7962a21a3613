// One WebRTC connection to the media server: a GStreamer pipeline around webrtcbin. GStreamer
// calls back on its own threads; everything this object reports arrives on the thread it lives
// on (the SDK thread), so its owner never sees a GStreamer thread.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstPromise GstPromise;

namespace ilive
{

struct PeerMailbox;

class WebRtcPeer : public QObject
{
    Q_OBJECT
public:
    // description: the pipeline without webrtcbin; its sending branches end in "webrtc.".
    explicit WebRtcPeer(const QString &description, QObject *parent = nullptr);
    ~WebRtcPeer() override;

    bool isValid() const { return m_pipeline != nullptr; }
    GstElement *element(const char *name) const;
    void shareTimeline();

    // Publishing: makes an offer (localDescription follows).
    void createOffer();
    // type "offer" (we answer) or "answer" (to our offer).
    void setRemoteDescription(const QString &type, const QString &sdp);

signals:
    void localDescription(const QString &type, const QString &sdp);
    void candidate(int mlineIndex, const QString &candidate);
    void gatheringDone();
    void failed(const QString &desc);
    // A received stream's pad; connect synchronously to link it (called on a GStreamer thread).
    void incomingPad(GstPad *pad);

private:
    friend struct PeerMailbox;
    Q_INVOKABLE void drainMailbox();
    static void onIceCandidate(GstElement *webrtc, unsigned mline, char *candidate, void *data);
    static void onGatheringState(GstElement *webrtc, void *pspec, void *data);
    static void onPadAdded(GstElement *webrtc, GstPad *pad, void *data);
    GstPromise *describeWhenReady(const char *type);
    void describeLocal(const char *type, GstPromise *promise);

    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    std::shared_ptr<PeerMailbox> m_mailbox;
};

// Starts GStreamer once per process.
void initGStreamer();

// Running time becomes the system clock's time, the same in every pipeline so treated: the echo
// canceller matches the speaker's sound to the microphone's by it. Call before the pipeline plays.
void shareTimeline(GstElement *pipeline);

} // namespace ilive
