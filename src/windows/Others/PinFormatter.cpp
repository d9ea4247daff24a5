/*
 * Judges proposed text by its length and by the characters in the inserted range, with validate
 * passing the whole text as that range.
 */
#include "Others/PinFormatter.h"

#include <algorithm>

PinFormatter::PinFormatter(QObject *parent) : QValidator(parent) {}

bool PinFormatter::isAllowed(QChar c) const
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool PinFormatter::isPartialStringValid(const QString &proposed, int originalSelectionStart, int proposedCursor,
                                        QString *error) const
{
    if (proposed.isEmpty())
        return true;
    // The limit starts at 0, so until setInputMaxLength is called nothing but empty text passes.
    if (proposed.size() > m_maxLength)
        return false;
    // With selection start 2 and cursor 4, the characters at 2 and 3 are checked.
    for (int i = std::max(0, originalSelectionStart); i < proposedCursor && i < proposed.size(); ++i) {
        if (!isAllowed(proposed[i])) {
            if (error)
                *error = QStringLiteral("不是数字和字母");
            return false;
        }
    }
    return true;
}

QValidator::State PinFormatter::validate(QString &input, int &) const
{
    return isPartialStringValid(input, 0, static_cast<int>(input.size())) ? Acceptable : Invalid;
}
