#pragma once
#include "download/RequestHeaders.h"
#include "jobs/OfferDetails.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class CQueueCurrency;
class JobListModel;
class frmOptions;
class OptionValues;

// The state the main window shares with every job window. The main window
// owns it and hands it to the windows it creates.
struct AppContext
{
    QString AppPath;      // program folder, ending in "/"
    QString DownloadPath; // default download folder, ending in "/"
    qint16 ProcessCount = 0;
    qint16 AllowedProcess = 0;
    QMap<QString, QPointer<QWidget>> WorkingForms; // job windows by row key
    QMap<QString, QString> PopURLS;                // offered URLs by window handle + "Key"
    bool bEnableVideoMonitor = false;
    QStringList ComboTargetPath; // target-folder history
    CQueueCurrency *qRecentSizes = nullptr; // owned by the main window
    QString MonitorFileTypes;
    JobListModel *Jobs = nullptr;
    frmOptions *Options = nullptr;
    OptionValues *Values = nullptr; // what engines and job windows read
    // Details of recent candidates by URL, filled by the recognizer; a job
    // window takes its own copy when the user accepts the offer.
    QHash<QString, OfferDetails> Offers;
    // What the browser last sent to each origin, learnt by the recognizer
    // from its requests; every request of the program picks from it.
    std::shared_ptr<download::OriginHeaders> BrowserSent = std::make_shared<download::OriginHeaders>();
    // Output and work files of the conversions under way (see AVCCTL).
    std::shared_ptr<QSet<QString>> ConversionNames = std::make_shared<QSet<QString>>();
};
