#pragma once

// The platform's file dialogs for content rooms, as window-modal dialogs awaited without a
// nested event loop: one file of an attachment kind to open, a path to save an image to.

#include "features/content_rooms/media/content_media_contract.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

[[nodiscard]] QCoro::Task<std::optional<QString>> chooseContentMediaFile(QWidget *context, ContentMediaKind kind);
[[nodiscard]] QCoro::Task<std::optional<QString>> chooseImageSavePath(QWidget *context, QString suggestedName);
