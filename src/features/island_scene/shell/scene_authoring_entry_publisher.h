#pragma once

// SceneAuthoringEntryPublisher: how a scene session offers the island home an entry action (open
// the AI authoring preview, open world editing, dismiss a staged touch edit). The action reaches
// the home's notifier only after a frame, never while a view is being built; while the entry
// belongs to the same owner the home keeps seeing the same action object, and an entry that was
// replaced or whose availability ended does nothing when called.
//
//   SceneAuthoringEntryPublisher publisher([&](auto cb) { host.addPostFrameCallback(cb); });
//   publisher.update([&] { return canAuthor(); }, notifier, [&] { openPreview(); }, owner);
//   publisher.dispose();

#include "base/async/listener_list.h"

#include <QString>

#include <functional>
#include <memory>

// The action the island home may run, or none. Listeners hear only real changes.
using SceneEntryAction = std::shared_ptr<const std::function<void()>>;

class SceneEntryNotifier final {
public:
    [[nodiscard]] const SceneEntryAction &value() const { return _value; }
    void setValue(SceneEntryAction value);
    [[nodiscard]] async::Subscription listen(std::function<void()> listener) { return _listeners.add(std::move(listener)); }

private:
    SceneEntryAction _value;
    async::ListenerList<> _listeners{"scene-entry-notifier"};
};

class SceneAuthoringEntryPublisher final {
public:
    using AfterFrame = std::function<void(std::function<void()>)>;

    explicit SceneAuthoringEntryPublisher(AfterFrame afterFrame);
    ~SceneAuthoringEntryPublisher();
    SceneAuthoringEntryPublisher(const SceneAuthoringEntryPublisher &) = delete;
    SceneAuthoringEntryPublisher &operator=(const SceneAuthoringEntryPublisher &) = delete;

    // `owner` is compared by value: an equal owner keeps the publication and its action object.
    void update(std::function<bool()> available, std::shared_ptr<SceneEntryNotifier> notifier,
                std::function<void()> launch, QString owner);
    void dispose();

private:
    struct Publication;
    void _retire();
    void _schedulePublish(const std::shared_ptr<Publication> &publication);

    AfterFrame _afterFrame;
    std::shared_ptr<Publication> _current;
    bool _disposed = false;
};
