/*
 * Counts code points by stepping over the second half of each surrogate pair; a lone surrogate
 * counts as one.
 */
#include "features/content_rooms/domain/text_chat_message_bounds.h"

qsizetype codePointCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}
