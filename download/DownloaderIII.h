#pragma once
#include <QObject>

class DownloaderIII : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};
