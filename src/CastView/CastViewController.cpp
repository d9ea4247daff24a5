#include "CastView/CastViewController.h"

CastViewController::CastViewController(QWidget *parent) : QWidget(parent) {}
