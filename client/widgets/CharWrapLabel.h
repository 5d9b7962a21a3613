// A label that wraps its text at any character, not only between words: suits Chinese text and
// long unbroken strings in chat lines. Always plain, left-aligned, grey.
#pragma once

#include <QLabel>
#include <QTextOption>

class CharWrapLabel : public QLabel {
    Q_OBJECT
public:
    explicit CharWrapLabel(QWidget *parent = nullptr);

    // The text option the label paints with; owners use it to compute the height the text needs.
    static QTextOption WrapOption();

protected:
    void paintEvent(QPaintEvent *event) override;
};
