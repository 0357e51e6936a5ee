#pragma once

// OpsNavigationLayout: the console's positions behind a grouped navigation, a side list 216 wide
// when the layout is at least 1000 wide and a full-width dropdown below that. The header names the
// selected entry ("group / label"); the contents are made when first selected and kept.

#include "features/ops/admin_ui/ops_navigation.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

class OpsNavigationLayout final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sideListMinimumWidth = 1000;
    static constexpr int sideListWidth = 216;

    using Content = std::function<QWidget *(QWidget *parent)>;

    // Entries whose position has no content are left out.
    OpsNavigationLayout(QHash<int, Content> contents, const QList<OpsNavigationEntry> &entries,
                        QWidget *parent = nullptr);

    [[nodiscard]] int selected() const { return _selected; }
    void select(int position);
    [[nodiscard]] const QList<OpsNavigationEntry> &entries() const { return _entries; }
    [[nodiscard]] bool showsSideList() const { return _sideList != nullptr && _sideList->isVisible(); }
    // The content of a position, null until it was first selected.
    [[nodiscard]] QWidget *content(int position) const { return _made.value(position); }

signals:
    void selectionChanged(int position);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildSideList();
    void syncNavigation();
    void applyWidth();

    QHash<int, Content> _contents;
    QList<OpsNavigationEntry> _entries;
    QHash<int, QWidget *> _made;
    int _selected = 0;
    QWidget *_sideList = nullptr;
    QVBoxLayout *_sideItems = nullptr;
    QComboBox *_dropdown = nullptr;
    QLabel *_headerIcon = nullptr;
    QLabel *_headerText = nullptr;
    QStackedWidget *_stack = nullptr;
};
