#pragma once

// The host page as the client serves it: its own scripts written into the document, each allowed
// by its digest in the page's script policy, so that the page runs as soon as its document
// arrives instead of asking the client for each script in turn. The scripts stay served on
// their own paths too (the page reads the renderer back for its digest).

#include <QByteArray>
#include <QList>

#include <functional>

struct SceneWorldHostScript final {
    QByteArray path;   // as the document names it: <script src="PATH"></script>
    QByteArray bytes;
    QByteArray sha256; // of `bytes`, the raw digest (the caller has it from checking them)
};

struct SceneWorldHostPage final {
    QByteArray document;
    // What the policy allows besides 'self': one "'sha256-…'" per script written in.
    QList<QByteArray> scriptSources;
};

// Writes the scripts in and replaces the content of the document's policy element with
// `policyOf(scriptSources)`, so that the policy the document carries is the one the client
// serves it with. A script that is not named, or whose text could end its element early, stays
// as it is; a document without a "script-src 'self'" policy element is returned unchanged.
[[nodiscard]] SceneWorldHostPage sceneWorldHostDocument(
    const QByteArray &document, const QList<SceneWorldHostScript> &scripts,
    const std::function<QByteArray(const QList<QByteArray> &)> &policyOf);
