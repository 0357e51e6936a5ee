// The elements through which the media layer reaches each host's sound devices: a table of the
// choice per host, and on this host (under the tests' own sound server) that the chosen source
// and sink take their settings, and that the chosen device provider lists the sine source under
// the id that the source's "device" takes.

#include "platform/webrtc/gst/audio_host_elements.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "support/sound_server.h"

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using webrtc::gst::AudioHost;
using webrtc::gst::audioHostElements;

std::string factoryOf(const QByteArray &launch)
{
    return launch.split(' ').value(0).toStdString();
}

// Whether `launch` builds, with every setting known to its element.
bool builds(const QByteArray &launch)
{
    GError *error = nullptr;
    GstElement *element = gst_parse_launch(launch.constData(), &error);
    const bool built = element && !error;
    if (error)
        g_error_free(error);
    if (element)
        gst_object_unref(element);
    return built;
}

TEST(AudioHostElements, EachHostReachesItsSoundDevicesThroughItsOwnElements)
{
    struct Row {
        AudioHost host;
        const char *source;
        const char *sink;
        const char *provider;
        const char *idProperty;
    };
    const Row rows[] = {
        {AudioHost::windows, "wasapisrc", "wasapisink", "wasapideviceprovider", "device"},
        {AudioHost::posix, "pulsesrc", "pulsesink", "pulsedeviceprovider", "internal-name"},
    };
    for (const Row &row : rows) {
        const auto elements = audioHostElements(row.host);
        EXPECT_EQ(factoryOf(elements.source), row.source);
        EXPECT_EQ(factoryOf(elements.sink), row.sink);
        EXPECT_EQ(elements.deviceProvider.toStdString(), row.provider);
        EXPECT_EQ(elements.deviceIdProperty.toStdString(), row.idProperty);
    }
#ifdef _WIN32
    EXPECT_EQ(webrtc::gst::currentAudioHost(), AudioHost::windows);
#else
    EXPECT_EQ(webrtc::gst::currentAudioHost(), AudioHost::posix);
#endif
}

TEST(AudioHostElements, ThisHostsElementsTakeTheirSettingsAndListTheSineSource)
{
    vantrel::test::SoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.startupError().toStdString();
    ASSERT_TRUE(webrtc::gst::startGStreamer());
    const auto elements = webrtc::gst::hostAudioElements();
    EXPECT_TRUE(builds(elements.source + " ! fakesink")) << elements.source.toStdString();
    EXPECT_TRUE(builds("audiotestsrc num-buffers=1 ! " + elements.sink)) << elements.sink.toStdString();

    GstDeviceProvider *provider = gst_device_provider_factory_get_by_name(elements.deviceProvider.constData());
    ASSERT_NE(provider, nullptr) << elements.deviceProvider.toStdString();
    bool listed = false;
    GList *devices = gst_device_provider_get_devices(provider);
    for (GList *it = devices; it; it = it->next) {
        GObject *device = G_OBJECT(it->data);
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), elements.deviceIdProperty.constData()))
            continue;
        gchar *id = nullptr;
        g_object_get(device, elements.deviceIdProperty.constData(), &id, nullptr);
        listed = listed || (id && std::string(id) == vantrel::test::SoundServer::kSineSource);
        g_free(id);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    EXPECT_TRUE(listed);
}

} // namespace
