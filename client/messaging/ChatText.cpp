#include "ChatText.h"

QString ShownChatText(const QString &text)
{
    if (text.size() <= MaxChatTextLength)
        return text;
    int cut = MaxChatTextLength;
    // Never keep half of a surrogate pair.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}
