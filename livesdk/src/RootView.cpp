/*
 * Shows video frames from any delivering thread on a raster window laid over a native host window.
 * RootView records the binding (identifier and source type) and the newest converted frame in a
 * shared RootViewState under its mutex, and doRender() keeps a frame only when it matches that
 * binding. Repaints go through the process-wide RepaintQueue, which passes weak references to the
 * GUI thread and uses the repaintQueued flag to merge them, so a burst of frames leads to one
 * pending update per view. RootSurface copies the state under the lock to paint, and passes mouse
 * input it receives on to the host.
 */
#include "RootView.h"

#include "VideoConvert.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <atomic>

namespace ilive
{
namespace
{

// Source type 3 (media file) shows where the screen would.
E_VideoSrc normalised(E_VideoSrc src)
{
    // Both the bound type (in addView) and each frame's type (in doRender) go through this, so
    // media-file frames match a screen binding and screen frames match a media-file binding.
    return src == VIDEO_SRC_MEDIA ? VIDEO_SRC_SCREEN : src;
}

QRect targetRect(const QImage &frame, const QRect &area, int scaleMode)
{
    // scaleMode 0 stretches the frame to the area; any other mode fits and centres it. Example: a
    // 640x480 frame in a 1000x500 area scales to 666x500 and is placed at x offset (1000-666)/2 =
    // 167.
    if (scaleMode == 0 || frame.isNull())
        return area;
    const QSize size = frame.size().scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

// A window of this process (a native widget's window among them) by its native id, without
// creating native windows for the others.
QWindow *ownWindow(WId id)
{
    // Only windows that already have a platform handle are compared, because winId() on a window
    // without one would create it.
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow *window : windows) {
        if (window->handle() && window->winId() == id)
            return window;
    }
    return nullptr;
}

bool isMouseEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

} // namespace

RootSurface::RootSurface(QWindow *host, std::shared_ptr<RootViewState> state)
    : QRasterWindow(host), m_state(std::move(state))
{
    // Where the window system honours it, presses reach the host without passing through us.
    setFlag(Qt::WindowTransparentForInput);
    setGeometry(QRect(QPoint(0, 0), host->size()));
    host->installEventFilter(this);
}

bool RootSurface::eventFilter(QObject *watched, QEvent *event)
{
    // Keeps the surface the same size as the host. Returning false lets the host handle its own
    // resize as usual.
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(QRect(QPoint(0, 0), static_cast<QResizeEvent *>(event)->size()));
    return false;
}

// Elsewhere they arrive here: hand them on. The surface covers the host from its corner, so
// positions stay the same.
bool RootSurface::event(QEvent *event)
{
    QWindow *host = parent();
    if (!host || !isMouseEvent(event->type()))
        return QRasterWindow::event(event);
    if (event->type() == QEvent::Wheel) {
        QWheelEvent copy(*static_cast<QWheelEvent *>(event));
        // sendEvent delivers to the host synchronously; returning true below marks the event as
        // handled here.
        QGuiApplication::sendEvent(host, &copy);
    } else {
        QMouseEvent copy(*static_cast<QMouseEvent *>(event));
        QGuiApplication::sendEvent(host, &copy);
    }
    return true;
}

void RootSurface::paintEvent(QPaintEvent *)
{
    QImage frame;
    QRgb background;
    ViewParams params;
    {
        // Copy under the lock and paint outside it, so a delivering thread never waits on
        // painting; the QImage copy shares its pixels implicitly.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        frame = m_state->frame;
        background = m_state->background;
        params = m_state->params;
    }
    QPainter painter(this);
    const QRect rect(QPoint(0, 0), size());
    painter.fillRect(rect, QColor::fromRgba(background));
    if (frame.isNull() || !params.visible)
        return;
    // ViewParams gives edges, not a size. An empty or inverted area falls back to the whole
    // surface.
    QRect area(params.area.left, params.area.top, params.area.right - params.area.left,
               params.area.bottom - params.area.top);
    if (area.isEmpty())
        area = rect;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(targetRect(frame, area, params.scaleMode), frame);
}

RootView::RootView() : m_state(std::make_shared<RootViewState>()) {}

RootView::~RootView() = default;

bool RootView::init(uintptr_t nativeWindow)
{
    // A second init() succeeds only for the same native window; a view is never moved to another
    // host.
    if (m_state->surface)
        return m_state->surface->parent()->winId() == WId(nativeWindow);
    QWindow *host = ownWindow(WId(nativeWindow));
    if (!host) {
        // The window belongs to another process: wrap it and record the wrapper, so uninit()
        // deletes it. Windows of this process are never deleted by the view.
        host = QWindow::fromWinId(WId(nativeWindow));
        if (!host)
            return false;
        m_state->foreignHost = host;
    }
    // init() runs on the GUI thread, so the queue object is created there and its queued flush()
    // calls run there.
    RepaintQueue::createOnGuiThread();
    auto *surface = new RootSurface(host, m_state);
    m_state->surface = surface;
    surface->show();
    surface->raise();
    return true;
}

void RootView::setBackgroundColor(uint32_t argb)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->background = argb;
    }
    scheduleRepaint();
}

bool RootView::addView(const String &identifier, E_VideoSrc srcType, const ViewParams &params, int)
{
    // The newest binding wins: a view shows one source at a time.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->bound = true;
    m_state->identifier = QByteArray(identifier.c_str(), int(identifier.size()));
    m_state->srcType = normalised(srcType);
    m_state->params = params;
    return true;
}

void RootView::removeAllViews(bool clearSurface)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->bound = false;
        m_state->identifier.clear();
        if (clearSurface)
            m_state->frame = QImage();
    }
    scheduleRepaint();
}

bool RootView::doRender(const VideoFrame *frame)
{
    if (!frame)
        return false;
    const QByteArray identifier(frame->identifier.c_str(), int(frame->identifier.size()));
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // A cheap match check before the costly conversion, which then runs without holding the
        // lock.
        if (!m_state->bound || m_state->identifier != identifier || m_state->srcType != normalised(frame->srcType))
            return false;
    }
    QImage image = frameToImage(*frame);
    if (image.isNull())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // Unbound while converting: the frame belongs to a source no longer shown.
        if (!m_state->bound || m_state->identifier != identifier)
            return false;
        // swap hands the converted pixels over without copying; the previous frame is freed when
        // image goes out of scope, after the lock is released.
        m_state->frame.swap(image);
    }
    scheduleRepaint();
    return true;
}

int RootView::getRenderKind() const
{
    return 1;
}

void RootView::scheduleRepaint()
{
    RepaintQueue *queue = RepaintQueue::instance();
    if (!queue)
        return;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // A repaint is already queued and not yet flushed; that flush paints whatever frame is
        // newest by then.
        if (m_state->repaintQueued)
            return;
        m_state->repaintQueued = true;
    }
    // Only a weak reference travels: the view may be destroyed before the GUI thread gets to it.
    queue->post(m_state);
}

namespace
{
// Atomic because delivering threads read it through instance() while the GUI thread may be
// creating it.
std::atomic<RepaintQueue *> g_repaintQueue{nullptr};
}

RepaintQueue *RepaintQueue::instance()
{
    return g_repaintQueue.load();
}

void RepaintQueue::createOnGuiThread()
{
    // Lives as long as the process: views of any later window use it too.
    if (!g_repaintQueue.load())
        g_repaintQueue.store(new RepaintQueue);
}

void RepaintQueue::post(std::weak_ptr<RootViewState> state)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only a post into an empty list queues a flush() call; later posts join the list that
        // call will take.
        wake = m_pending.empty();
        m_pending.push_back(std::move(state));
    }
    if (wake)
        QMetaObject::invokeMethod(this, "flush", Qt::QueuedConnection);
}

void RepaintQueue::flush()
{
    std::vector<std::weak_ptr<RootViewState>> pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the whole list lets posts made during the updates below start a new batch with
        // its own flush().
        pending.swap(m_pending);
    }
    for (const std::weak_ptr<RootViewState> &weak : pending) {
        const std::shared_ptr<RootViewState> state = weak.lock();
        if (!state)
            continue;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Cleared before update(), so a frame that arrives from now on queues a fresh repaint
            // instead of being dropped.
            state->repaintQueued = false;
        }
        if (state->surface)
            state->surface->update();
    }
}

void RootView::uninit()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->bound = false;
        m_state->frame = QImage();
    }
    // QPointer reads null once its object is gone, so these deletes do nothing when the surface or
    // foreign host no longer exists.
    delete m_state->surface.data();
    delete m_state->foreignHost.data();
}

void RootView::destroy()
{
    uninit();
    // The destructor is private, so destroy() is the only way to free a view.
    delete this;
}

iLiveRootView *iLiveCreateRootView()
{
    return new RootView;
}

} // namespace ilive
