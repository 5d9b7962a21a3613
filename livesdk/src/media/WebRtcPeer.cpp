#include "WebRtcPeer.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QPointer>

#include <functional>
#include <mutex>
#include <vector>

namespace ilive
{

// What GStreamer threads hold instead of the peer: the peer may be gone by the time they run.
struct PeerMailbox {
    std::recursive_mutex mutex; // describeLocal may trigger a candidate under it
    WebRtcPeer *peer = nullptr;
    // Work for the peer's thread waits here, under our own lock, so race checkers see the
    // hand-over; Qt's event only says that there is some.
    std::vector<std::function<void(WebRtcPeer *)>> pending;

    template <typename Fn> void post(Fn fn)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!peer)
            return;
        const bool wake = pending.empty();
        pending.emplace_back(std::move(fn));
        if (wake)
            QMetaObject::invokeMethod(peer, "drainMailbox", Qt::QueuedConnection);
    }
};

namespace
{

// What we hand to GStreamer it passes to its own threads under locks that race checkers do not
// see. Handing over, reading and freeing through this lock shows them the order that is there.
std::mutex g_handOver;

template <typename T> T *handOver(T *made)
{
    std::lock_guard<std::mutex> lock(g_handOver);
    return made;
}

template <typename T> T copyOf(gpointer data)
{
    std::lock_guard<std::mutex> lock(g_handOver);
    return *static_cast<T *>(data);
}

template <typename T> T *takeOver(gpointer data)
{
    std::lock_guard<std::mutex> lock(g_handOver);
    return static_cast<T *>(data);
}

struct PromiseContext {
    std::shared_ptr<PeerMailbox> mailbox;
    GstElement *webrtc;
    const char *type;
};

void freePromiseContext(gpointer data)
{
    delete takeOver<PromiseContext>(data);
}

QString errorText(GstMessage *msg)
{
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(msg, &error, &debug);
    const QString text = QString::fromUtf8(error ? error->message : "unknown error");
    g_clear_error(&error);
    g_free(debug);
    return text;
}

GstBusSyncReply onBusMessage(GstBus *, GstMessage *msg, gpointer data)
{
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        const QString text = errorText(msg);
        copyOf<std::shared_ptr<PeerMailbox>>(data)->post([text](WebRtcPeer *p) { emit p->failed(text); });
    }
    // A dropped message is ours to free; each one holds its source, so a message kept would keep
    // the whole pipeline with its sockets and threads after the peer is gone.
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

void freeMailboxRef(gpointer data)
{
    delete takeOver<std::shared_ptr<PeerMailbox>>(data);
}

void freeMailboxClosure(gpointer data, GClosure *)
{
    freeMailboxRef(data);
}

void connectSignal(GstElement *element, const char *name, GCallback handler, const std::shared_ptr<PeerMailbox> &box)
{
    g_signal_connect_data(element, name, handler, handOver(new std::shared_ptr<PeerMailbox>(box)), freeMailboxClosure,
                          GConnectFlags(0));
}

// The handler's reference keeps the mailbox while the handler is connected.
PeerMailbox &mailboxOf(gpointer data)
{
    return *copyOf<std::shared_ptr<PeerMailbox>>(data);
}

} // namespace

void initGStreamer()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

WebRtcPeer::WebRtcPeer(const QString &description, QObject *parent)
    : QObject(parent), m_mailbox(std::make_shared<PeerMailbox>())
{
    initGStreamer();
    m_mailbox->peer = this;
    const QByteArray text = "webrtcbin name=webrtc bundle-policy=max-bundle latency=100 " + description.toUtf8();
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(text.constData(), &error);
    if (error || !pipeline) {
        qWarning("livesdk: media pipeline not built: %s", error ? error->message : "?");
        g_clear_error(&error);
        if (pipeline)
            gst_object_unref(pipeline);
        return;
    }
    if (!GST_IS_PIPELINE(pipeline)) { // a lone webrtcbin comes back bare
        m_pipeline = gst_pipeline_new(nullptr);
        gst_bin_add(GST_BIN(m_pipeline), pipeline);
    } else {
        m_pipeline = pipeline;
    }
    m_webrtc = gst_bin_get_by_name(GST_BIN(m_pipeline), "webrtc");
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, onBusMessage, handOver(new std::shared_ptr<PeerMailbox>(m_mailbox)), freeMailboxRef);
    gst_object_unref(bus);
    connectSignal(m_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), m_mailbox);
    connectSignal(m_webrtc, "notify::ice-gathering-state", G_CALLBACK(onGatheringState), m_mailbox);
    connectSignal(m_webrtc, "pad-added", G_CALLBACK(onPadAdded), m_mailbox);
}

WebRtcPeer::~WebRtcPeer()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mailbox->mutex);
        m_mailbox->peer = nullptr;
        m_mailbox->pending.clear();
    }
    if (!m_pipeline)
        return;
    // Stops capture and joins the streaming threads before anything is freed.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_webrtc);
    gst_object_unref(m_pipeline);
}

GstElement *WebRtcPeer::element(const char *name) const
{
    if (!m_pipeline)
        return nullptr;
    GstElement *e = gst_bin_get_by_name(GST_BIN(m_pipeline), name);
    if (e)
        gst_object_unref(e); // the pipeline keeps it alive
    return e;
}

void WebRtcPeer::createOffer()
{
    if (!m_pipeline)
        return emit failed(QStringLiteral("no media pipeline"));
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return emit failed(QStringLiteral("the media devices did not start"));
    g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, describeWhenReady("offer"));
}

// A promise that hands the created offer or answer to describeLocal while the peer exists.
GstPromise *WebRtcPeer::describeWhenReady(const char *type)
{
    auto *context = handOver(new PromiseContext{m_mailbox, m_webrtc, type});
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *promise, gpointer data) {
            const PromiseContext c = copyOf<PromiseContext>(data);
            std::lock_guard<std::recursive_mutex> lock(c.mailbox->mutex);
            if (c.mailbox->peer)
                c.mailbox->peer->describeLocal(c.type, promise);
            gst_promise_unref(promise);
        },
        context, freePromiseContext);
    return promise;
}

// On a GStreamer thread, under the mailbox lock: takes the offer or answer, applies it
// locally and sends its text to the peer's thread.
void WebRtcPeer::describeLocal(const char *type, GstPromise *promise)
{
    const GstStructure *reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription *desc = nullptr;
    if (reply)
        gst_structure_get(reply, type, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    if (!desc) {
        const QString what = QStringLiteral("could not create the %1").arg(QLatin1String(type));
        m_mailbox->post([what](WebRtcPeer *p) { emit p->failed(what); });
        return;
    }
    g_signal_emit_by_name(m_webrtc, "set-local-description", desc, nullptr);
    gchar *sdp = gst_sdp_message_as_text(desc->sdp);
    const QString text = QString::fromUtf8(sdp);
    g_free(sdp);
    gst_webrtc_session_description_free(desc);
    const QString kind = QString::fromLatin1(type);
    m_mailbox->post([kind, text](WebRtcPeer *p) { emit p->localDescription(kind, text); });
}

void WebRtcPeer::drainMailbox()
{
    std::vector<std::function<void(WebRtcPeer *)>> work;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mailbox->mutex);
        work.swap(m_mailbox->pending);
    }
    for (auto &fn : work)
        fn(this);
}

void WebRtcPeer::setRemoteDescription(const QString &type, const QString &sdp)
{
    if (!m_pipeline)
        return emit failed(QStringLiteral("no media pipeline"));
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    const bool isOffer = type == QLatin1String("offer");
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()), guint(text.size()), message) !=
            GST_SDP_OK ||
        gst_sdp_message_medias_len(message) == 0 || (!isOffer && type != QLatin1String("answer"))) {
        gst_sdp_message_free(message);
        return emit failed(QStringLiteral("malformed session description from the media server"));
    }
    GstWebRTCSessionDescription *desc =
        gst_webrtc_session_description_new(isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    if (isOffer && gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_webrtc_session_description_free(desc);
        return emit failed(QStringLiteral("the media pipeline did not start"));
    }
    GstPromise *applied = gst_promise_new();
    g_signal_emit_by_name(m_webrtc, "set-remote-description", desc, applied);
    gst_promise_wait(applied);
    const GstStructure *reply = gst_promise_get_reply(applied);
    GError *error = nullptr;
    if (reply && gst_structure_has_field(reply, "error"))
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    const bool refused = error != nullptr;
    if (error)
        qWarning("livesdk: session description refused: %s", error->message);
    g_clear_error(&error);
    gst_promise_unref(applied);
    gst_webrtc_session_description_free(desc);
    if (refused)
        return emit failed(QStringLiteral("the media server's session description was refused"));
    if (!isOffer)
        return;
    g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, describeWhenReady("answer"));
}

void WebRtcPeer::onIceCandidate(GstElement *, unsigned mline, char *candidate, gpointer data)
{
    const QString text = QString::fromUtf8(candidate);
    mailboxOf(data).post([mline, text](WebRtcPeer *p) { emit p->candidate(int(mline), text); });
}

void WebRtcPeer::onGatheringState(GstElement *webrtc, void *, gpointer data)
{
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        mailboxOf(data).post([](WebRtcPeer *p) { emit p->gatheringDone(); });
}

void WebRtcPeer::onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    PeerMailbox &box = mailboxOf(data);
    std::lock_guard<std::recursive_mutex> lock(box.mutex);
    if (box.peer && GST_PAD_DIRECTION(pad) == GST_PAD_SRC)
        emit box.peer->incomingPad(pad);
}

} // namespace ilive
