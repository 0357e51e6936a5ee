#pragma once

#include "design/widgets/vantrel_icons.h"

#include <QString>

#include <functional>
#include <optional>

class QHBoxLayout;
class QWidget;

// The head row of a build-mode card: an icon tile, a bold title with an optional muted line
// under it, and a close button. Object names come from `key` ("<key>-title", "<key>-subtitle",
// "<key>-close") unless given.
struct BuildCardHeader {
    VantrelIcon icon = VantrelIcon::close;
    QString title;
    std::optional<QString> subtitle;
    QString titleName;
    QString subtitleName;
    QString closeKey;
    QString closeLabel;
    std::function<void()> onClose;
};

// Lays the row out in a new layout whose widgets are children of `owner`; the caller adds it.
QHBoxLayout *buildCardHeaderRow(const BuildCardHeader &header, QWidget *owner);
