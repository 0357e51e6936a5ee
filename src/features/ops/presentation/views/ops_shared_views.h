#pragma once

// The views every console panel shares: the status banner, the centred message, the load-more
// button, the scrolling panel, the summary card, one list item, and the status icon and colour.
//
//   auto *panel = new OpsScrollPanel(this);                 // kept; its column is replaced
//   panel->setColumn(column);                               // the scroll position stays
//   column->addWidget(opsStatusBanner(failure->message(), true, column));

#include "core/network/api_failure.h"
#include "features/ops/admin_ui/ops_navigation.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;
class QVariantAnimation;
struct VantrelTheme;

// The icon and colour of a status, compared lower-cased: ok and info a check circle in the
// primary colour, degraded and warning an orange warning, blocked, error and critical the error
// colour, anything else an info mark in the secondary colour.
[[nodiscard]] OpsIconName opsStatusIcon(const QString &status);
[[nodiscard]] QColor opsStatusColor(const QString &status, const VantrelTheme &theme);

// The message as one plain text block, in the error colour when `isError`, else the primary one.
[[nodiscard]] QWidget *opsStatusBanner(const QString &message, bool isError, QWidget *parent);
// Centred, at most 520 wide: a panel with the title in the large title style above the message.
[[nodiscard]] QWidget *opsCenteredMessage(const QString &title, const QString &message, QWidget *parent);
// An empty zero-size view without more; otherwise "继续加载", or the disabled "加载中" with a spinner.
[[nodiscard]] QWidget *opsLoadMoreButton(bool hasMore, bool isLoading, std::function<void()> onPress,
                                         QWidget *parent);
// A card 240 wide: the icon and the label, then the value in a large bold figure ("暂无数据"
// without one); highlighted, icon and figure take the error colour.
[[nodiscard]] QWidget *opsSummaryCard(const QString &label, std::optional<qint64> value, OpsIconName icon,
                                      bool highlight, QWidget *parent);
// A rounded, bordered box (radius 8) with a label in the small label style over a value in the
// large title style, in `valueColor` when given; named `key`.
[[nodiscard]] QWidget *opsMetricTile(const QString &label, const QString &value, std::optional<QRgb> valueColor,
                                     const QString &key, QWidget *parent);
// A column with no margins, for a panel's content.
[[nodiscard]] QWidget *opsColumn(QWidget *parent, int spacing = 12);
// A row that wraps its children onto further rows, `gap` apart both ways.
[[nodiscard]] QWidget *opsWrapRow(const QList<QWidget *> &children, int gap, QWidget *parent);

struct OpsListItemSpec {
    QString title;
    QStringList subtitle;                // one line each
    std::optional<OpsIconName> leading;  // drawn in leadingColor
    QColor leadingColor;
    QWidget *trailing = nullptr;         // taken over
    QString key;                         // object name
    // With it the whole row is one button that calls it, its texts let the press through, and
    // a chevron stands at its end.
    std::function<void()> onPress;
};
[[nodiscard]] QWidget *opsListItem(OpsListItemSpec spec, QWidget *parent);

// Whether two failures are the same for what a panel shows: kind, code, message and status.
[[nodiscard]] bool opsSameFailure(const std::optional<ApiFailure> &a, const std::optional<ApiFailure> &b);

// The last shown slice of a paged list: update() keeps a new one and says whether it differs.
template <typename T>
class OpsPagedSlice {
public:
    bool update(const QList<T> &items, const std::optional<ApiFailure> &failure, bool hasMore, bool loadingMore)
    {
        if (_applied && items == _items && opsSameFailure(failure, _failure) && hasMore == _hasMore
            && loadingMore == _loadingMore)
            return false;
        _applied = true;
        _items = items;
        _failure = failure;
        _hasMore = hasMore;
        _loadingMore = loadingMore;
        return true;
    }

    [[nodiscard]] const QList<T> &items() const { return _items; }
    [[nodiscard]] const std::optional<ApiFailure> &failure() const { return _failure; }
    [[nodiscard]] bool hasMore() const { return _hasMore; }
    [[nodiscard]] bool loadingMore() const { return _loadingMore; }

private:
    bool _applied = false;
    QList<T> _items;
    std::optional<ApiFailure> _failure;
    bool _hasMore = false;
    bool _loadingMore = false;
};

// The last shown value of a section and its failure: update() keeps new ones and says whether
// they differ.
template <typename T>
class OpsSectionSlice {
public:
    bool update(const std::optional<T> &value, const std::optional<ApiFailure> &failure)
    {
        if (_applied && value == _value && opsSameFailure(failure, _failure))
            return false;
        _applied = true;
        _value = value;
        _failure = failure;
        return true;
    }

private:
    bool _applied = false;
    std::optional<T> _value;
    std::optional<ApiFailure> _failure;
};

// The column of a list panel: the title, the failure banner, the empty text or the items, and the
// load-more button (which may be null).
[[nodiscard]] QWidget *opsListColumn(const QString &title, const std::optional<ApiFailure> &failure,
                                     const QString &emptyText, const QList<QWidget *> &items, QWidget *loadMore,
                                     QWidget *parent);

// A vertically scrolling list whose single item is a panel around the column. Kept across
// rebuilds: setColumn replaces the column (the old one is deleted later, as one of its buttons
// may be the sender of the change) and keeps the scroll position.
class OpsScrollPanel final : public QScrollArea {
    Q_OBJECT

public:
    explicit OpsScrollPanel(const QString &key, QWidget *parent = nullptr);

    void setColumn(QWidget *column);
    [[nodiscard]] QWidget *column() const { return _column; }

private:
    QVBoxLayout *_holder;
    QPointer<QWidget> _column;
};

// What a panel shows: a centred message, or its column in a kept scroll panel.
class OpsPanelFrame : public QWidget {
    Q_OBJECT

public:
    explicit OpsPanelFrame(const QString &key, QWidget *parent = nullptr);

    void showMessage(const QString &title, const QString &message);
    // The message of a section without data: its failure's, else `fallback`.
    void showMissing(const QString &title, const std::optional<ApiFailure> &failure, const QString &fallback);
    void showColumn(QWidget *column);
    [[nodiscard]] OpsScrollPanel *scrollPanel() const { return _scroll; }

private:
    QVBoxLayout *_layout;
    OpsScrollPanel *_scroll;
    QPointer<QWidget> _message;
};
