/*
 * Wraps C reference counting in move-only C++ owners, each parameterised with the function that
 * gives its kind of object back. Constructing or resetting an owner takes over a reference without
 * adding one, so a borrowed pointer goes through ref() first. Where a closure must be copyable,
 * shareElement() gives a shared pointer instead.
 */
#pragma once

#include <gst/gst.h>

#include <memory>
#include <utility>

// Owning pointers to GStreamer and GLib objects: one reference each, dropped when they go.
namespace webrtc::gst {

// The release function is part of the type, so an owner stores nothing but the pointer.
template <typename T, void (*Unref)(T *)>
class Owned final {
public:
    Owned() = default;
    // Takes the reference the caller holds.
    explicit Owned(T *adopted) : _value(adopted) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    // The source is left null, so its destructor releases nothing.
    Owned(Owned &&other) noexcept : _value(std::exchange(other._value, nullptr)) {}
    Owned &operator=(Owned &&other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other._value, nullptr));
        }
        return *this;
    }
    ~Owned() { reset(); }

    void reset(T *adopted = nullptr)
    {
        // The new pointer is in place before the old one is released. The test also keeps null
        // away from Unref, as the GStreamer unref functions require an object.
        if (T *old = std::exchange(_value, adopted)) {
            Unref(old);
        }
    }
    // The caller now has to drop the reference.
    [[nodiscard]] T *release() { return std::exchange(_value, nullptr); }
    [[nodiscard]] T *get() const { return _value; }
    T *operator->() const { return _value; }
    explicit operator bool() const { return _value != nullptr; }

private:
    T *_value = nullptr;
};

// Elements, pads and buses are all GstObjects.
template <typename T>
void unrefGstObject(T *object)
{
    // gst_object_unref takes an untyped pointer; the template supplies the exact signature that
    // Owned expects.
    gst_object_unref(object);
}
inline void unrefCaps(GstCaps *caps)
{
    gst_caps_unref(caps);
}
inline void freeStructure(GstStructure *structure)
{
    gst_structure_free(structure);
}
inline void unrefBuffer(GstBuffer *buffer)
{
    gst_buffer_unref(buffer);
}
inline void unrefSample(GstSample *sample)
{
    gst_sample_unref(sample);
}
inline void unrefMessage(GstMessage *message)
{
    gst_message_unref(message);
}
inline void freeText(gchar *text)
{
    g_free(text);
}
inline void freeError(GError *error)
{
    g_error_free(error);
}

using ElementPtr = Owned<GstElement, unrefGstObject<GstElement>>;
using PadPtr = Owned<GstPad, unrefGstObject<GstPad>>;
using BusPtr = Owned<GstBus, unrefGstObject<GstBus>>;
using CapsPtr = Owned<GstCaps, unrefCaps>;
using StructurePtr = Owned<GstStructure, freeStructure>;
using BufferPtr = Owned<GstBuffer, unrefBuffer>;
using SamplePtr = Owned<GstSample, unrefSample>;
using MessagePtr = Owned<GstMessage, unrefMessage>;
using TextPtr = Owned<gchar, freeText>;
using ErrorPtr = Owned<GError, freeError>;

// A new reference to an object the caller does not own.
template <typename T>
[[nodiscard]] T *ref(T *object)
{
    return object ? static_cast<T *>(gst_object_ref(object)) : nullptr;
}

// A reference that copies share, for closures handed between threads.
using SharedElement = std::shared_ptr<GstElement>;
[[nodiscard]] inline SharedElement shareElement(GstElement *element)
{
    return SharedElement(ref(element), [](GstElement *held) {
        // A shared_ptr built from null with a deleter still calls that deleter, hence the test.
        if (held) {
            gst_object_unref(held);
        }
    });
}

} // namespace webrtc::gst
