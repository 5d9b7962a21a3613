// Length limits of chat texts.
#pragma once

#include <QString>

// The longest text the student may send, in UTF-16 units; the relay accepts it with room to spare.
constexpr int MaxChatTextLength = 2000;

// A chat line as the list shows it: longer than any text a client sends, it is cut and ends in
// "…", so a peer cannot make one row huge.
QString ShownChatText(const QString &text);
