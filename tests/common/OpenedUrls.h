#pragma once
// Takes the URLs the program hands to the desktop, in place of a browser or
// file manager: QDesktopServices::setUrlHandler(scheme, &opened, "open").
#include <QList>
#include <QObject>
#include <QUrl>

namespace testing {

class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace testing
