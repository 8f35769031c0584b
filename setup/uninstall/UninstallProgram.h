#ifndef SETUP_UNINSTALL_UNINSTALLPROGRAM_H
#define SETUP_UNINSTALL_UNINSTALLPROGRAM_H

// The uninstall_velmar program: refuses while the client, the installer or another setup
// program runs (each refusal logged, told, and answered with a non-zero exit code), else
// runs the uninstaller's window. Exit code 0 only when everything was removed.
class UninstallProgram
{
public:
    static int run(int argc, char **argv);
};

#endif
