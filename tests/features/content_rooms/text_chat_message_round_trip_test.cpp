// Whatever the answer's decoder accepts of a chat message, the timeline cache keeps and reads
// back unchanged: messages drawn from values a broken or hostile service may send, each decoded
// from JSON text, then written to the cache and read again.

#include "features/content_rooms/data/content_room_dtos.h"
#include "features/content_rooms/data/content_room_session_storage.h"
#include "features/content_rooms/data/text_chat_timeline_cache_store.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using vantrel::test::asReceived;

// Source of all random choices in this test. The same seed gives the same sequence on repeated
// runs, but the standard distributions may draw differently in another standard library.
class Draw {
public:
    explicit Draw(unsigned seed) : _random(seed) {}

    template <typename T>
    const T &oneOf(const std::vector<T> &values)
    {
        // The list must not be empty, since size() - 1 would wrap round. The reference points into
        // the argument, so with a list written in the call it is valid until the end of that
        // statement; the callers copy the value before then.
        return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(_random)];
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(_random); }
    // The maximum is included: upTo(3) gives 0, 1, 2 or 3.
    int upTo(int max) { return std::uniform_int_distribution<int>(0, max)(_random); }

    // Text of `count` characters drawn from letters, CJK, emoji, white space and controls.
    std::string text(int count)
    {
        // The zero character is built with a length because a plain "\0" literal would convert to
        // an empty string. Some entries are longer than one character, "&amp;" being five, so the
        // result can exceed `count`.
        static const std::vector<std::string> alphabet{"a", "Z", "岚", "😀", " ", "\n", "\t", std::string(1, '\0'),
                                                       "\u200f", "\u0301", "<b>", "&amp;"};
        std::string out;
        for (int i = 0; i < count; ++i) {
            out += oneOf(alphabet);
        }
        return out;
    }

private:
    std::mt19937 _random;
};

// A field the service may leave out, send as null or send with a value.
void maybe(Draw &draw, Json &object, const char *key, const Json &value)
{
    // 15 percent of the fields are left out; of the others a tenth is null, so about 76 percent
    // carry the value. The value is drawn by the caller beforehand and uses up random numbers even
    // when it is left out.
    if (draw.chance(0.15)) {
        return;
    }
    object[key] = draw.chance(0.1) ? Json(nullptr) : value;
}

// Most fields mix ordinary values with pairs of neighbouring lengths or sizes, such as 512 and
// 513, so that a difference of one between the decoder's limit and the cache's would show up.
Json drawnMessage(Draw &draw, int n)
{
    const std::string longRun(2100, 'a');
    Json media = Json::object();
    media["id"] = draw.oneOf<std::string>({"ma_1", std::string(512, 'm'), std::string(513, 'm'), " ", "ma 2"});
    media["kind"] = draw.oneOf<std::string>({"CHAT_IMAGE", "CHAT_VIDEO", std::string(64, 'K'), std::string(65, 'K')});
    media["mimeType"] = draw.oneOf<std::string>({"image/png", "video/mp4", std::string(128, 't'), std::string(129, 't')});
    // 1,073,741,824 is 1 GiB, followed by one byte more. The rest try zero, a negative, a
    // fraction, a number too large for any 64-bit integer and a number sent as text.
    media["sizeBytes"] = draw.oneOf<Json>({Json(2048), Json(0), Json(-1), Json(1'073'741'824), Json(1'073'741'825),
                                           Json(1.5), Json(1e300), Json("12")});
    maybe(draw, media, "durationMs",
          draw.oneOf<Json>({Json(0), Json(1234.6), Json(-5), Json(86'400'000), Json(86'400'001), Json(1e300)}));
    media["status"] = draw.oneOf<std::string>({"COMPLETED", "PENDING", std::string(64, 's'), std::string(65, 's')});

    Json author = Json::object();
    author["memberId"] = draw.oneOf<std::string>({"mem_1", std::string(256, 'i'), std::string(257, 'i')});
    // In a fifth of the messages, a name of 199 to 202 drawn pieces.
    author["displayName"] = draw.chance(0.2) ? draw.text(199 + draw.upTo(3)) : std::string("阿岚");
    maybe(draw, author, "avatarMediaId", draw.oneOf<std::string>({"med_1", std::string(512, 'v'), std::string(513, 'v')}));

    Json message = Json::object();
    // Either 256 or 257 characters.
    message["id"] = draw.chance(0.1) ? std::string(256 + draw.upTo(1), 'x') : "msg_" + std::to_string(n);
    message["islandId"] = "isl_1";
    message["buildingId"] = "bld_1";
    message["kind"] = draw.oneOf<std::string>({"TEXT", "link", "IMAGE", "video", "POLL"});
    // Three in ten texts have 1990 to 2010 pieces, on both sides of 2000; the others have at most
    // 40.
    const int length = draw.chance(0.3) ? 1990 + draw.upTo(20) : draw.upTo(40);
    maybe(draw, message, "text", draw.text(length));
    maybe(draw, message, "linkUrl",
          draw.oneOf<std::string>({"https://example.com/a?b=1", " HTTPS://EXAMPLE.COM/ ", "https://例子.测试/路径",
                                   "http://example.com/", "https://user:pw@example.com/", "javascript:alert(1)",
                                   "https:///no-host", "https://example.com/%zz", "https://example.com/" + longRun,
                                   "ftp://example.com/", "  "}));
    if (draw.chance(0.5)) {
        message["mediaAsset"] = draw.chance(0.1) ? Json("ma_1") : media;
    }
    message["author"] = author;
    message["canArchive"] = draw.chance(0.5);
    message["status"] = draw.oneOf<std::string>({"ACTIVE", "archived", "HIDDEN"});
    // Includes the first and last years that a four-digit date can hold, and an offset that
    // changes the day: 08:00 at +14:00 is 18:00 UTC on the day before.
    message["createdAt"] = draw.oneOf<std::string>(
        {"2025-03-01T08:00:00.000Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", "2025-03-01T08:00:00+14:00"});
    message["updatedAt"] = "2025-03-01T08:05:00Z";
    return message;
}

TEST(TextChatMessageRoundTrip, EveryAcceptedMessageIsCachedAndReadBackUnchanged)
{
    const TextChatCacheScope scope{"usr_1", "isl_1", "bld_1"};
    // The clock stands still, so no snapshot can be refused for its age and a missing one points
    // at the message itself.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC);
    TextChatTimelineCacheStore cache{std::make_shared<InMemoryContentRoomSessionStorage>(), [&] { return now; }};
    // A fixed seed, so a failing message comes up again in the next run.
    Draw draw(66);
    int accepted = 0;
    for (int n = 0; n < 1500; ++n) {
        const Json wire = asReceived(drawnMessage(draw, n));
        std::optional<TextChatMessage> message;
        try {
            // A refusal by the decoder is a valid outcome. Any other exception is not caught and
            // fails the test.
            message = TextChatMessageDto::fromJson(wire).toDomain();
        } catch (const FormatError &) {
            continue; // refused: the page fails, nothing is shown or cached
        }
        ++accepted;
        // The scope stays the same, so each write replaces the previous message and the read
        // returns a list of one. The drawn island and building match the scope, because messages
        // of other rooms are not kept.
        cache.writeTimeline(scope, {*message}, true, TextChatViewportSnapshot{12.5, false});
        const auto snapshot = cache.read(scope);
        ASSERT_TRUE(snapshot) << "accepted, then not cached: " << wire.dump();
        ASSERT_EQ(snapshot->messages, QList<TextChatMessage>{*message}) << wire.dump();
    }
    // Without a lower bound the test would also pass if the decoder refused everything. More than
    // a fifth of the 1500 have to get through.
    EXPECT_GT(accepted, 300) << "too few drawn messages are accepted to say anything";
}

} // namespace
