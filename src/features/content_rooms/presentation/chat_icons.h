#pragma once

// The glyphs of the chat panel, drawn as strokes in the colour asked for.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

enum class ChatIcon {
    lock,
    image,
    video,
    link,
    plus,
    send,
    upload,
    close,
    flag,
    remove,
    download,
    history,
    eye,
    play,
    landscape,
    arrowOutward,
    arrowForward,
    hiddenPicture,
};

void paintChatIcon(QPainter &painter, ChatIcon icon, const QRectF &box, const QColor &color);
[[nodiscard]] QIcon chatIcon(ChatIcon icon, const QColor &color, int size = 24);
