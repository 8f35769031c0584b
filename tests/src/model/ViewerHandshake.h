/*
 * Plays an RFB client in one straight pass, taking turns with the server: version, security type,
 * security result, then ClientInit and ServerInit. Any Exception on the way ends the pass as
 * "channel closed".
 */
#ifndef TESTS_SRC_MODEL_VIEWERHANDSHAKE_H
#define TESTS_SRC_MODEL_VIEWERHANDSHAKE_H

#include "rfb/common/DataInputStream.h"
#include "rfb/common/Exception.h"
#include "vncjingle/vncjinglesocket.h"

#include <string>

// The viewer's side of the RFB handshake over |socket|, version 3.8 and security None:
// "served" once ServerInit has come, else what went wrong.
inline std::string viewerHandshake(VncJingleSocket *socket)
{
    try {
        DataInputStream in(socket);
        char version[12];
        in.readFully(version, sizeof(version));
        socket->write("RFB 003.008\n", 12);
        const uint8_t types = in.readUInt8();
        // Zero security types means that the server refuses; a length and the reason text follow
        // instead of a list.
        if (types == 0) {
            std::string reason(in.readUInt32(), '\0');
            in.readFully(&reason[0], reason.size());
            return reason;
        }
        std::string list(types, '\0');
        in.readFully(&list[0], list.size());
        const char none = 1, shared = 1;
        socket->write(&none, 1);
        if (in.readUInt32() != 0)
            return "security failed";
        socket->write(&shared, 1);
        // Width and height take two bytes each and the pixel format sixteen; the name's length
        // comes next.
        char init[20];
        in.readFully(init, sizeof(init));
        std::string name(in.readUInt32(), '\0');
        in.readFully(&name[0], name.size());
        return "served";
    } catch (const Exception &) {
        return "channel closed";
    }
}

#endif
