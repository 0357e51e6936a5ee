#pragma once

#include <QWidget>

// The operations console ("/ops").
class OpsConsolePage final : public QWidget {
    Q_OBJECT
public:
    explicit OpsConsolePage(QWidget *parent = nullptr);
};
