#ifndef CONTROLLER_DEBUGLOG_H
#define CONTROLLER_DEBUGLOG_H

#include <vector>

// The XMPP traffic log: turns the bytes that the XMPP client sends and receives
// into Info lines of the system log, one per tag or text, indented by nesting,
// each chunk under a "RECV"/"SEND" header with the local time. The text after
// a SASL auth element is written as "## TEXT REMOVED ##".
//
// One object serves the whole process (instance()); it is called on the
// signalling thread only. Unfinished tags wait in a buffer per direction until
// their end arrives, also across connections.
class DebugLog
{
public:
    // The most bytes a direction keeps while it waits for the end of a tag.
    // A peer that sends more without one loses those bytes from the log.
    static constexpr int MaxBufferSize = 1 << 20;
    // The widest indentation printed, however deep the tags nest.
    static constexpr int MaxIndent = 100;

    DebugLog();
    ~DebugLog();

    DebugLog(const DebugLog &) = delete;
    DebugLog &operator=(const DebugLog &) = delete;

    static DebugLog *instance();

    // What the XMPP client read from its stream.
    void LogInput(const char *data, int len);
    // What the XMPP client wrote to its stream.
    void LogOutput(const char *data, int len);

    // Prints the complete tags and texts of buf[0, *len) and moves what is left
    // to the front of buf, setting *len to its length. |output| picks the
    // header and the direction's auth state.
    void PrintStanzas(char *buf, int *len, bool output);

private:
    struct Direction {
        std::vector<char> bytes; // its size is the capacity
        int length = 0;
        bool censorNextText = false;
    };

    void feed(Direction &direction, const char *data, int len, bool output);
    static void grow(Direction &direction, int needed);

    Direction m_input;
    Direction m_output;
};

#endif
