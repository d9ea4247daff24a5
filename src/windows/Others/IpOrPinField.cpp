/*
 * Builds an address entry field with a connect button and drives its suggestion popup. Typing
 * comes out as the edited signal; acceptEditedText then either stores the text as the last
 * accepted one or puts the former one back. Suggestions take a separate path: loadSuggestions
 * fills the list from the device history, showSuggestions filters it into the completer's model,
 * and a choice writes the address into the field and emits suggestionChosen. Until loadSuggestions
 * has run, showSuggestions has nothing to offer.
 */
#include "Others/IpOrPinField.h"

#include "App/VemoraGlobal.h"
#include "Discovery/PinOrIpFormatter.h"
#include "HistoryDevicesView/DeviceHistoryRecords.h"
#include "Others/TextFieldExpand.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStringListModel>

namespace {
QString suggestionTitle(const QString &ip, const QString &name)
{
    if (name == QLatin1String(" ") || name.isEmpty())
        return ip;
    return QStringLiteral("%1  (%2)").arg(ip, name);
}
} // namespace

IpOrPinField::IpOrPinField(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, true);
    m_edit = new TextFieldExpand(this);
    m_edit->setAccessibleName(Localized("SearchDevice_IPOrPinEdit"));
    m_edit->setPlaceholderText(Localized("SearchDevice_IPOrPinEdit"));
    m_edit->setFrame(false);
    m_edit->setStyleSheet(Theme::lineEditStyle(Theme::kBodySize));
    m_formatter = new PinOrIpFormatter(this);
    m_formatter->setInputMaxLength(15);
    m_edit->setValidator(m_formatter);
    m_button = new QPushButton(QString::fromUtf8("\u2192"), this);
    m_button->setAccessibleName(Localized("ShowDevice_ConnectButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFixedSize(34, 34);
    m_button->setStyleSheet(Theme::roundAccentButtonStyle(17, 18));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 4, 5, 4);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);

    m_suggestionModel = new QStringListModel(this);
    m_autoComplete = new QCompleter(m_suggestionModel, this);
    m_autoComplete->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    // Attached with setWidget and not QLineEdit::setCompleter, so the line edit does not open the
    // popup by itself while the user types. The unfiltered mode fits this, since showSuggestions
    // has already picked the matching entries.
    m_autoComplete->setWidget(m_edit);
    connect(m_autoComplete, qOverload<const QString &>(&QCompleter::activated), this, [this](const QString &title) {
        const QString ip = title.section(QLatin1Char(' '), 0, 0);
        m_edit->setText(ip);
        emit suggestionChosen(ip);
    });
    // textEdited fires for user edits but not for setText, so putting text back in
    // acceptEditedText does not set off another edited signal.
    connect(m_edit, &QLineEdit::textEdited, this, &IpOrPinField::edited);
    connect(m_button, &QPushButton::clicked, this, &IpOrPinField::connectClicked);
}

QString IpOrPinField::text() const { return m_edit->text(); }

void IpOrPinField::clear()
{
    m_edit->clear();
    m_tmpEditVal.clear();
}

void IpOrPinField::restoreLastText() { m_edit->setText(m_tmpEditVal); }

bool IpOrPinField::acceptEditedText()
{
    const QString text = m_edit->text();
    if (!VemoraGlobal::removeChinese(text)) {
        m_edit->setText(m_tmpEditVal);
        return false;
    }
    m_tmpEditVal = text.size() >= 16 ? text.left(15) : text;
    if (m_tmpEditVal != text)
        m_edit->setText(m_tmpEditVal);
    return true;
}

void IpOrPinField::loadSuggestions() { m_fiveConnectedIP = DeviceHistoryRecords::connectByIpSuggestions(); }

void IpOrPinField::clickedAfterFocus()
{
    if (!m_justFocused)
        return;
    loadSuggestions();
    showSuggestions({});
    // Uses up the focus step, so further clicks do nothing here until tookFocus sets the flag
    // again.
    m_justFocused = false;
}

void IpOrPinField::showSuggestions(const QString &prefix)
{
    QStringList items;
    for (const auto &[ip, name] : m_fiveConnectedIP)
        if (ip.startsWith(prefix))
            items << suggestionTitle(ip, name);
    m_suggestionModel->setStringList(items);
    if (items.isEmpty())
        m_autoComplete->popup()->hide();
    else
        m_autoComplete->complete();
}

void IpOrPinField::hideSuggestions() { m_autoComplete->popup()->hide(); }
