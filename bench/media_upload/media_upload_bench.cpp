// Uploads 64 MiB on loopback through the whole upload pipeline (hash, prepare, two part workers
// over presigned PUTs, complete, verification) and with `curl -T` to the same https object store,
// in alternating rounds of one run, and prints the median throughput of each and their ratio.
//
// What each side's time includes:
// - pipeline: from the call of uploadDraft until it returns the verified asset. Its phases are
//   read from the recovery records it saves and from its progress reports: hash (the file's
//   SHA-256 and the record read), records (the first two record saves), prepare (the asset
//   creation), session (the upload session start), first byte (the first part's instructions
//   until bytes move), transfer (first to last byte handed to the socket), complete (the store's
//   last answers and the session close) and verify (the asset completion and the service's check
//   of the final digest). The client's API connection is open already, as in an application that
//   is signed in. Each round runs it twice: with the records in memory, and with them in the
//   application's own preferences file (replaced and synced by the store's own thread for every save
//   that changes it, while the UI thread goes on).
// - curl: the presigned URL request a curl user needs first, the process start, the TLS
//   connection and the PUT until the store's answer (curl's own figures are printed beside).
// The store does the same work for every byte of either side: an MD5 for the ETag and a SHA-256
// (of the raw object for curl, the upload's ordered digest for the pipeline).
//
// Each pipeline upload also gives the longest stall of the UI thread's event loop while it ran
// (bench/support/ui_stall_watch.h), the records in memory beside the records in the file.
//
//   build/bench/media_upload/vantrel_media_upload_bench [rounds]

#include "media_service_fixture.h"

#include "../support/ui_stall_watch.h"

#include "features/media/domain/media_upload_source.h"
#include "platform/json_file_preferences_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr qint64 kSize = 64LL * 1024 * 1024;

double mebibytesPerSecond(qint64 bytes, double elapsedMs)
{
    return (double(bytes) / (1024.0 * 1024.0)) / (std::max(elapsedMs, 1.0) / 1000.0);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString writeFile(const QString &path)
{
    QByteArray bytes(kSize, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), static_cast<qsizetype>(kSize / 4));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != kSize) {
        return {};
    }
    return path;
}

// The moments of one pipeline upload, in milliseconds from its start.
struct Marks {
    double hashed = -1;     // first save of the record (identity known)
    double asking = -1;     // the save just before the creation request
    double prepared = -1;   // first save with the asset id
    double session = -1;    // first save in phase transferring (session open)
    double firstByte = -1;  // first progress above zero
    double lastByte = -1;   // progress at the full size
    double completed = -1;  // first save in phase transportCompleted
    double verified = -1;   // first save in phase verified
    double returned = -1;
    double savingMs = 0; // spent in record saves
    double longestStallMs = -1; // the UI thread's longest stall during the upload
    int saves = 0;

    void note(double &mark, double at)
    {
        if (mark < 0) {
            mark = at;
        }
    }
};

// Preferences (in memory, or the application's own: one JSON file replaced atomically and synced
// on every change) that stamp the moments at which the pipeline saves its record.
class StampingPreferences final : public PreferencesStore {
public:
    StampingPreferences(std::shared_ptr<PreferencesStore> inner, const QElapsedTimer &clock, Marks &marks)
        : _inner(std::move(inner)), _clock(clock), _marks(marks)
    {
    }

    QCoro::Task<std::optional<nlohmann::ordered_json>> get(QString key) override
    {
        auto read = _inner->get(std::move(key));
        co_return co_await std::move(read);
    }

    QCoro::Task<void> set(QString key, nlohmann::ordered_json value) override
    {
        note(key, value);
        const QElapsedTimer started = startedNow();
        auto write = _inner->set(std::move(key), std::move(value));
        co_await std::move(write);
        _marks.savingMs += double(started.nsecsElapsed()) / 1e6;
        ++_marks.saves;
    }

    QCoro::Task<void> setTogether(std::vector<std::pair<QString, nlohmann::ordered_json>> values) override
    {
        for (const auto &[key, value] : values) {
            note(key, value);
        }
        const QElapsedTimer started = startedNow();
        auto write = _inner->setTogether(std::move(values));
        co_await std::move(write);
        _marks.savingMs += double(started.nsecsElapsed()) / 1e6;
        ++_marks.saves;
    }

    QCoro::Task<void> remove(QString key) override
    {
        auto removal = _inner->remove(std::move(key));
        co_await std::move(removal);
    }

private:
    static QElapsedTimer startedNow()
    {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }

    // Stamps the moments a record list shows.
    void note(const QString &key, const nlohmann::ordered_json &value)
    {
        const double at = double(_clock.nsecsElapsed()) / 1e6;
        if (!key.startsWith(u"vantrel.media.upload.") || !value.is_string()) {
            return;
        }
        // The list is kept as JSON text.
        const nlohmann::json list = nlohmann::json::parse(value.get<std::string>(), nullptr, false);
        for (const auto &record : list.is_array() ? list : nlohmann::json::array()) {
            const std::string phase = record.value("phase", "");
            _marks.note(_marks.hashed, at);
            if (record.value("preparationUnconfirmed", false)) {
                _marks.note(_marks.asking, at);
            }
            if (!record.value("assetId", "").empty()) {
                _marks.note(_marks.prepared, at);
            }
            if (phase == "transferring") {
                _marks.note(_marks.session, at);
            } else if (phase == "transportCompleted") {
                _marks.note(_marks.completed, at);
            } else if (phase == "verified") {
                _marks.note(_marks.verified, at);
            }
        }
    }

    std::shared_ptr<PreferencesStore> _inner;
    const QElapsedTimer &_clock;
    Marks &_marks;
};

struct CurlRun {
    double totalMs = -1;  // presign request + process + PUT
    double presignMs = 0;
    QString figures;      // curl's own: TLS done, first byte sent, answer
};

// One `curl -T` of the file to a presigned PUT of the store.
CurlRun curlOnce(media_test::MediaPeers &peers, const QString &path, int round)
{
    CurlRun run;
    QElapsedTimer clock;
    clock.start();
    const nlohmann::json presigned = peers.service().control(
        "POST", QStringLiteral("/__media/presign"),
        nlohmann::json{{"method", "PUT"}, {"key", "bench-" + std::to_string(round)}, {"sizeBytes", kSize}});
    const QString url = QString::fromStdString(presigned["url"].get<std::string>());
    run.presignMs = double(clock.nsecsElapsed()) / 1e6;
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"), peers.caPath(),
                QStringLiteral("-T"), path, QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("tls %{time_appconnect}s, sending %{time_pretransfer}s, answer %{time_total}s"), url});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return run;
    }
    run.totalMs = double(clock.nsecsElapsed()) / 1e6;
    run.figures = QString::fromUtf8(curl.readAllStandardOutput());
    return run;
}

// One upload of the file through the pipeline to a verified asset.
Marks pipelineOnce(media_test::MediaPeers &peers, const QString &path, int round, bool filePreferences)
{
    Marks marks;
    QElapsedTimer clock;
    media_test::Device device;
    QTemporaryDir preferences;
    std::shared_ptr<PreferencesStore> inner = std::make_shared<FakePreferencesStore>();
    if (filePreferences) {
        inner = std::make_shared<JsonFilePreferencesStore>(preferences.path());
    }
    device.preferences = std::make_shared<StampingPreferences>(inner, clock, marks);
    media_test::MediaClient client(peers, device);
    PrepareMediaAssetRequest request;
    request.kind = MediaAssetKind::chatVideo;
    request.mimeType = QStringLiteral("video/mp4");
    request.sizeBytes = kSize;
    const QString scope = QStringLiteral("chatVideo:isl_tinglan_0001:bench-") + QString::number(round)
                          + (filePreferences ? QStringLiteral("-file") : QString());
    const MediaAssetsRepository::OnProgress onProgress = [&](const MediaUploadProgress &progress) {
        const double at = double(clock.nsecsElapsed()) / 1e6;
        if (progress.sentBytes > 0) {
            marks.note(marks.firstByte, at);
        }
        if (progress.sentBytes == kSize) {
            marks.note(marks.lastByte, at);
        }
    };
    // A signed-in application has talked to the service before a user uploads: one read (a
    // missing asset) opens the API connection. The object store's connection stays cold, as curl's.
    try {
        vantrel::test::awaitResult(client.repository().fetchAsset(QStringLiteral("ma_none"), std::nullopt));
    } catch (const std::exception &) {
    }
    clock.start();
    const bench::UiStallWatch stalls;
    try {
        const MediaAsset asset = vantrel::test::awaitResult(
            client.repository().uploadDraft(MediaUploadCancellation::create(), onProgress,
                                            MediaUploadPayload::fromSource(mediaFileSource(path, kSize), request.mimeType,
                                                                           QStringLiteral("bench.mp4")),
                                            std::nullopt, request, scope),
            120000);
        if (asset.status != MediaAssetStatus::completed) {
            return {};
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "pipeline failed: %s\n", error.what());
        return {};
    }
    marks.returned = double(clock.nsecsElapsed()) / 1e6;
    marks.longestStallMs = double(stalls.longestMs());
    return marks;
}

struct Phase {
    const char *name;
    double Marks::*from;
    double Marks::*to;
};

const Phase kPhases[] = {
    {"hash", nullptr, &Marks::hashed},
    {"records", &Marks::hashed, &Marks::asking},
    {"prepare", &Marks::asking, &Marks::prepared},
    {"session", &Marks::prepared, &Marks::session},
    {"first byte", &Marks::session, &Marks::firstByte},
    {"transfer", &Marks::firstByte, &Marks::lastByte},
    {"complete", &Marks::lastByte, &Marks::completed},
    {"verify", &Marks::completed, &Marks::returned},
};

double span(const Marks &marks, const Phase &phase)
{
    const double from = phase.from ? marks.*(phase.from) : 0.0;
    return marks.*(phase.to) - from;
}

// The service's CPU time so far, in milliseconds, and the body chunks its store has read for
// objects whose key starts with `prefix`.
struct ServiceLoad {
    double cpuMs = 0;
    double chunks = 0;
};

ServiceLoad serviceLoad(media_test::MediaPeers &peers, const std::string &prefix)
{
    const nlohmann::json storage = peers.storage();
    ServiceLoad load;
    load.cpuMs = (storage["cpuMicros"]["user"].get<double>() + storage["cpuMicros"]["system"].get<double>()) / 1000.0;
    for (const auto &entry : storage["log"]) {
        if (entry["key"].is_string() && entry["key"].get<std::string>().starts_with(prefix)) {
            load.chunks += entry.value("chunks", 0.0);
        }
    }
    return load;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    media_test::MediaPeers peers;
    if (!peers.error().isEmpty()) {
        std::fprintf(stderr, "local service: %s\n", qPrintable(peers.error()));
        return 1;
    }
    const QString path = writeFile(QDir(peers.scratch()).filePath(QStringLiteral("bench.bin")));
    if (path.isEmpty()) {
        return 1;
    }
    std::printf("pipeline time: uploadDraft call until the verified asset (hash, prepare, session, parts, complete, "
                "verification), with its records in memory and, as the desktop application keeps them, in the "
                "preferences file\ncurl time: presigned URL request + process start + TLS + PUT until the store's "
                "answer\n");
    struct Side {
        const char *name;
        bool filePreferences;
        std::vector<double> throughput;
        std::vector<double> ratios;
        std::vector<std::vector<double>> phases = std::vector<std::vector<double>>(std::size(kPhases));
        std::vector<double> savingMs;
        std::vector<double> stallMs;
    };
    Side sides[] = {{"pipeline", false, {}, {}}, {"pipeline, preferences file", true, {}, {}}};
    std::vector<double> curl;
    for (int round = 0; round < rounds; ++round) {
        peers.service().reset();
        (void)peers.assets(); // the service clears its store's log on the first media call after a reset
        const ServiceLoad start = serviceLoad(peers, "raw/");
        const CurlRun viaCurl = curlOnce(peers, path, round);
        const ServiceLoad afterCurl = serviceLoad(peers, "raw/");
        if (viaCurl.totalMs < 0) {
            return 1;
        }
        curl.push_back(mebibytesPerSecond(kSize, viaCurl.totalMs));
        std::printf("round %d: curl %.1f MiB/s (%.0f ms: presign %.1f ms, %s; service CPU %.0f ms in %.0f body chunks)\n",
                    round + 1, curl.back(), viaCurl.totalMs, viaCurl.presignMs, qPrintable(viaCurl.figures),
                    afterCurl.cpuMs - start.cpuMs, afterCurl.chunks - start.chunks);
        for (Side &side : sides) {
            const ServiceLoad before = serviceLoad(peers, "assets/");
            const Marks marks = pipelineOnce(peers, path, round, side.filePreferences);
            const ServiceLoad after = serviceLoad(peers, "assets/");
            if (marks.returned < 0) {
                return 1;
            }
            side.throughput.push_back(mebibytesPerSecond(kSize, marks.returned));
            side.ratios.push_back(side.throughput.back() / curl.back());
            side.savingMs.push_back(marks.savingMs);
            side.stallMs.push_back(marks.longestStallMs);
            std::printf("  %s %.1f MiB/s (%.0f ms:", side.name, side.throughput.back(), marks.returned);
            for (std::size_t i = 0; i < std::size(kPhases); ++i) {
                side.phases[i].push_back(span(marks, kPhases[i]));
                std::printf(" %s %.1f", kPhases[i].name, side.phases[i].back());
            }
            std::printf("; %d record saves in %.1f ms; longest UI-thread stall %.0f ms; service CPU %.0f ms in %.0f body "
                        "chunks)\n",
                        marks.saves, marks.savingMs, marks.longestStallMs, after.cpuMs - before.cpuMs, after.chunks - before.chunks);
        }
    }
    const double curlMedian = median(curl);
    std::printf("64 MiB upload, median of %d rounds: curl -T %.1f MiB/s\n", rounds, curlMedian);
    for (const Side &side : sides) {
        std::printf("  %s %.1f MiB/s (%.0f%% of curl; median of the rounds' ratios %.0f%%); phases, median ms:", side.name,
                    median(side.throughput), 100.0 * median(side.throughput) / curlMedian, 100.0 * median(side.ratios));
        for (std::size_t i = 0; i < std::size(kPhases); ++i) {
            std::printf(" %s %.1f", kPhases[i].name, median(side.phases[i]));
        }
        std::printf("; record saves %.1f ms; longest UI-thread stall %.0f ms (goal: at most 16 ms)\n",
                    median(side.savingMs), median(side.stallMs));
    }
    return 0;
}
