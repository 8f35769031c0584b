/*
 * Refuses every call at once, whatever peer is named.
 */
#include "model/NoMediaCalls.h"

bool NoMediaCalls::placeCall(const std::string &)
{
    return false;
}
