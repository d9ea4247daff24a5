#pragma once
// How the connected view shows the shared one-button notice window: text,
// button title and the button's identifier (the identifier of a pending own
// request turns the button, and the Return key, into that request's cancel,
// which the window reports by posting one of the four iniativeCancel*
// notifications). The identifier stays after the window closes, until the
// next notice replaces it.
//
// Thread rule: main thread only.

#include <QString>

#include <memory>

class NoticePresenter {
public:
    virtual ~NoticePresenter() = default;
    virtual void creatWarnWindow(const QString &text, const QString &buttonTitle, const QString &identifier) = 0;
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
    virtual QString buttonIdentifier() const = 0;
};

// The notice presenter of the application: the shared notice window, unless
// another presenter was set (tests).
void setSharedNoticePresenter(std::shared_ptr<NoticePresenter> presenter);
std::shared_ptr<NoticePresenter> sharedNoticePresenter();
