#pragma once
// The field where the user types a receiver's IP address or PIN, as the search
// view and the list view both show it: a rounded frame holding the text field
// (digits and full stops, at most 15 characters, no wide characters) and its
// round connect button, with the list of recently typed addresses offered
// under it. The owning view names the frame, field and button (their outlet
// names), styles the frame, and decides when suggestions show.
//
// Thread rule: main thread only.

#include <QWidget>

#include <utility>
#include <vector>

class QCompleter;
class QPushButton;
class QStringListModel;
class PinOrIpFormatter;
class TextFieldExpand;

class IpOrPinField : public QWidget {
    Q_OBJECT
public:
    explicit IpOrPinField(QWidget *parent = nullptr);

    TextFieldExpand *edit() const { return m_edit; }
    QPushButton *button() const { return m_button; }
    QString text() const;

    // Empties the field and forgets the last accepted text.
    void clear();
    // Puts the last accepted text back (an edit made while it may not change).
    void restoreLastText();
    // Checks the text just edited: without wide characters it is accepted (cut
    // to 15 characters) and true is returned; otherwise the last accepted
    // text is put back and false is returned.
    bool acceptEditedText();

    // The recently typed addresses, newest first, from the device history.
    void loadSuggestions();
    // Offers the remembered addresses that start with the prefix (all of them
    // for an empty prefix); hides the list when none does.
    void showSuggestions(const QString &prefix);
    void hideSuggestions();

    // Focus steps, as the field's owner hears them: the first click into the
    // field after it took focus offers every remembered address.
    void tookFocus() { m_justFocused = true; }
    void clickedAfterFocus();
    void lostFocus() { m_justFocused = false; }

signals:
    void edited();
    void connectClicked();
    // A suggestion was chosen: the field shows its address.
    void suggestionChosen(const QString &ip);

private:
    TextFieldExpand *m_edit = nullptr;
    QPushButton *m_button = nullptr;
    PinOrIpFormatter *m_formatter = nullptr;
    QCompleter *m_autoComplete = nullptr;
    QStringListModel *m_suggestionModel = nullptr;
    QString m_tmpEditVal;
    bool m_justFocused = false;
    std::vector<std::pair<QString, QString>> m_fiveConnectedIP; // address, name; newest first
};
