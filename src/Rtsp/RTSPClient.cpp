/*
 * stopMirror does nothing, and isBusy in the header answers false.
 */
#include "Rtsp/RTSPClient.h"

void RTSPClient::stopMirror() {}
