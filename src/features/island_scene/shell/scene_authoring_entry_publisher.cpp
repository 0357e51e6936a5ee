/*
 * Offers one entry action at a time through a notifier, with each change to the notifier made from
 * the after-frame runner. An update keeps the current publication while notifier and owner are
 * unchanged, otherwise it retires that one and builds another. The published action leads back to
 * its publication weakly and tests `active` and availability again when called. Deferred steps
 * hold the publication, not the publisher, so they can still run after the publisher is gone.
 */
#include "features/island_scene/shell/scene_authoring_entry_publisher.h"

void SceneEntryNotifier::setValue(SceneEntryAction value)
{
    // Shared pointers compare by identity, so publishing the same action object again wakes no
    // listener.
    if (value == _value) {
        return;
    }
    _value = std::move(value);
    _listeners.notify();
}

struct SceneAuthoringEntryPublisher::Publication {
    std::shared_ptr<SceneEntryNotifier> notifier;
    QString owner;
    bool active = true;
    bool scheduled = false;
    std::function<bool()> available;
    std::function<void()> launch;
    // Created once, the same object for the publication's life.
    SceneEntryAction callback;

    void publish(SceneEntryAction action) const
    {
        if (notifier) {
            notifier->setValue(std::move(action));
        }
    }
    void runLaunch() const
    {
        if (active && available && available() && launch) {
            launch();
        }
    }
};

SceneAuthoringEntryPublisher::SceneAuthoringEntryPublisher(AfterFrame afterFrame) : _afterFrame(std::move(afterFrame))
{
}

SceneAuthoringEntryPublisher::~SceneAuthoringEntryPublisher()
{
    dispose();
}

void SceneAuthoringEntryPublisher::update(std::function<bool()> available, std::shared_ptr<SceneEntryNotifier> notifier,
                                          std::function<void()> launch, QString owner)
{
    if (_disposed) {
        return;
    }
    if (!_current || _current->notifier != notifier || _current->owner != owner) {
        _retire();
        auto publication = std::make_shared<Publication>();
        publication->notifier = std::move(notifier);
        publication->owner = std::move(owner);
        std::weak_ptr<Publication> weak = publication;
        // Weak, because the publication owns this callback: a strong capture would form a cycle.
        // An action still held elsewhere then does nothing.
        publication->callback = std::make_shared<const std::function<void()>>([weak] {
            if (auto p = weak.lock()) {
                p->runLaunch();
            }
        });
        _current = std::move(publication);
    }
    // Replaced even when the publication is kept, so an action already handed out runs the newest
    // `launch`.
    _current->available = std::move(available);
    _current->launch = std::move(launch);
    // Several updates before the frame share one step, which reads `available` only when it runs.
    if (!_current->scheduled) {
        _schedulePublish(_current);
    }
}

void SceneAuthoringEntryPublisher::_schedulePublish(const std::shared_ptr<Publication> &publication)
{
    publication->scheduled = true;
    _afterFrame([publication] {
        publication->scheduled = false;
        if (publication->active) {
            const bool available = publication->available && publication->available();
            publication->publish(available ? publication->callback : SceneEntryAction());
        }
    });
}

void SceneAuthoringEntryPublisher::_retire()
{
    std::shared_ptr<Publication> publication = std::exchange(_current, {});
    if (!publication) {
        return;
    }
    // Takes effect at once, while the notifier is cleared only after the frame; in between, the
    // old action is already inert.
    publication->active = false;
    // A newer publication's value in the same notifier is left alone.
    _afterFrame([publication] {
        if (publication->notifier && publication->notifier->value() == publication->callback) {
            publication->publish({});
        }
    });
}

void SceneAuthoringEntryPublisher::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    _retire();
}
