// GStreamer first: Qt's keyword macros would break its headers.
#include <gst/gst.h>

#include "TipsSound.h"

#include <QFile>
#include <QTimer>

namespace {

// The end of a sound is noticed at the next poll, so sigFinished comes up to about 20 ms late.
const int PollMs = 20;

} // namespace

TipsSound::TipsSound(const QString &file, QObject *parent)
    : QObject(parent), m_file(file), m_poll(new QTimer(this))
{
    m_poll->setInterval(PollMs);
    connect(m_poll, &QTimer::timeout, this, &TipsSound::pollBus);
}

TipsSound::~TipsSound()
{
    stop();
}

bool TipsSound::play()
{
    // Releases a pipeline still playing before m_pipeline is set anew; the sound cut short emits
    // no sigFinished.
    stop();
    if (!QFile::exists(m_file) || !gst_init_check(nullptr, nullptr, nullptr))
        return false;
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        "filesrc name=file ! wavparse ! audioconvert ! audioresample ! autoaudiosink", &error);
    if (!pipeline) {
        g_clear_error(&error);
        return false;
    }
    // gst_parse_launch can return a pipeline and still set an error, so it is freed on this path
    // too.
    g_clear_error(&error);
    GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    // Set as a property, not written into the launch text, so spaces or quotes in the path need no
    // escaping.
    g_object_set(source, "location", QFile::encodeName(m_file).constData(), nullptr);
    gst_object_unref(source);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return false;
    }
    m_pipeline = pipeline;
    m_poll->start();
    return true;
}

void TipsSound::pollBus()
{
    if (!m_pipeline)
        return;
    GstBus *bus = gst_element_get_bus(m_pipeline);
    GstMessage *message = gst_bus_pop_filtered(
        bus, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    if (!message)
        return;
    const bool played = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    gst_message_unref(message);
    // Stops before emitting, so a slot sees isPlaying() false and may call play() again.
    stop();
    emit sigFinished(played);
}

void TipsSound::stop()
{
    m_poll->stop();
    if (!m_pipeline)
        return;
    // GStreamer requires the NULL state before the last reference goes.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
}
