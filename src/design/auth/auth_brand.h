#pragma once

// The headline block of the sign-in frame: AuthBrandHeader (title, tagline and, outside the
// developer entry, IslandLifeDetails) and IslandLifeDetails, the row of three landmarks:
// thumbnails with labels when wide, small icons with labels when compact.

#include <QWidget>

class QLabel;

class IslandLifeDetails final : public QWidget {
    Q_OBJECT

public:
    static constexpr char defaultThumbnailRoot[] = ":/assets/scene_world_visuals/toy_landmarks_v2/thumbnails/";
    static constexpr int thumbnailSize = 102;

    explicit IslandLifeDetails(bool compact, QWidget *parent = nullptr,
                               const QString &thumbnailRoot = QString::fromLatin1(defaultThumbnailRoot));

    // The thumbnail boxes (wide only); an unreadable thumbnail leaves an empty box of the same size.
    [[nodiscard]] QList<QLabel *> thumbnails() const { return _thumbnails; }
    [[nodiscard]] QList<QLabel *> labels() const { return _labels; }

private:
    QList<QLabel *> _thumbnails;
    QList<QLabel *> _labels;
};

class AuthBrandHeader final : public QWidget {
    Q_OBJECT

public:
    AuthBrandHeader(bool compact, bool developerEntry, QWidget *parent = nullptr);

    [[nodiscard]] QLabel *title() const { return _title; }
    [[nodiscard]] IslandLifeDetails *details() const { return _details; }

private:
    QLabel *_title;
    IslandLifeDetails *_details = nullptr;
};
