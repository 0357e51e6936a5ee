// The host page is served with its scripts written in, each allowed by its digest; what cannot be
// written in safely stays a script the page asks for.

#include "features/island_scene/scene_world/assets/scene_world_host_document.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

// This text contains kHostPolicy word for word, split over two literals. The expected pages below
// are made by replacing that text, and QByteArray::replace changes nothing when it finds no match,
// so a change to the policy here has to be made in kHostPolicy too.
const QByteArray kDocument = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'self'; "
                             "style-src 'unsafe-inline'\">\n<script src=\"/a.js\"></script>\n<script src=\"/b.js\"></script>\n";

QByteArray allowed(const QByteArray &script)
{
    // A hash source holds the Base64 form of the raw digest, not of its hex text, inside single
    // quotes. The digest covers the exact bytes of the script, so one added space gives another
    // source.
    return "'sha256-" + QCryptographicHash::hash(script, QCryptographicHash::Sha256).toBase64() + '\'';
}

SceneWorldHostScript script(const char *path, const QByteArray &bytes)
{
    return {QByteArray(path), bytes, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)};
}

} // namespace

namespace {

// The policy the client serves the page with, for the sources written in.
QByteArray hostPolicyOf(const QList<QByteArray> &sources)
{
    // With no sources the result equals kHostPolicy. With two, both follow 'self' in list order,
    // which counts because whole pages are compared.
    QByteArray policy = "default-src 'none'; script-src 'self'";
    for (const QByteArray &source : sources) {
        policy += ' ' + source;
    }
    return policy + "; style-src 'unsafe-inline'";
}

const QByteArray kHostPolicy = "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'";

} // namespace

TEST(SceneWorldHostDocument, WritesInTheScriptsItCanAndAllowsEachByItsDigest)
{
    const QByteArray a = "window.a = 1;";
    // HTML ends a script element at its closing tag in any letter case, even inside a JavaScript
    // string, so this text would cut the script off in the middle.
    const QByteArray b = "window.b = '</ScRiPt>';";
    struct Case {
        const char *name;
        QByteArray document;
        QList<SceneWorldHostScript> scripts;
        QByteArray expected;
        QList<QByteArray> sources;
    };
    // The document's own policy text is replaced by the served one, also when nothing is written in.
    const QByteArray ownPolicy = QByteArray(kDocument).replace(kHostPolicy, "default-src 'none'; script-src 'self'; img-src *");
    // ownPolicy differs from kDocument only in its policy text, so the case that starts from it
    // and expects kDocument shows the policy being replaced although its source list is empty.
    const std::vector<Case> cases{
        {"both written in, in the document's order", kDocument, {script("/a.js", a), script("/b.js", "window.b = 2;")},
         QByteArray(kDocument)
             .replace(kHostPolicy, hostPolicyOf({allowed(a), allowed("window.b = 2;")}))
             .replace("<script src=\"/a.js\"></script>", "<script>" + a + "</script>")
             .replace("<script src=\"/b.js\"></script>", "<script>window.b = 2;</script>"),
         {allowed(a), allowed("window.b = 2;")}},
        {"a script that would end its element early stays asked for", kDocument, {script("/a.js", a), script("/b.js", b)},
         QByteArray(kDocument).replace(kHostPolicy, hostPolicyOf({allowed(a)})).replace("<script src=\"/a.js\"></script>",
                                                                                 "<script>" + a + "</script>"),
         {allowed(a)}},
        {"a script with a comment opening stays asked for", kDocument, {script("/a.js", "x<!--y")}, kDocument, {}},
        {"a script the document does not name is not added", ownPolicy, {script("/c.js", a)}, kDocument, {}},
        {"a document without a script policy is left as it is", "<script src=\"/a.js\"></script>", {script("/a.js", a)},
         "<script src=\"/a.js\"></script>", {}},
    };
    // The sources are checked beside the page because they list just what was written in: in the
    // second case the digest of a is there and that of b is not.
    for (const Case &c : cases) {
        const SceneWorldHostPage page = sceneWorldHostDocument(c.document, c.scripts, hostPolicyOf);
        EXPECT_EQ(page.document, c.expected) << c.name;
        EXPECT_EQ(page.scriptSources, c.sources) << c.name;
    }
}
