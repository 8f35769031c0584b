#ifndef PLATFORM_DETACHEDLAUNCHER_H
#define PLATFORM_DETACHEDLAUNCHER_H

#include <string>
#include <vector>

// Starts a program that lives on by itself: in a session of its own and reparented away from
// the starter (a double fork), so the starter may end at once and no zombie is left behind.
// The path and arguments reach the program as an argument list, never through a shell.
//
// A starter running as root on behalf of a user (SUDO_UID, else PKEXEC_UID, names a user
// other than root) starts the program as that user: with the user's groups, group and user id
// (set for good, so that root cannot be regained) and an environment made from the user's
// account (HOME, USER, LOGNAME, SHELL, a default PATH) plus DISPLAY and XAUTHORITY when set and
// XDG_RUNTIME_DIR=/run/user/<uid>; nothing else of root's environment goes along. Root without
// such a user starts nothing. Any other starter passes on its own environment and rights.
class DetachedLauncher
{
public:
    enum Result {
        Started,
        NoInvokingUser, // running as root, but no user other than root asked for it
        Failed,         // the program could not be started (see the error text)
    };

    // Returns once the program runs (its exec succeeded) or has failed to start. An empty
    // working folder keeps the starter's; it is entered with the rights the program runs with.
    static Result start(const std::string &program, const std::vector<std::string> &arguments,
                        const std::string &workingFolder, std::string *error = nullptr);

    // The user id that SUDO_UID, else PKEXEC_UID, names; -1 when neither is a plain decimal
    // number.
    static long invokingUserId();

    static const char *const DefaultPath;
};

#endif
