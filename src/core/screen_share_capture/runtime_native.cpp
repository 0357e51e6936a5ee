/*
 * Takes a sender's track off by replacing it with none, and accepts codec changes without acting
 * on them.
 */
#include "core/screen_share_capture/runtime_native.h"

#include "platform/webrtc/frame_cryptor.h"
#include "platform/webrtc/rtp.h"

QCoro::Task<void> detachScreenSender(std::shared_ptr<webrtc::RtpSender> sender)
{
    co_await sender->replaceTrack(nullptr);
}

void screenFrameCryptorCodecChanged(webrtc::FrameCryptor &cryptor, const QString &codecName)
{
    (void)cryptor;
    (void)codecName;
}
