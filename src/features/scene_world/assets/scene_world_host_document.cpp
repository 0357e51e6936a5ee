#include "features/scene_world/assets/scene_world_host_document.h"

#include "shared/crypto/sha256.h"

#include <string_view>

namespace {

constexpr QByteArrayView kScriptPolicy = "script-src 'self'";

} // namespace

QByteArray sceneWorldHostDocument(const QByteArray &document, const QList<QPair<QByteArray, QByteArray>> &scripts)
{
    const qsizetype policy = document.indexOf(kScriptPolicy);
    if (policy < 0) {
        return document;
    }
    QByteArray out = document;
    QByteArray sources;
    for (const auto &[path, bytes] : scripts) {
        const QByteArray element = "<script src=\"" + path + "\"></script>";
        const qsizetype at = out.indexOf(element);
        if (at < 0 || bytes.toLower().contains("</script") || bytes.contains("<!--")) {
            continue;
        }
        out.replace(at, element.size(), "<script>" + bytes + "</script>");
        const QByteArray digest = sha256::digest(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        sources += " 'sha256-" + digest.toBase64() + '\'';
    }
    // The policy precedes the scripts in the document, so its place is unchanged by the writing.
    out.insert(policy + kScriptPolicy.size(), sources);
    return out;
}
