#pragma once

#include <QWidget>

// The page of a user without a default island ("/onboarding/default-island").
class NoDefaultIslandPage final : public QWidget {
    Q_OBJECT
public:
    explicit NoDefaultIslandPage(QWidget *parent = nullptr);
};
