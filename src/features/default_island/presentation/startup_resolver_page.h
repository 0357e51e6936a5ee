#pragma once

#include <QWidget>

// The page at "/" and the startup cover, shown while the update check, the auth flow and the
// session resolve.
class StartupResolverPage final : public QWidget {
    Q_OBJECT
public:
    explicit StartupResolverPage(QWidget *parent = nullptr);
};
