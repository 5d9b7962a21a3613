// An answer that arrives later (an SDK callback, a server reply) goes to the object that asked for
// it, on the GUI thread, and is dropped when that object is gone by then.
//
// The asker, on the GUI thread, passes Answer::To(this) (optionally with a payload the answer needs)
// as the opaque context of one call. Whichever static callback of that call runs, on whatever
// thread, hands the context to Answer::Deliver (or Discard) exactly once; that frees it. A second
// hand-over of the same context, or a pointer that never was one, is ignored.
//
// Receivers live on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

namespace Answer
{

struct Ticket {
    virtual ~Ticket() = default;
    QPointer<QObject> receiver; // read and cleared on the GUI thread only
    bool claimed = false;       // a callback has taken it; guarded by the registry's lock
};

template <class Payload> struct TicketWith : Ticket {
    explicit TicketWith(Payload p) : payload(std::move(p)) {}
    Payload payload;
};

// GUI thread: registers a ticket for one call and returns it as the call's context.
void *Register(Ticket *ticket, QObject *receiver);

inline void *To(QObject *receiver)
{
    return Register(new Ticket, receiver);
}

template <class Payload> void *To(QObject *receiver, Payload payload)
{
    return Register(new TicketWith<Payload>(std::move(payload)), receiver);
}

// Any thread. Runs work on the GUI thread with the ticket, if its receiver is still there: at
// once when called there, otherwise queued. False when context is no outstanding ticket.
bool Hand(void *context, std::function<void(QObject *receiver, Ticket *ticket)> work);
// The same, but waits until the work has run or was dropped (an outcome the SDK must not outrun).
bool HandAndWait(void *context, std::function<void(QObject *receiver, Ticket *ticket)> work);

template <class Receiver, class Work> bool Deliver(void *context, Work work)
{
    return Hand(context, [work](QObject *receiver, Ticket *) { work(static_cast<Receiver *>(receiver)); });
}

// For a ticket made with To(receiver, payload) of this payload type.
template <class Receiver, class Payload, class Work> bool DeliverWith(void *context, Work work)
{
    return Hand(context, [work](QObject *receiver, Ticket *ticket) {
        work(static_cast<Receiver *>(receiver), static_cast<TicketWith<Payload> *>(ticket)->payload);
    });
}

template <class Receiver, class Work> bool DeliverAndWait(void *context, Work work)
{
    return HandAndWait(context, [work](QObject *receiver, Ticket *) { work(static_cast<Receiver *>(receiver)); });
}

// The call ended with nothing for its receiver.
inline bool Discard(void *context)
{
    return Hand(context, [](QObject *, Ticket *) {});
}

// GUI thread. The receiver of an outstanding ticket; null for anything else.
QObject *Receiver(void *context);
bool IsTicket(void *context);

// GUI thread. The receiver takes no more answers, as if it were gone (a window that closed but
// still stands until its boxes return).
void Refuse(QObject *receiver);

} // namespace Answer
