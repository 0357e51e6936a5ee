#pragma once

// VantrelJourneyLoading: the card shown while an island, its scene or the archipelago map is
// prepared: an icon tile, the title, the message, a progress bar (indeterminate, or fixed at
// 62 % when animations are reduced) and the hint "完成后会自动继续，无需重复操作。". The card is
// one accessible live region named title + "。" + message.

#include "design/widgets/vantrel_icons.h"

#include <QWidget>

class QLabel;
class QScrollArea;
class VantPanel;
class VantrelProgressLine;

class VantrelJourneyLoading final : public QWidget {
    Q_OBJECT

public:
    struct Content {
        QString title;
        QString message;
        VantrelIcon icon = VantrelIcon::travel;
    };

    explicit VantrelJourneyLoading(Content content, QWidget *parent = nullptr);

    void apply(const Content &content);

    [[nodiscard]] VantPanel *card() const { return _card; }
    [[nodiscard]] QLabel *titleLabel() const { return _title; }
    [[nodiscard]] QLabel *messageLabel() const { return _message; }
    [[nodiscard]] QLabel *hintLabel() const { return _hint; }
    [[nodiscard]] VantrelProgressLine *progress() const { return _progress; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QScrollArea *_scroll;
    Content _content;
    VantPanel *_card;
    QWidget *_iconTile;
    QLabel *_title;
    QLabel *_message;
    QLabel *_hint;
    VantrelProgressLine *_progress;
};

// Fills a page with the journey loading card, the one content of pages whose island data is still
// on its way; the card is owned by the page.
VantrelJourneyLoading *fillWithJourneyLoading(QWidget *page, VantrelJourneyLoading::Content content);
