/*
 * Puts one SDK root view inside a widget: the view is created on the first show from the widget's
 * native window id and is destroyed with the widget. bindView and unbindView act only once the
 * view exists, and render draws a frame through the atomic pointer from any thread.
 */
#include "VideoRender.h"

#include <QPainter>
#include <QStyleOption>

VideoRender::VideoRender(QWidget *parent) : QWidget(parent) {}

VideoRender::~VideoRender()
{
    // Only a widget that was ever shown has a root view to uninitialise and destroy.
    if (ilive::iLiveRootView *view = m_rootView) {
        view->uninit();
        view->destroy();
    }
}

void VideoRender::bindView(const ilive::String &identifier, ilive::E_VideoSrc srcType)
{
    if (!m_rootView)
        return;
    m_identifier = identifier;
    ilive::ViewParams params;
    params.scaleMode = 2;
    params.visible = true;
    params.area = ilive::Rect();
    params.layer = 5;
    m_rootView.load()->addView(m_identifier, srcType, params, 0);
}

void VideoRender::unbindView()
{
    if (!m_rootView)
        return;
    m_rootView.load()->removeAllViews(true);
    m_identifier = ilive::String();
}

void VideoRender::render(const ilive::VideoFrame *frame)
{
    if (ilive::iLiveRootView *view = m_rootView)
        view->doRender(frame);
}

void VideoRender::mousePressEvent(QMouseEvent *)
{
    emit clicked(this);
}

void VideoRender::mouseDoubleClickEvent(QMouseEvent *)
{
    // The first press of a double click already chose the view.
}

void VideoRender::paintEvent(QPaintEvent *event)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}

void VideoRender::showEvent(QShowEvent *event)
{
    if (!m_rootView) {
        ilive::iLiveRootView *view = ilive::iLiveCreateRootView();
        // The pointer is stored only after init, so render on the frame thread never sees a view
        // that is not yet initialised.
        view->init(static_cast<uintptr_t>(winId()));
        m_rootView = view;
    }
    m_rootView.load()->setBackgroundColor(m_backgroundColor);
    QWidget::showEvent(event);
}
