// AppDelegate: hosting of the mirror receiver and its callback table.
#include "App/AppDelegate.h"

#include "App/VemoraGlobal.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "Platform/Log.h"

#include <QTimer>

void AppDelegate::startMirrorRxServicePack()
{
    VemoraGlobal::setH264Decoder(std::make_shared<H264Decoder>());
    QTimer::singleShot(1000, this, [this] { checkMirrorRxServerStatus(); });
}

void AppDelegate::checkMirrorRxServerStatus() {}

void AppDelegate::restartMirrorRxServer() {}
