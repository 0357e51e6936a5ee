#pragma once

// IslandHudNoticeLane: the lane of notices under the island HUD's top lane, in this order: the
// connection notice (with "重新连接" when reconnecting can help), other notices of the home, the
// own-island offer, and the reminder that voice priority is on (with "关闭"). Each lies on the
// notice glass; the lane scrolls when it is taller than the room the HUD gives it. It reports
// every change of its content (naturalHeightChanged), so that the HUD measures it again and the
// scene's overlays stay below it.
//
//   auto *lane = new IslandHudNoticeLane(hud);
//   lane->setConnectionNotice(IslandConnectionNotice::of(code, failure, retry));
//   const int height = lane->naturalHeight(width);

#include "features/island_home/domain/island_connection_notice.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;
class VantrelScrollArea;

class IslandHudNoticeLane final : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 8;
    static constexpr int voicePriorityMaxWidth = 520;

    explicit IslandHudNoticeLane(QWidget *parent = nullptr);

    void setConnectionNotice(std::optional<IslandConnectionNotice> notice);
    // A notice of the home under `key` (the same key replaces it; an empty heading removes it).
    void setNotice(const QString &key, const QString &heading, const QString &detail);
    // The live scene's publication notice as one button, the notice followed by " · 重试", that
    // retries; none removes it.
    void setPublicationNotice(std::optional<QString> notice, std::function<void()> retry);
    // The own-island offer (owned by the lane from here on); it shows and hides itself.
    void setOwnIslandPrompt(QWidget *card);
    // The voice-priority reminder; an empty close removes it.
    void setVoicePriorityNotice(std::function<void()> close);
    // Centred in compact, at the left on desktop; the width of the text scale decides the
    // connection notice's button place.
    void setCompact(bool compact, double textScale);

    // Whether any notice is shown now.
    [[nodiscard]] bool hasNotices() const;
    // The lane's height at `width` with all of its notices, unscrolled.
    [[nodiscard]] int naturalHeight(int width) const;
    // The glass of every shown notice, in this widget's coordinates (for their shadows).
    [[nodiscard]] QList<QRect> noticeRects() const;

signals:
    void naturalHeightChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void insert(const QString &key, QWidget *notice);
    void remove(const QString &key);
    void rebuildConnectionNotice();
    [[nodiscard]] QList<QWidget *> shown() const;

    VantrelScrollArea *_scroll = nullptr;
    QWidget *_column = nullptr;
    QVBoxLayout *_layout = nullptr;
    QHash<QString, QPointer<QWidget>> _notices;
    QStringList _order;
    std::optional<IslandConnectionNotice> _connection;
    std::function<void()> _closeVoicePriority;
    std::function<void()> _retryPublication;
    std::optional<QString> _publicationNotice;
    bool _compact = false;
    double _textScale = 1;
};
