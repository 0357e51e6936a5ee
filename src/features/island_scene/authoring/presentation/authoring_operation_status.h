#pragma once

// AuthoringOperationStatus: where the authoring operations stand, as lines with the buttons
// that settle an uncertain outcome (query, retry the same request, cancel, refresh the island
// picture, save the applied version). AuthoringQuotaSummary: the quota left, one expandable
// entry. Both are rebuilt from the continuity controller by the workspace panel.
//
//   auto *status = new AuthoringOperationStatus(this);
//   status->show(authoringOperationStatus(controller, label, hasAction));
//   connect(status, &AuthoringOperationStatus::triggered, this, [](AuthoringStatusAction a) { … });

#include "features/island_scene/authoring/views/authoring_status_view.h"

#include <QWidget>

class QVBoxLayout;
class VantrelButton;

class AuthoringOperationStatus final : public QWidget {
    Q_OBJECT

public:
    explicit AuthoringOperationStatus(QWidget *parent = nullptr);

    // Rebuilds the lines when they differ from those shown.
    void show(const QList<AuthoringStatusBlock> &blocks);
    [[nodiscard]] const QList<AuthoringStatusBlock> &blocks() const { return _blocks; }

signals:
    void triggered(AuthoringStatusAction action);

private:
    QVBoxLayout *_layout = nullptr;
    QList<AuthoringStatusBlock> _blocks;
    bool _built = false;
};

class AuthoringQuotaSummary final : public QWidget {
    Q_OBJECT

public:
    explicit AuthoringQuotaSummary(QWidget *parent = nullptr);

    void show(const AuthoringAvailability &availability);
    [[nodiscard]] bool isExpanded() const { return _expanded; }
    void setExpanded(bool expanded);

private:
    void rebuild();

    QVBoxLayout *_layout = nullptr;
    VantrelButton *_toggle = nullptr;
    QWidget *_lines = nullptr;
    QStringList _collapsed;
    QStringList _expandedLines;
    bool _expanded = false;
};
