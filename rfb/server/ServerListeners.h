#ifndef RFB_SERVER_SERVERLISTENERS_H
#define RFB_SERVER_SERVERLISTENERS_H

#include "rfb/common/CursorShape.h"
#include "rfb/common/StringStorage.h"
#include "rfb/server/UpdateContainer.h"

class Desktop;
class RfbClient;

// The small interfaces through which the clients and the desktop reach the client manager.
// Threads are named at each operation.

// The desktop's clipboard changed (desktop's clipboard thread).
class ClipboardListener
{
public:
  virtual void onLocalClipboardChanged(const StringStorage *text) = 0;

protected:
  ~ClipboardListener() {}
};

// The desktop's thread hands updates to the peers and asks whether anyone waits.
class UpdateSendingListener
{
public:
  virtual ~UpdateSendingListener() {}
  virtual void distributeUpdate(const UpdateContainer *container,
                                const CursorShape *cursorShape) = 0;
  virtual bool anyClientAwaitsUpdate() = 0;
};

// The desktop failed and cannot go on (any desktop thread).
class AbnormDeskTermListener
{
public:
  virtual ~AbnormDeskTermListener() {}
  virtual void onAbnormalDesktopTerminate() = 0;
};

// A client thread reports that it is ending (called twice: closing, then closed).
class ClientTerminationListener
{
public:
  virtual ~ClientTerminationListener() {}
  virtual void onClientEnded() = 0;
};

// The access questions of a client thread during its handshake.
class ClientAuthListener
{
public:
  virtual ~ClientAuthListener() {}
  // The shared desktop for an authorised client; never null (throws Exception instead).
  virtual Desktop *onClientAuthorised(RfbClient *client) = 0;
  virtual bool isPeerBanned(RfbClient *client) = 0;
  virtual void noteAuthFailure(RfbClient *client) = 0;
  virtual bool checkAccess(RfbClient *client) = 0;
};

// Makes the desktop; the factory outlives the client manager that uses it.
class DesktopFactory
{
public:
  virtual Desktop *makeDesktop(ClipboardListener *clipboardListener,
                               UpdateSendingListener *updateListener,
                               AbnormDeskTermListener *terminationListener,
                               class LogWriter *log) = 0;

protected:
  ~DesktopFactory() {}
};

// Where connection events go (peer names and disconnect texts).
class NewConnectionEvents
{
public:
  virtual ~NewConnectionEvents() {}
  virtual void onAuthenticated(const StringStorage *peerName) = 0;
  virtual void onAuthFailed(const StringStorage *peerName) = 0;
  virtual void onDisconnect(const StringStorage *message) = 0;
};

#endif
