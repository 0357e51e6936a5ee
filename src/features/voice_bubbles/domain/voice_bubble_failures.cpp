/*
 * Turns a VoiceBubbleFailure into an ApiFailure by using the enum value as an index into a
 * constant table. The table and the enum must therefore keep the same order, and a new failure
 * needs an entry in both at the same position.
 */
#include "features/voice_bubbles/domain/voice_bubble_failures.h"

namespace {

// One failure as constants: an ASCII code and a UTF-16 message, both pointing at literals, so
// nothing is owned or freed.
struct Row {
    ApiFailureKind kind;
    const char *code;
    const char16_t *message;
};

// Short names that keep the table's rows readable; kinds used by one row only are written out
// there.
constexpr ApiFailureKind validation = ApiFailureKind::validation;
constexpr ApiFailureKind unknown = ApiFailureKind::unknown;
constexpr ApiFailureKind invalidResponse = ApiFailureKind::invalidResponse;

// In the order of VoiceBubbleFailure.
constexpr Row rows[] = {
    {validation, "VOICE_BUBBLE_AUDIO_DURATION_INVALID", u"请输入 3 到 15 秒的音频时长。"},
    {unknown, "VOICE_PUBLICATION_PENDING", u"提交结果尚未确认，请刷新查看；不会重复发送。"},
    {unknown, "VOICE_PUBLICATION_NOT_DISPATCHED", u"暂时无法保存提交内容，尚未发送本次提交。"},
    {unknown, "VOICE_BUBBLE_OPERATION_CANCELLED", u"语音气泡操作已取消。"},
    {ApiFailureKind::unauthenticated, "AUTH_CONTEXT_CHANGED", u"账号已改变，原提交将按原账号恢复确认。"},
    {validation, "VOICE_PUBLICATION_INTENT_MISSING", u"未找到原提交内容；尚未再次发送，请先确认原留声泡。"},
    {validation, "VOICE_PUBLICATION_INTENT_MISMATCH", u"原提交内容与上传记录不一致，尚未再次发送。"},
    {invalidResponse, "INVALID_VOICE_CREATION_RECEIPT", u"留声泡回执与原上传不一致。"},
    {invalidResponse, "INVALID_VOICE_CREATION_RECEIPT", u"留声泡提交回执不一致，暂不能确认结果。"},
    {invalidResponse, "INVALID_VOICE_CREATION_RECEIPT", u"留声泡提交回执与原文件不一致。"},
    {invalidResponse, "INVALID_VOICE_CREATION_RECEIPT", u"留声泡查询回执不一致。"},
    {ApiFailureKind::notFound, "VOICE_BUBBLE_NOT_FOUND", u"没有找到要播放的语音气泡。"},
    {validation, "VOICE_BUBBLE_AUDIO_UNAVAILABLE", u"这个语音气泡暂时没有可播放的音频下载地址。"},
    {invalidResponse, "VOICE_BUBBLE_PLAYBACK_FAILED", u"语音气泡播放没有成功。"},
    {unknown, "VOICE_BUBBLE_OPERATION_CANCELLED", u"录音已取消。"},
    {validation, "VOICE_BUBBLE_RECORDER_BUSY", u"已经在录音中。"},
    {validation, "VOICE_BUBBLE_RECORDER_ENCODER_UNAVAILABLE", u"当前设备没有可用的录音编码器。"},
    {validation, "VOICE_BUBBLE_RECORDER_NOT_STARTED", u"还没有开始录音。"},
    {invalidResponse, "VOICE_BUBBLE_RECORDER_FILE_UNEXPECTED", u"录音文件不可用，请重新录制。"},
    {validation, "VOICE_BUBBLE_AUDIO_DURATION_UNAVAILABLE",
     u"无法读取音频真实时长，请选择有完整时长信息的 WAV 或 M4A 文件。"},
    {validation, "VOICE_BUBBLE_AUDIO_BYTES_MISSING", u"录音没有产生音频数据。"},
    {validation, "VOICE_BUBBLE_AUDIO_BYTES_MISSING", u"所选音频文件为空。"},
    {validation, "VOICE_BUBBLE_AUDIO_BYTES_MISSING", u"所选音频文件超过 10 MB，请选择更短的录音。"},
    {invalidResponse, "VOICE_BUBBLE_AUDIO_METADATA_INVALID", u"音频时长信息不完整，请重新选择或录制。"},
    {validation, "VOICE_BUBBLE_AUDIO_TYPE_UNSUPPORTED", u"请选择 webm、ogg、mp3、m4a 或 wav 音频文件。"},
};

// Stops the build when a row is missing or left over, as long as typeUnsupported stays the last
// enumerator: its value is 24, so 25 rows are needed. Two swapped rows still pass, since only the
// count is compared.
static_assert(std::size(rows) == static_cast<size_t>(VoiceBubbleFailure::typeUnsupported) + 1);

} // namespace

ApiFailure voiceBubbleFailure(VoiceBubbleFailure failure)
{
    // durationInvalid is 0 and takes the first row. Codes repeat between rows: recordingEmpty,
    // pickedFileEmpty and pickedFileTooLarge share one code and differ by message alone.
    const Row &row = rows[static_cast<size_t>(failure)];
    return ApiFailure(row.kind, QString::fromLatin1(row.code), QString::fromUtf16(row.message));
}
