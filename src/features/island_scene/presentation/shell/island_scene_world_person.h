#pragma once

// One person's badge over the native scene world: a 112 x 76 box whose avatar, ringed by who is
// speaking and who is the user, stands above the person's projected point, with the name (and a
// sound-wave mark while speaking) under it and, in a voice room, the room's name. The badge is one
// accessible node whose label tells the same ("澜屿旅人，你，正在说话，语音房：夜谈小屋，已静音").
// Badges are whole widgets, so a nearer person's badge covers a farther one's entirely.
//
//   auto *badge = new IslandSceneWorldPerson(overlay);
//   badge->apply(character, islandId, avatars);
//   badge->move(screenPoint.toPoint() + IslandSceneWorldPerson::origin);

#include "features/island_scene_model/render/island_scene_character.h"

#include <QWidget>

#include <memory>

class AvatarImageController;
class VantrelIconLabel;
class VantrelUserAvatar;

class IslandSceneWorldPerson final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize size{112, 76};
    // The box's top-left, from the projected point of the person.
    static constexpr QPoint origin{-56, -47};

    explicit IslandSceneWorldPerson(QWidget *parent);

    void apply(const IslandSceneCharacter &person, const QString &islandId, std::shared_ptr<AvatarImageController> avatars);
    [[nodiscard]] const IslandSceneCharacter &person() const { return _person; }
    [[nodiscard]] VantrelUserAvatar *avatar() const { return _avatar; }

    // The accessible label of a person: the name, then who they are and what they do.
    [[nodiscard]] static QString labelFor(const IslandSceneCharacter &person);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    IslandSceneCharacter _person;
    VantrelUserAvatar *_avatar = nullptr;    // a child
    VantrelIconLabel *_speaking = nullptr;   // a child while speaking
};
