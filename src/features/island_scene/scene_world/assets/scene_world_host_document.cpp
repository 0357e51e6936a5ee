#include "features/island_scene/scene_world/assets/scene_world_host_document.h"

#include <QLatin1StringView>

namespace {

constexpr QByteArrayView kPolicyElement = "http-equiv=\"Content-Security-Policy\" content=\"";
constexpr QByteArrayView kScriptPolicy = "script-src 'self'";

// Text the HTML parser reads as the element's end, or as a comment that changes where it ends.
bool endsItsElement(const QByteArray &script)
{
    return QLatin1StringView(script).contains(QLatin1StringView("</script"), Qt::CaseInsensitive)
           || script.contains("<!--");
}

} // namespace

SceneWorldHostPage sceneWorldHostDocument(const QByteArray &document, const QList<SceneWorldHostScript> &scripts,
                                          const std::function<QByteArray(const QList<QByteArray> &)> &policyOf)
{
    const qsizetype element = document.indexOf(kPolicyElement);
    const qsizetype start = element < 0 ? -1 : element + kPolicyElement.size();
    const qsizetype end = start < 0 ? -1 : document.indexOf('"', start);
    if (end < 0 || !QByteArrayView(document).sliced(start, end - start).contains(kScriptPolicy)) {
        return {document, {}};
    }
    SceneWorldHostPage page{document, {}};
    QByteArray &out = page.document;
    for (const SceneWorldHostScript &script : scripts) {
        const QByteArray tag = "<script src=\"" + script.path + "\"></script>";
        const qsizetype at = out.indexOf(tag);
        if (at < 0 || endsItsElement(script.bytes)) {
            continue;
        }
        out.replace(at, tag.size(), "<script>" + script.bytes + "</script>");
        page.scriptSources.append("'sha256-" + script.sha256.toBase64() + '\'');
    }
    // The policy precedes the scripts in the document, so its place is unchanged by the writing.
    out.replace(start, end - start, policyOf(page.scriptSources));
    return page;
}
