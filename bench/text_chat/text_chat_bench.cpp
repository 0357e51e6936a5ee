// A chat of 10,000 messages loaded through the text chat controller (pages of 30 decoded from
// their wire text, as the service sends them) and shown by the text chat panel, beside a
// reference chat of one page in the same run. Reports the memory each message costs once
// loaded and shown (resident set growth over the reference, per message), the time to load, and
// the time of one scrolled frame (scroll, tile placement and a synchronous paint of the panel)
// while the reader scrolls up through the whole timeline in 40 px steps (p50/p95).
//
//   QT_QPA_PLATFORM=offscreen vantrel_text_chat_bench [messages, default 10000]
//
// One line per chat: "<name> messages=<n> load_ms=<x> load_cpu_ms=<x> rss_kib=<n> frame_ms_p50=<x>
// frame_ms_p95=<x> frame_cpu_ms_p50=<x> frame_cpu_ms_p95=<x> frames=<n>", then
// "per_message_bytes=<x>". The CPU figures (this thread's own time) are the ones to compare on a
// busy machine, where the wall-clock ones also count the time spent waiting for a core.

#include "base/async/qt_scheduler.h"
#include "features/content_rooms/controllers/text_chat_controller.h"
#include "features/content_rooms/data/content_room_dtos.h"
#include "features/content_rooms/data/content_room_retry_draft_store.h"
#include "features/content_rooms/data/content_room_session_storage.h"
#include "features/content_rooms/domain/content_rooms_repository.h"
#include "features/content_rooms/presentation/text_chat_panel.h"
#include "features/content_rooms/presentation/text_chat_timeline_view.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * size_t(percent) / 100];
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

const char *const lines[] = {"早上好，今天海风有点大。", "码头那边的灯修好了吗？修好了，昨晚试过，很亮，大家晚上可以去看看。",
                             "下午一起去书屋看看新到的画册吧。", "电台今晚放老歌，记得收听。",
                             "我把新拍的海边照片整理好了，晚点发上来，顺便问一下有没有人想一起去灯塔那边看日落？"};

// The history's pages as the service would send them: newest first, 30 at a time.
class BenchRepository final : public ContentRoomsRepository {
public:
    explicit BenchRepository(int count) : _count(count) {}

    QCoro::Task<TextChatPage> fetchMessages(QString, QString, std::optional<QString> cursor) override
    {
        const int before = cursor ? cursor->toInt() : _count + 1;
        const int from = std::max(1, before - 30);
        std::string text = R"({"messages": [)";
        for (int n = before - 1; n >= from; --n) {
            if (n != before - 1) {
                text += ',';
            }
            text += R"({"id": "msg_)" + std::to_string(n) + R"(", "islandId": "isl_bench", "buildingId": "bld_bench",)" +
                    R"("kind": "TEXT", "text": ")" + lines[n % 5] + " (" + std::to_string(n) + ")\", " +
                    R"("author": {"memberId": "mem_)" + std::to_string(n % 7) + R"(", "displayName": "岛民)" +
                    std::to_string(n % 7) + R"("}, "canArchive": )" + (n % 3 == 0 ? "true" : "false") +
                    R"(, "status": "ACTIVE", "createdAt": "2025-01-01T00:00:00Z", "updatedAt": "2025-01-01T00:00:00Z"})";
        }
        text += R"(], "nextCursor": )" + (from > 1 ? "\"" + std::to_string(from) + "\"" : std::string("null")) +
                R"(, "permissions": {"canSend": true}})";
        TextChatPage page = TextChatPageDto::fromJson(parseJson(text)).toDomain();
        co_return page;
    }
    QCoro::Task<TextChatMessage> createMessage(QString, QString, CreateTextChatMessageRequest) override { co_return {}; }
    QCoro::Task<TextChatMessage> archiveMessage(QString, QString, QString) override { co_return {}; }
    QCoro::Task<MediaAsset> fetchMessageMedia(QString, QString, QString) override { co_return {}; }
    QCoro::Task<MusicRoomPage> fetchTracks(QString, QString, std::optional<QString>) override { co_return {}; }
    QCoro::Task<MusicRoomTrack> createTrack(QString, QString, CreateMusicRoomTrackRequest) override { co_return {}; }
    QCoro::Task<MusicRoomTrack> archiveTrack(QString, QString, QString) override { co_return {}; }
    QCoro::Task<MediaAsset> fetchTrackDownload(QString, QString, QString) override { co_return {}; }
    QCoro::Task<MusicTrackStreamInstructions> fetchTrackStream(QString, QString, QString) override { co_return {}; }

private:
    int _count;
};

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

struct Figures {
    int messages = 0;
    double loadMs = 0;
    double loadCpuMs = 0;
    long rssKiB = 0;
    double p50 = 0;
    double p95 = 0;
    double cpuP50 = 0;
    double cpuP95 = 0;
    int frames = 0;
};

Figures run(const char *name, int count)
{
    auto scheduler = std::make_shared<async::QtScheduler>();
    const TextChatCacheScope scope{"usr_bench", "isl_bench", "bld_bench"};
    auto cache = std::make_shared<TextChatTimelineCacheStore>(std::make_shared<InMemoryContentRoomSessionStorage>(),
                                                              [] { return QDateTime::currentDateTimeUtc(); });
    auto drafts = ContentRoomRetryDraftStore::create({.scheduler = scheduler, .preferences = {}});
    QElapsedTimer clock;
    clock.start();
    const double loadCpuStart = threadCpuMs();
    auto controller = std::make_shared<TextChatController>(TextChatController::Dependencies{
        .islandId = scope.islandId,
        .buildingId = scope.buildingId,
        .scope = scope,
        .snapshot = std::nullopt,
        .repository = std::make_shared<BenchRepository>(count),
        .media = nullptr,
        .retryDrafts = drafts,
        .cache = cache,
        .scheduler = scheduler,
        .newClientMessageId = {}});
    TextChatPanelDependencies d;
    d.islandId = scope.islandId;
    d.buildingId = scope.buildingId;
    d.controller = controller;
    d.drafts = {.textDrafts = drafts, .retryDrafts = [drafts] { return drafts; }, .sessionEpoch = [] { return qint64(0); },
                .signedInUser = [] { return std::optional<QString>(QStringLiteral("usr_bench")); }, .scheduler = scheduler};
    d.tiles.islandId = scope.islandId;
    d.tiles.buildingId = scope.buildingId;
    d.scheduler = scheduler;
    auto *panel = new TextChatPanel(std::move(d));
    panel->resize(520, 680);
    panel->show();
    (void)controller->refresh();
    spin(20);
    while (controller->state().nextCursor) {
        auto more = controller->loadMore();
        while (controller->state().isLoadingMore) {
            QCoreApplication::processEvents();
        }
    }
    spin(50);
    Figures figures;
    figures.loadMs = double(clock.nsecsElapsed()) / 1e6;
    figures.loadCpuMs = threadCpuMs() - loadCpuStart;
    figures.messages = int(controller->state().messages.size());
    figures.rssKiB = residentKiB();

    // Up through the timeline, 40 px a frame; a short chat goes back and forth as often.
    TextChatTimelineView *timeline = panel->timeline();
    QScrollBar *bar = timeline->verticalScrollBar();
    bar->setValue(bar->maximum());
    spin(20);
    std::vector<double> frames;
    std::vector<double> cpuFrames;
    int direction = -1;
    const int wanted = std::min(2000, std::max(600, bar->maximum() / 40));
    for (int i = 0; i < wanted; ++i) {
        if (bar->value() == bar->minimum() && direction < 0) {
            direction = 1;
        } else if (bar->value() == bar->maximum() && direction > 0) {
            direction = -1;
        }
        QElapsedTimer frame;
        frame.start();
        const double cpuStart = threadCpuMs();
        bar->setValue(bar->value() + direction * 40);
        panel->repaint();
        cpuFrames.push_back(threadCpuMs() - cpuStart);
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
    }
    figures.frames = int(frames.size());
    figures.p50 = percentile(frames, 50);
    figures.p95 = percentile(frames, 95);
    figures.cpuP50 = percentile(cpuFrames, 50);
    figures.cpuP95 = percentile(cpuFrames, 95);
    std::printf("%s messages=%d load_ms=%.1f load_cpu_ms=%.1f rss_kib=%ld frame_ms_p50=%.3f frame_ms_p95=%.3f "
                "frame_cpu_ms_p50=%.3f frame_cpu_ms_p95=%.3f frames=%d\n",
                name, figures.messages, figures.loadMs, figures.loadCpuMs, figures.rssKiB, figures.p50, figures.p95,
                figures.cpuP50, figures.cpuP95, figures.frames);
    std::fflush(stdout);
    // Kept until the process ends: the resident set of the big chat is read after the reference.
    (void)panel;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const Figures reference = run("reference_one_page", 30);
    const Figures chat = run("chat", count);
    const double perMessage = double(chat.rssKiB - reference.rssKiB) * 1024.0 / double(chat.messages - reference.messages);
    std::printf("per_message_bytes=%.0f\n", perMessage);
    return 0;
}
