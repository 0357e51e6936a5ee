#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// How a caller stops an upload: cancel() ends the local work and keeps the upload resumable;
// abort() also asks the pipeline to cancel the upload at the service. Shared by pointer between
// the caller and the pipeline; lives on the UI thread.
class MediaUploadCancellation final {
public:
    // Throws once the caller's own operation is no longer current (a closed screen, a superseded
    // save). The token never calls it; the pipeline calls it at each of its checks.
    using CheckCurrent = std::function<void()>;
    using Listener = std::function<void()>;
    using ListenerId = quint64;

    explicit MediaUploadCancellation(CheckCurrent checkCurrent = {}) : _checkCurrent(std::move(checkCurrent)) {}

    [[nodiscard]] static std::shared_ptr<MediaUploadCancellation> create(CheckCurrent checkCurrent = {})
    {
        return std::make_shared<MediaUploadCancellation>(std::move(checkCurrent));
    }

    [[nodiscard]] const CheckCurrent &checkCurrent() const { return _checkCurrent; }
    [[nodiscard]] bool isCancelled() const { return _cancelled; }
    [[nodiscard]] bool isAborted() const { return _aborted; }

    // Calls every listener once, in registration order; later calls do nothing.
    void cancel()
    {
        if (_cancelled) {
            return;
        }
        _cancelled = true;
        auto listeners = std::move(_listeners);
        _listeners.clear();
        for (auto &entry : listeners) {
            entry.listener();
        }
    }

    // Marks the token aborted, then cancels it (listeners run only once in all).
    void abort()
    {
        _aborted = true;
        cancel();
    }

    // Runs the listener at once when already cancelled; the id then removes nothing.
    ListenerId addCancelListener(Listener listener)
    {
        const ListenerId id = ++_nextId;
        if (_cancelled) {
            listener();
            return id;
        }
        _listeners.push_back({id, std::move(listener)});
        return id;
    }

    void removeCancelListener(ListenerId id)
    {
        std::erase_if(_listeners, [id](const Entry &entry) { return entry.id == id; });
    }

private:
    struct Entry {
        ListenerId id;
        Listener listener;
    };

    CheckCurrent _checkCurrent;
    bool _cancelled = false;
    bool _aborted = false;
    ListenerId _nextId = 0;
    std::vector<Entry> _listeners;
};
