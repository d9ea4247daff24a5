#pragma once
// A notice presenter that records what the connected view and the preview
// windows would show in the shared notice window: each text and identifier,
// the button title, and whether the window is open (as the real window is
// from a notice until its close). Main thread only, like the real one.

#include "ConnectSucceedView/NoticePresenter.h"

#include <QString>

#include <vector>

namespace testsupport {

class RecordingNotice : public NoticePresenter {
public:
    void creatWarnWindow(const QString &text, const QString &title, const QString &identifier) override
    {
        texts.push_back(text);
        identifiers.push_back(identifier);
        current = identifier;
        buttonTitle = title;
        visible = true;
    }
    void close() override { visible = false; }
    bool isVisible() const override { return visible; }
    // The last notice's identifier stays after a close, as the window's does.
    QString buttonIdentifier() const override { return current; }

    std::vector<QString> texts;
    std::vector<QString> identifiers;
    QString current;
    QString buttonTitle;
    bool visible = false;
};

} // namespace testsupport
