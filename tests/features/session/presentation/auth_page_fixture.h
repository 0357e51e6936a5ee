#pragma once

#include "fake_auth_flow.h"
#include "features/session/presentation/pages/auth_page.h"

#include <QStringList>

#include <memory>

// Configurations of the sign-in page's cases and a page built over a fake flow.
namespace auth_page_test {

inline AppConfig developmentConfig(bool hostedAuth, bool devLoginAllowed)
{
    AppConfig config;
    config.environment = QStringLiteral("development");
    config.authProvider = hostedAuth ? QStringLiteral("supabase") : QStringLiteral("vantrel");
    config.devLoginAllowed = devLoginAllowed;
    config.devUserKey = devLoginAllowed ? QStringLiteral("local-dev") : QString();
    config.devIslandName = QStringLiteral("本地开发岛");
    return config;
}

// A production build without its service settings: it must not contact anything.
inline AppConfig misconfiguredConfig()
{
    AppConfig config = developmentConfig(true, true);
    config.environment = QStringLiteral("production");
    config.productionLike = true;
    return config;
}

struct PageFixture {
    std::shared_ptr<FakeAuthFlow> flow = std::make_shared<FakeAuthFlow>();
    QStringList navigations;
    std::unique_ptr<AuthPage> page;

    // The page reads its motion source when it is built: a parent carrying one is given here.
    AuthPage &open(AuthEntryMode mode, AppConfig config, const QString &location = QStringLiteral("/login"),
                   QWidget *parent = nullptr)
    {
        page = std::make_unique<AuthPage>(
            AuthPageDependencies{.flow = flow,
                                 .config = std::move(config),
                                 .navigate = [this](const QString &to) { navigations << to; }},
            mode, location, parent);
        page->resize(1280, 800);
        return *page;
    }
};

} // namespace auth_page_test
