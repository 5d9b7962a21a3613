// A native child window in which the live SDK's root view draws one user's video.
#pragma once

#include <QWidget>

#include <atomic>

#include "ilive.h"

class VideoRender : public QWidget
{
    Q_OBJECT
public:
    explicit VideoRender(QWidget *parent = nullptr);
    ~VideoRender() override;

    void bindView(const ilive::String &identifier, ilive::E_VideoSrc srcType);
    void unbindView();
    // Any thread: the root view is thread-safe for drawing.
    void render(const ilive::VideoFrame *frame);

    ilive::String identifier() const { return m_identifier; }

signals:
    void clicked(VideoRender *sender);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Set on the GUI thread at the first show, read by render() on the frame thread.
    std::atomic<ilive::iLiveRootView *> m_rootView{nullptr};
    ilive::String m_identifier;
    uint32_t m_backgroundColor = 0xFF000000;
};
