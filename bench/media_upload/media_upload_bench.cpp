// Uploads 64 MiB on loopback through the whole upload pipeline (prepare, two part workers over
// presigned PUTs, complete, verification) and with `curl -T` to the same https object store, in
// alternating rounds of one run, and prints the median throughput of each and their ratio, with
// when the pipeline handed its first and last byte to the socket and when the asset was verified.
//
//   build/bench/media_upload/vantrel_media_upload_bench [rounds]

#include "media_service_fixture.h"

#include "features/media/domain/media_upload_source.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 kSize = 64LL * 1024 * 1024;

double mebibytesPerSecond(qint64 bytes, qint64 elapsedMs)
{
    return (double(bytes) / (1024.0 * 1024.0)) / (double(std::max<qint64>(elapsedMs, 1)) / 1000.0);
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

// One `curl -T` of the file to a presigned PUT of the store; milliseconds, or -1.
qint64 curlOnce(media_test::MediaPeers &peers, const QString &path, int round)
{
    const nlohmann::json presigned = peers.service().control(
        "POST", QStringLiteral("/__media/presign"),
        nlohmann::json{{"method", "PUT"}, {"key", "bench-" + std::to_string(round)}, {"sizeBytes", kSize}});
    const QString url = QString::fromStdString(presigned["url"].get<std::string>());
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"), peers.caPath(),
                                        QStringLiteral("-T"), path, QStringLiteral("-o"), QStringLiteral("/dev/null"), url});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return clock.elapsed();
}

// One upload of the file through the pipeline to a verified asset; milliseconds, or -1.
qint64 pipelineOnce(media_test::MediaPeers &peers, const QString &path, int round)
{
    media_test::Device device;
    media_test::MediaClient client(peers, device);
    PrepareMediaAssetRequest request;
    request.kind = MediaAssetKind::chatVideo;
    request.mimeType = QStringLiteral("video/mp4");
    request.sizeBytes = kSize;
    const QString scope = QStringLiteral("chatVideo:isl_tinglan_0001:bench-") + QString::number(round);
    QElapsedTimer clock;
    clock.start();
    qint64 firstByte = -1;
    qint64 lastByte = -1;
    const MediaAssetsRepository::OnProgress onProgress = [&](const MediaUploadProgress &progress) {
        if (progress.sentBytes > 0 && firstByte < 0) {
            firstByte = clock.elapsed();
        }
        if (progress.sentBytes == kSize && lastByte < 0) {
            lastByte = clock.elapsed();
        }
    };
    try {
        const MediaAsset asset = vantrel::test::awaitResult(
            client.repository().uploadDraft(MediaUploadCancellation::create(), onProgress,
                                            MediaUploadPayload::fromSource(mediaFileSource(path, kSize), request.mimeType,
                                                                           QStringLiteral("bench.mp4")),
                                            std::nullopt, request, scope),
            120000);
        if (asset.status != MediaAssetStatus::completed) {
            return -1;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "pipeline failed: %s\n", error.what());
        return -1;
    }
    std::printf("  pipeline: first byte sent at %lld ms, last at %lld ms, verified at %lld ms\n",
                static_cast<long long>(firstByte), static_cast<long long>(lastByte), static_cast<long long>(clock.elapsed()));
    return clock.elapsed();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    media_test::MediaPeers peers;
    if (!peers.error().isEmpty()) {
        std::fprintf(stderr, "local service: %s\n", qPrintable(peers.error()));
        return 1;
    }
    const QString path = writeFile(QDir(peers.scratch()).filePath(QStringLiteral("bench.bin")));
    if (path.isEmpty()) {
        return 1;
    }
    std::vector<double> pipeline;
    std::vector<double> curl;
    for (int round = 0; round < rounds; ++round) {
        peers.service().reset();
        const qint64 viaCurl = curlOnce(peers, path, round);
        const qint64 viaPipeline = pipelineOnce(peers, path, round);
        if (viaCurl < 0 || viaPipeline < 0) {
            return 1;
        }
        curl.push_back(mebibytesPerSecond(kSize, viaCurl));
        pipeline.push_back(mebibytesPerSecond(kSize, viaPipeline));
        std::printf("round %d: curl %.1f MiB/s, pipeline %.1f MiB/s\n", round + 1, curl.back(), pipeline.back());
    }
    const double curlMedian = median(curl);
    const double pipelineMedian = median(pipeline);
    std::printf("64 MiB upload, median of %d: curl -T %.1f MiB/s, pipeline %.1f MiB/s (%.0f%% of curl)\n", rounds,
                curlMedian, pipelineMedian, 100.0 * pipelineMedian / curlMedian);
    return 0;
}
