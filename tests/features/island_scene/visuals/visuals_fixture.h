#pragma once

// The fixture tables written by tests/fixtures/tools/make_scene_visuals_fixtures.py, compiled into
// the test binary as resources and parsed from their JSON text.

#include <QFile>
#include <QPointF>
#include <QString>

#include "shared/json/json.h"

#include <stdexcept>
#include <string>

inline nlohmann::json visualsFixture(const char *name)
{
    QFile file(QStringLiteral(":/scene_visuals/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("missing fixture ") + name);
    }
    const QByteArray text = file.readAll();
    return nlohmann::json::parse(text.constData(), text.constData() + text.size());
}

inline QPointF fixturePoint(const nlohmann::json &pair) { return QPointF(pair.at(0).get<double>(), pair.at(1).get<double>()); }

inline QString fixtureUtf16(const nlohmann::json &units)
{
    QString text;
    for (const auto &unit : units) {
        text.append(QChar(char16_t(unit.get<unsigned>())));
    }
    return text;
}
