#ifndef SETUP_UPDATE_UPDATESWAPPROGRAM_H
#define SETUP_UPDATE_UPDATESWAPPROGRAM_H

// The program update_swap: the swap of the installation that holds the running program, with
// the install log, the setup tools' message box, the client's lock as the invoking user's and
// the detached launcher. Exit code: UpdateSwap's, or 1 when no install log can be named.
class UpdateSwapProgram
{
public:
    static int run(int argc, char **argv);
};

#endif
