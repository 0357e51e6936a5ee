#pragma once

// A scene-world page in C++ for what must be timed exactly (in virtual time): it records every
// evaluated command envelope and answers only when the test says so, as the real page would, in
// the page's message shapes.

#include "features/island_scene/scene_world/host/scene_world_native_transport.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <QString>

#include <memory>
#include <vector>

class SceneWorldFakePage {
public:
    explicit SceneWorldFakePage(async::Scheduler &scheduler, QString birth = QStringLiteral("7301"))
        : birth(std::move(birth))
    {
        transport = SceneWorldNativeTransport::forHost(
            scheduler, this->birth, QStringLiteral("keep-alive-1"),
            [this](QString source) -> QCoro::Task<void> {
                record(source);
                co_return;
            },
            [this](const Json &message) { events.push_back(message); });
        _created = transport;
    }
    SceneWorldFakePage(const SceneWorldFakePage &) = delete;
    SceneWorldFakePage &operator=(const SceneWorldFakePage &) = delete;
    // A page that goes closes the transport it made, as the host does when it destroys a view:
    // the commands still waiting for a reply fail instead of waiting for ever.
    ~SceneWorldFakePage() { close(); }
    void close() { _created->close(); }

    void record(const QString &source)
    {
        const qsizetype open = source.indexOf(u'(');
        const QString argument = source.mid(open + 1, source.size() - open - 3);
        if (source.startsWith(QStringLiteral("window.VantrelNativeScene.dispatch("))) {
            commands.push_back(parseJson(argument.toStdString()));
        } else {
            initialized = true;
        }
    }

    void ready() { transport->receive(QString::fromStdString(dumpJson(Json{{"type", "ready"}, {"birth", birth.toStdString()}}))); }

    // The reply to a recorded command, as JSON text the page's handler passes.
    void reply(const Json &command, Json value, Json ok = true, std::optional<Json> identity = std::nullopt)
    {
        Json message = Json::object();
        message["type"] = "reply";
        message["birth"] = birth.toStdString();
        message["id"] = command["id"];
        message["operation"] = command["operation"];
        message["identity"] = identity ? *identity : command["identity"];
        if (!ok.is_discarded()) {
            message["ok"] = ok;
        }
        message["value"] = std::move(value);
        transport->receive(QString::fromStdString(dumpJson(message)));
    }

    [[nodiscard]] const Json *last(const std::string &operation) const
    {
        for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
            if ((*it)["operation"] == operation) {
                return &*it;
            }
        }
        return nullptr;
    }
    [[nodiscard]] int count(const std::string &operation) const
    {
        int n = 0;
        for (const Json &c : commands) {
            n += c["operation"] == operation ? 1 : 0;
        }
        return n;
    }

    QString birth;
    std::shared_ptr<SceneWorldNativeTransport> transport;
    std::vector<Json> commands;
    std::vector<Json> events;
    bool initialized = false;

private:
    std::shared_ptr<SceneWorldNativeTransport> _created;
};
