#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include "ConnectSucceedView/ConnectSucceedOperator.h"

ConnectSucceedViewController::ConnectSucceedViewController(QWidget *parent) : QWidget(parent)
{
    setAccessibleName("ConnectSucceedViewController");
}

ConnectSucceedViewController::~ConnectSucceedViewController() = default;

void ConnectSucceedViewController::updateUIForServerType() {}

void ConnectSucceedViewController::cast_disConnectOperator()
{
    if (m_delegate)
        m_delegate->disConnectOperator();
}
