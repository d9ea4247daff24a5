/*
 * Answers the location question with a constant; nothing is queried.
 */
#include "App/VELocationServer.h"

VELocationServer *VELocationServer::getInstance()
{
    static VELocationServer *s = new VELocationServer;
    return s;
}

long long VELocationServer::getLocationServerStatus() { return 1; }
