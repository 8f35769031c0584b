#ifndef UI_TIPSSOUND_H
#define UI_TIPSSOUND_H

#include <QObject>
#include <QString>

class QTimer;
typedef struct _GstElement GstElement;

// The notice sound: a short wave file played through GStreamer (the desktop's default audio
// output) without holding up the GUI thread. A new play() cuts one still playing short. A
// missing file or a missing audio output plays nothing, and nothing is reported to the user.
//
// Threads: GUI thread only. The pipeline's own threads are GStreamer's; its bus is polled from
// a timer of this object while a sound plays.
class TipsSound : public QObject
{
    Q_OBJECT

public:
    explicit TipsSound(const QString &file, QObject *parent = nullptr);
    ~TipsSound() override;

    // Starts the sound; false when the file does not exist or the pipeline cannot start.
    bool play();
    bool isPlaying() const { return m_pipeline != nullptr; }

signals:
    // The sound has ended: played to the end, or stopped by an error of the output.
    void sigFinished(bool played);

private:
    void pollBus();
    void stop();

    const QString m_file;
    GstElement *m_pipeline = nullptr;
    QTimer *m_poll = nullptr;
};

#endif
