#include "FileExchange/ReceiveFileWindowController.h"

ReceiveFileWindowController *ReceiveFileWindowController::sharedReceiveFileWindow()
{
    static ReceiveFileWindowController *shared = new ReceiveFileWindowController;
    return shared;
}

void ReceiveFileWindowController::showWindow() {}
void ReceiveFileWindowController::updateUI(const QString &, const QString &, const QString &) {}
