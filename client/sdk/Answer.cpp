/*
 * Keeps every ticket handed out by Register in one set under one mutex until it has run. Claim
 * lets only the first callback for a context take it, and only if the pointer is in the set. Run,
 * on the GUI thread, removes the ticket, runs the work only while its receiver pointer is still
 * set, and deletes the ticket. Refuse clears receiver pointers, so later answers are dropped just
 * like those for destroyed objects.
 */
#include "Answer.h"

#include "GuiThread.h"

#include <QSet>

#include <future>
#include <memory>
#include <mutex>

namespace Answer
{
namespace
{

using Work = std::function<void(QObject *receiver, Ticket *ticket)>;

std::mutex &Lock()
{
    static std::mutex lock;
    return lock;
}

// Every ticket from To() until its answer has run. Only pointers are compared here: a context
// that is no ticket is never read through.
QSet<Ticket *> &Outstanding()
{
    static QSet<Ticket *> tickets;
    return tickets;
}

Ticket *Claim(void *context)
{
    auto *ticket = static_cast<Ticket *>(context);
    std::lock_guard<std::mutex> locker(Lock());
    // A claimed ticket stays in the set until Run, so a second callback sees it as taken instead
    // of reading a freed pointer.
    if (!Outstanding().contains(ticket) || ticket->claimed)
        return nullptr;
    ticket->claimed = true;
    return ticket;
}

// GUI thread.
void Run(Ticket *ticket, const Work &work)
{
    {
        std::lock_guard<std::mutex> locker(Lock());
        Outstanding().remove(ticket);
    }
    // The ticket is freed only after the work, which may still read its payload.
    const std::unique_ptr<Ticket> owned(ticket);
    if (ticket->receiver)
        work(ticket->receiver.data(), ticket);
}

} // namespace

void *Register(Ticket *ticket, QObject *receiver)
{
    ticket->receiver = receiver;
    std::lock_guard<std::mutex> locker(Lock());
    Outstanding().insert(ticket);
    return ticket;
}

bool Hand(void *context, Work work)
{
    Ticket *ticket = Claim(context);
    if (!ticket)
        return false;
    if (GuiThread::IsCurrent())
        Run(ticket, work);
    else
        GuiThread::Post([ticket, work] { Run(ticket, work); });
    return true;
}

bool HandAndWait(void *context, Work work)
{
    // On the GUI thread the work runs at once; waiting there for posted work would block the only
    // thread that runs it.
    if (GuiThread::IsCurrent())
        return Hand(context, std::move(work));
    Ticket *ticket = Claim(context);
    if (!ticket)
        return false;
    // Work dropped unrun (the application is gone) breaks the promise, which also ends the wait.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    GuiThread::Post([ticket, work, done] {
        Run(ticket, work);
        done->set_value();
    });
    finished.wait();
    return true;
}

QObject *Receiver(void *context)
{
    auto *ticket = static_cast<Ticket *>(context);
    std::lock_guard<std::mutex> locker(Lock());
    return Outstanding().contains(ticket) ? ticket->receiver.data() : nullptr;
}

bool IsTicket(void *context)
{
    std::lock_guard<std::mutex> locker(Lock());
    return Outstanding().contains(static_cast<Ticket *>(context));
}

void Refuse(QObject *receiver)
{
    std::lock_guard<std::mutex> locker(Lock());
    for (Ticket *ticket : qAsConst(Outstanding()))
        if (ticket->receiver == receiver)
            ticket->receiver.clear();
}

} // namespace Answer
