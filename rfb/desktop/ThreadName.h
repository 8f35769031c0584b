#ifndef RFB_DESKTOP_THREADNAME_H
#define RFB_DESKTOP_THREADNAME_H

// Names the calling thread (at most 15 characters show), so that the desktop's threads can be
// told apart in a debugger, in top and in /proc.
class ThreadName
{
public:
  static void set(const char *name);
};

#endif
