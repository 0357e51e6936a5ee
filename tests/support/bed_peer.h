#pragma once

#include "shared/json/json.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace vantrel::test {

// A client process of this test executable on a host of a network bed (NetworkBed::launcher),
// started with one setting in its environment and a GoogleTest filter, talked to over its
// standard input (ParentCommands) and output: it says "<marker> <word> <rest>" lines. Ended when
// this object goes.
class BedPeer final {
public:
    explicit BedPeer(QByteArray marker) : _marker(std::move(marker)) {}
    ~BedPeer();
    BedPeer(const BedPeer &) = delete;
    BedPeer &operator=(const BedPeer &) = delete;

    void start(const QStringList &launcher, const QString &settingName, const QString &setting, const QString &filter);
    void command(const std::string &line);
    // The rest of the line after the first "<marker> <word>" said since the last take; none when
    // none came within `ms`.
    std::optional<QByteArray> take(const QByteArray &word, int ms);
    // Waits up to `ms` for the process to end by itself; true with exit code 0.
    bool endedCleanly(int ms);

    QProcess process;
    QByteArray said;

private:
    QByteArray _marker;
};

// From inside a bed host: the member of `token` chooses `islandId` as the island it starts on.
bool chooseDefaultIsland(const QString &host, int port, const QByteArray &token, const QString &islandId);
// From inside a bed host: a control call of the local service; its "data", none on failure.
std::optional<nlohmann::json> bedControl(const QString &host, int port, const QString &path, const nlohmann::json &body);

} // namespace vantrel::test
