#pragma once

#include "core/config/app_config.h"
#include "base/providers/provider.h"

// The configuration of the build, built once on first read and never rebuilt.
inline const providers::Provider<AppConfig> appConfigProvider{
    [](providers::Ref &) { return AppConfig::fromEnvironment(); }, {.name = "appConfig"}};

// Tests point the whole client at a configuration of their own (AppConfigSettings::localService).
inline providers::ProviderOverride overrideAppConfig(AppConfig config)
{
    return appConfigProvider.overrideWith([config = std::move(config)](providers::Ref &) { return config; });
}
