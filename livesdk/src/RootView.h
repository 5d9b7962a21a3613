// A video view: draws the newest frame of its bound source on a child surface of a native window.
#pragma once

#include "ilive.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QRasterWindow>

#include <memory>
#include <mutex>
#include <vector>

namespace ilive
{

class RootSurface;

// What the delivering thread and the GUI thread share.
struct RootViewState {
    std::mutex mutex;
    bool bound = false;
    QByteArray identifier;
    E_VideoSrc srcType = VIDEO_SRC_NONE;
    ViewParams params;
    QImage frame;
    QRgb background = 0xff000000;
    bool repaintQueued = false;
    // Read and written on the GUI thread only.
    QPointer<RootSurface> surface;
    QPointer<QWindow> foreignHost; // the host when it belongs to another process: ours to delete
};

// Covers the host window; input goes through to the host, which decides what a click means.
class RootSurface : public QRasterWindow
{
    Q_OBJECT
public:
    RootSurface(QWindow *host, std::shared_ptr<RootViewState> state);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::shared_ptr<RootViewState> m_state;
};

// Hands repaint requests from delivering threads to the GUI thread. Our own queue under a
// standard mutex, so race checkers see the hand-over (Qt's event queue locking is invisible to them).
class RepaintQueue : public QObject
{
    Q_OBJECT
public:
    // Created by the first root view's init() on the GUI thread; null before.
    static RepaintQueue *instance();
    static void createOnGuiThread();
    void post(std::weak_ptr<RootViewState> state);
    Q_INVOKABLE void flush();

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<RootViewState>> m_pending;
};

class RootView : public iLiveRootView
{
public:
    RootView();

    bool init(uintptr_t nativeWindow) override;
    void setBackgroundColor(uint32_t argb) override;
    bool addView(const String &identifier, E_VideoSrc srcType, const ViewParams &params, int options) override;
    void removeAllViews(bool clearSurface) override;
    bool doRender(const VideoFrame *frame) override;
    int getRenderKind() const override;
    void uninit() override;
    void destroy() override;

private:
    ~RootView() override;
    void scheduleRepaint();

    std::shared_ptr<RootViewState> m_state;
};

} // namespace ilive
