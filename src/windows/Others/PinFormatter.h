#pragma once
// Entry filter of PIN and password fields: at most inputMaxLength characters,
// and every inserted character an ASCII letter or digit. The value read back
// from the field is its text in upper case (objectValue).

#include <QString>
#include <QValidator>

class PinFormatter : public QValidator {
    Q_OBJECT
public:
    explicit PinFormatter(QObject *parent = nullptr);

    void setInputMaxLength(int length) { m_maxLength = length; }
    int getInputMaxLength() const { return m_maxLength; }

    // The edit that turned the original text into the proposed one, with the
    // selection start before the edit and the cursor after it. A refused edit
    // gives "不是数字和字母" as its error when error is given.
    bool isPartialStringValid(const QString &proposed, int originalSelectionStart, int proposedCursor,
                              QString *error = nullptr) const;
    static QString objectValue(const QString &text) { return text.toUpper(); }
    static QString stringForObjectValue(const QString &value) { return value; }

    // Qt sees only the proposed text: it is checked whole, which is the same
    // judgement since the text before the edit already passed.
    State validate(QString &input, int &pos) const override;

protected:
    // Characters an edit may insert.
    virtual bool isAllowed(QChar c) const;

private:
    int m_maxLength = 0;
};
