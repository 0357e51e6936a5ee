#include "features/scene_world/assets/scene_world_host_document.h"

#include <QLatin1StringView>

namespace {

constexpr QByteArrayView kScriptPolicy = "script-src 'self'";

// Text the HTML parser reads as the element's end, or as a comment that changes where it ends.
bool endsItsElement(const QByteArray &script)
{
    return QLatin1StringView(script).contains(QLatin1StringView("</script"), Qt::CaseInsensitive)
           || script.contains("<!--");
}

} // namespace

QByteArray sceneWorldHostDocument(const QByteArray &document, const QList<SceneWorldHostScript> &scripts)
{
    const qsizetype policy = document.indexOf(kScriptPolicy);
    if (policy < 0) {
        return document;
    }
    QByteArray out = document;
    QByteArray sources;
    for (const SceneWorldHostScript &script : scripts) {
        const QByteArray element = "<script src=\"" + script.path + "\"></script>";
        const qsizetype at = out.indexOf(element);
        if (at < 0 || endsItsElement(script.bytes)) {
            continue;
        }
        out.replace(at, element.size(), "<script>" + script.bytes + "</script>");
        sources += " 'sha256-" + script.sha256.toBase64() + '\'';
    }
    // The policy precedes the scripts in the document, so its place is unchanged by the writing.
    out.insert(policy + kScriptPolicy.size(), sources);
    return out;
}
