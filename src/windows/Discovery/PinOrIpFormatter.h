#pragma once
// Entry filter of the IP-or-PIN field: as the PIN filter, and the full stop
// of an address is accepted as well.

#include "Others/PinFormatter.h"

class PinOrIpFormatter : public PinFormatter {
    Q_OBJECT
public:
    explicit PinOrIpFormatter(QObject *parent = nullptr) : PinFormatter(parent) {}

protected:
    bool isAllowed(QChar c) const override { return c == QLatin1Char('.') || PinFormatter::isAllowed(c); }
};
