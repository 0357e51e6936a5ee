#pragma once

#include <QString>
#include <QWidget>

#include <optional>

// The empty or failure state of an island side panel: the title, the message and, when known,
// the request id of the failed call, left-aligned one under the other.
//
//   body->addWidget(new IslandPanelStateText(QStringLiteral("暂无成员可见权限"), failure.message(),
//                                            failure.requestId()));
class IslandPanelStateText final : public QWidget {
    Q_OBJECT

public:
    IslandPanelStateText(const QString &title, const QString &message,
                         const std::optional<QString> &requestId = std::nullopt, QWidget *parent = nullptr);
};
