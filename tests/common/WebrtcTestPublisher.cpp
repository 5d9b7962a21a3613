/*
 * Builds a GStreamer pipeline around a webrtcbin named pc and negotiates it with Janus through a
 * JanusTestClient. The constructor only parses the pipeline. publish() starts it, creates and
 * applies a local offer, waits until ICE gathering completes so the SDP carries every candidate,
 * sends that SDP in a publish request and applies the answer that comes back. The Pipeline struct
 * holds the pipeline, a reference to pc and any parse error, which the other methods read.
 */
#include "WebrtcTestPublisher.h"

#include "JanusTestClient.h"

#include <QJsonObject>
#include <QTest>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace
{

// Each branch ends in "pc.", linking into the webrtcbin named in the constructor; the payload
// types 111 and 96 are set both on the payloader and in its caps.
const char *const kDefaultSources =
    "audiotestsrc is-live=true wave=sine freq=660 ! audioconvert ! audioresample ! opusenc ! rtpopuspay pt=111 ! "
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! pc. "
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=160,height=120,framerate=15/1 ! "
    "vp8enc deadline=1 ! rtpvp8pay pt=96 ! application/x-rtp,media=video,encoding-name=VP8,payload=96 ! pc.";

// Runs a webrtcbin action that answers through a promise and waits for it.
const GstStructure *waitPromise(GstPromise *promise)
{
    // Any result other than a reply gives null; the reply is owned by the promise, so it is valid
    // only until the promise is unreffed.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return nullptr;
    return gst_promise_get_reply(promise);
}

} // namespace

struct WebrtcTestPublisher::Pipeline {
    GstElement *pipeline = nullptr;
    GstElement *pc = nullptr;
    QString error;
};

WebrtcTestPublisher::WebrtcTestPublisher(const QString &sources) : m(new Pipeline)
{
    // GStreamer must be initialised before gst_parse_launch.
    gst_init(nullptr, nullptr);
    // The webrtcbin comes first and is named pc, so the sources' trailing "pc." links into it;
    // max-bundle puts audio and video on one transport.
    const QByteArray text = "webrtcbin name=pc bundle-policy=max-bundle " +
                            (sources.isEmpty() ? QByteArray(kDefaultSources) : sources.toUtf8());
    GError *parseError = nullptr;
    // gst_parse_launch can return a pipeline together with an error; the message is kept, and pc
    // is looked up whenever a pipeline exists.
    m->pipeline = gst_parse_launch(text.constData(), &parseError);
    if (parseError)
        m->error = QString::fromUtf8(parseError->message);
    g_clear_error(&parseError);
    if (m->pipeline)
        m->pc = gst_bin_get_by_name(GST_BIN(m->pipeline), "pc");
}

WebrtcTestPublisher::~WebrtcTestPublisher()
{
    if (m->pipeline) {
        // The pipeline is brought to the NULL state before its last reference goes; pc's extra
        // reference from gst_bin_get_by_name is dropped as well.
        gst_element_set_state(m->pipeline, GST_STATE_NULL);
        if (m->pc)
            gst_object_unref(m->pc);
        gst_object_unref(m->pipeline);
    }
}

bool WebrtcTestPublisher::publish(JanusTestClient &janus, qint64 handle, QString *error)
{
    // No pc means parsing failed; the parse error is reported if there is one, else just
    // "pipeline".
    if (!m->pc) {
        *error = m->error.isEmpty() ? QStringLiteral("pipeline") : m->error;
        return false;
    }
    gst_element_set_state(m->pipeline, GST_STATE_PLAYING);

    GstPromise *promise = gst_promise_new();
    // create-offer answers through the promise, and waitPromise blocks until it does.
    g_signal_emit_by_name(m->pc, "create-offer", nullptr, promise);
    GstWebRTCSessionDescription *offer = nullptr;
    if (const GstStructure *reply = waitPromise(promise))
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    if (!offer) {
        *error = QStringLiteral("no offer");
        return false;
    }
    // No promise is passed, so applying the offer is not awaited here.
    g_signal_emit_by_name(m->pc, "set-local-description", offer, nullptr);
    gst_webrtc_session_description_free(offer);

    // Send the offer with every candidate in it: no trickling needed.
    const bool gathered = QTest::qWaitFor(
        [this] {
            // Polled by qWaitFor, which also runs Qt's event loop, for up to 10 seconds.
            GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
            g_object_get(m->pc, "ice-gathering-state", &state, nullptr);
            return state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
        },
        10000);
    GstWebRTCSessionDescription *local = nullptr;
    // local-description is returned as a copy, which is freed below.
    g_object_get(m->pc, "local-description", &local, nullptr);
    if (!gathered || !local) {
        *error = QStringLiteral("no local description");
        return false;
    }
    // The text is allocated by GStreamer and freed with g_free once copied into a QString.
    gchar *text = gst_sdp_message_as_text(local->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(local);

    // Janus's SDP comes back as the JSEP of the reply, read through lastJsep(); an error_code in
    // the body or an empty SDP counts as refusal.
    const QJsonObject answer = janus.request(handle, {{"request", "publish"}, {"audio", true}, {"video", true}},
                                             {{"type", "offer"}, {"sdp", sdp}});
    const QString answerSdp = janus.lastJsep().value("sdp").toString();
    if (answer.contains("error_code") || answerSdp.isEmpty()) {
        *error = QStringLiteral("publish refused: %1").arg(answer.value("error").toString());
        return false;
    }
    GstSDPMessage *message = nullptr;
    // The message is taken over by the session description and freed with it.
    gst_sdp_message_new_from_text(answerSdp.toUtf8().constData(), &message);
    GstWebRTCSessionDescription *remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    promise = gst_promise_new();
    g_signal_emit_by_name(m->pc, "set-remote-description", remote, promise);
    // Waits until the answer is applied; its result is not checked, so true means the answer was
    // handed to pc.
    gst_promise_wait(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(remote);
    return true;
}

bool WebrtcTestPublisher::connected() const
{
    // Without pc the state stays NEW and the result is false.
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    if (m->pc)
        g_object_get(m->pc, "connection-state", &state, nullptr);
    return state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
}

GstElement *WebrtcTestPublisher::element(const char *name) const
{
    // gst_bin_get_by_name adds a reference, which is dropped at once, so the caller gets a pointer
    // the pipeline keeps alive.
    GstElement *e = m->pipeline && GST_IS_BIN(m->pipeline) ? gst_bin_get_by_name(GST_BIN(m->pipeline), name) : nullptr;
    if (e)
        gst_object_unref(e); // the pipeline keeps it
    return e;
}
