// A real WebRTC publisher for tests (GStreamer's webrtcbin with a test tone and a test picture):
// what a modified client that publishes straight to Janus would send. Negotiates through a
// JanusTestClient handle that has already joined a room.
#pragma once

#include <QString>

#include <memory>

class JanusTestClient;
typedef struct _GstElement GstElement;

class WebrtcTestPublisher
{
public:
    // sources: what feeds the peer connection, linked to "pc." (empty: a tone and a small moving
    // picture). Elements named there can be looked up before publishing.
    explicit WebrtcTestPublisher(const QString &sources = QString());
    ~WebrtcTestPublisher();
    WebrtcTestPublisher(const WebrtcTestPublisher &) = delete;
    WebrtcTestPublisher &operator=(const WebrtcTestPublisher &) = delete;

    // Offers sound and video on the handle and applies Janus's answer. False with *error when
    // the negotiation failed; the connection then comes up on its own (watch Janus's "webrtcup").
    bool publish(JanusTestClient &janus, qint64 handle, QString *error);
    // True once the connection carries media (ICE and DTLS done).
    bool connected() const;
    // An element of the pipeline by name, owned by the pipeline; null if there is none.
    GstElement *element(const char *name) const;

private:
    struct Pipeline;
    std::unique_ptr<Pipeline> m;
};
