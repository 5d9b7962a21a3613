/*
 * Speaks Janus's JSON-over-WebSocket API with blocking calls: send stamps each message with a
 * fresh transaction id, the session id and the API secret, then spins the Qt event loop until
 * onText has queued a reply carrying that transaction. onText sorts incoming frames into replies
 * (m_received), keep-alive acks (dropped) and messages without a transaction (unsolicited). open
 * must succeed before attach and request, since send adds session_id only once m_session is set.
 * fakePublisherOffer builds an SDP offer with an audio and a video section that share the same
 * transport lines.
 */
#include "JanusTestClient.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTest>
#include <QUrl>

bool JanusTestClient::open(const QString &url, int timeoutMs)
{
    // close first drops the socket's old signal connections, so reopening does not double the
    // connects below.
    close();
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) { onText(text); });
    QObject::connect(&m_socket, &QWebSocket::connected, [this] { m_connected = true; });
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
    m_socket.open(request);
    // m_connected is set by the connected signal; qWaitFor processes events so that signal can
    // fire.
    if (!QTest::qWaitFor([this] { return m_connected; }, timeoutMs))
        return false;
    // m_session is still 0 here, so send adds no session_id.
    const QJsonObject created = send({{"janus", "create"}}, timeoutMs, false);
    // A missing error object yields code 0, so success leaves m_refusal at 0.
    m_refusal = created.value("error").toObject().value("code").toInt();
    // A missing id gives 0, which makes open return false.
    m_session = qint64(created.value("data").toObject().value("id").toDouble());
    return m_session != 0;
}

void JanusTestClient::close()
{
    // disconnect() with no arguments removes every connection from the socket, including the two
    // lambdas made in open.
    m_socket.disconnect();
    m_socket.abort();
    m_connected = false;
    m_session = 0;
    m_refusal = 0;
    m_received.clear();
}

void JanusTestClient::keepAlive()
{
    if (!m_session)
        return;
    // Keep-alive transactions start with k so onText drops their acks; the shared counter keeps
    // their numbers apart from the t transactions.
    const QJsonObject message{{"janus", "keepalive"},
                              {"session_id", m_session},
                              {"transaction", QStringLiteral("k%1").arg(m_nextTransaction++)}};
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

qint64 JanusTestClient::attach()
{
    // attach is answered directly with success or error, so no ack needs skipping.
    const QJsonObject answer = send({{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}}, 5000, false);
    m_refusal = answer.value("error").toObject().value("code").toInt();
    return qint64(answer.value("data").toObject().value("id").toDouble());
}

QJsonObject JanusTestClient::request(qint64 handle, const QJsonObject &body, const QJsonObject &jsep, int timeoutMs)
{
    QJsonObject message{{"janus", "message"}, {"handle_id", handle}, {"body", body}};
    if (!jsep.isEmpty())
        message.insert("jsep", jsep);
    const QJsonObject answer = send(message, timeoutMs, true);
    // Overwritten on every call, so an answer without jsep clears the previous one.
    m_lastJsep = answer.value("jsep").toObject();
    // A Janus-level error carries no plugindata, so its reason is wrapped under a janus_error key.
    if (answer.value("janus").toString() == "error")
        return {{"janus_error", answer.value("error").toObject().value("reason").toString()}};
    return answer.value("plugindata").toObject().value("data").toObject();
}

QJsonObject JanusTestClient::call(QJsonObject message, qint64 session, int timeoutMs)
{
    // Inserted before send, which then leaves it alone, so another session's id can be used.
    message.insert("session_id", session);
    return send(message, timeoutMs, false);
}

QJsonObject JanusTestClient::send(QJsonObject message, int timeoutMs, bool waitPastAck)
{
    const QString transaction = QStringLiteral("t%1").arg(m_nextTransaction++);
    message.insert("transaction", transaction);
    // For example, after open got session 42, {janus: attach} goes out as {janus: attach,
    // transaction: t2, session_id: 42} when no keep-alive came between.
    if (m_session && !message.contains("session_id"))
        message.insert("session_id", m_session);
    if (!apiSecret.isEmpty())
        message.insert("apisecret", apiSecret);
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    QJsonObject found;
    const bool answered = QTest::qWaitFor(
        [&] {
            // Replies may arrive out of order; matching on the transaction takes this call's reply
            // and leaves the others queued.
            for (int i = 0; i < m_received.size(); ++i) {
                const QJsonObject &answer = m_received.at(i);
                if (answer.value("transaction").toString() != transaction)
                    continue;
                // For plugin requests Janus first sends an ack and later an event with the same
                // transaction; waitPastAck skips the ack to wait for the event.
                if (waitPastAck && answer.value("janus").toString() == "ack")
                    continue;
                found = m_received.takeAt(i);
                return true;
            }
            return false;
        },
        timeoutMs);
    // On timeout an empty object, which callers read as zero ids or empty data.
    return answered ? found : QJsonObject();
}

void JanusTestClient::onText(const QString &text)
{
    // Text that is no JSON object becomes an empty object without a transaction and ends up in
    // unsolicited.
    const QJsonObject answer = QJsonDocument::fromJson(text.toUtf8()).object();
    if (answer.value("transaction").toString().startsWith('k'))
        return; // a keep-alive's ack
    if (answer.contains("transaction"))
        m_received.append(answer);
    else
        unsolicited.append(answer);
}

QString fakePublisherOffer()
{
    // Fixed fingerprint and ICE credentials: Janus only checks that they are there.
    const QString transport = QStringLiteral(
        "c=IN IP4 0.0.0.0\r\n"
        "a=rtcp:9 IN IP4 0.0.0.0\r\n"
        "a=ice-ufrag:abcd\r\n"
        "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
        "a=ice-options:trickle\r\n"
        "a=fingerprint:sha-256 "
        "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99\r\n"
        "a=setup:actpass\r\n");
    // Two m-lines, audio with mid 0 and video with mid 1, bundled together; each repeats the same
    // transport block.
    return QStringLiteral("v=0\r\n"
                          "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
                          "s=-\r\n"
                          "t=0 0\r\n"
                          "a=group:BUNDLE 0 1\r\n"
                          "a=msid-semantic: WMS stream\r\n"
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n") +
           transport +
           QStringLiteral("a=mid:0\r\n"
                          "a=sendonly\r\n"
                          "a=msid:stream audio0\r\n"
                          "a=rtcp-mux\r\n"
                          "a=rtpmap:111 opus/48000/2\r\n"
                          "a=ssrc:1001 cname:fake\r\n"
                          "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n") +
           transport +
           QStringLiteral("a=mid:1\r\n"
                          "a=sendonly\r\n"
                          "a=msid:stream video0\r\n"
                          "a=rtcp-mux\r\n"
                          "a=rtpmap:96 VP8/90000\r\n"
                          "a=ssrc:2001 cname:fake\r\n");
}
