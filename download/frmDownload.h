#pragma once
#include "jobs/JobWindow.h"
#include "jobs/OfferDetails.h"

#include <QPointer>

class AVCCTL;
class DownloadEngine;
class MainWindowInterface;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
struct AppContext;

// One download job: first the offer the user confirms, then the hidden
// worker that downloads, converts when asked to, and writes its row.
class frmDownload : public JobWindow
{
    Q_OBJECT
public:
    frmDownload(AppContext &ctx, MainWindowInterface *main, QWidget *parent = nullptr);

    // The key of this window in the offered-URL list: its handle and "Key".
    QString PopKey() const;

    bool IsResume = false;
    bool Waitting = false;
    bool IsDownloading = false;
    bool IsConvertting = false;

    QLabel *lblTitle;
    QComboBox *ComboConvertType;
    QComboBox *ComboTargetPath;
    QPushButton *BtnBrowse;
    QLineEdit *txtSaveName; // its "Tag" property holds the extension
    QCheckBox *Check_downloadnow;
    QLabel *lblFileSize;
    QLabel *lblDiskSpace;
    QPushButton *CmdStartDownload;
    QPushButton *CmdCancelDownload;
    QLineEdit *lblURL;
    // The job's engine: several connections for a file, the stream engine
    // for a playlist or manifest.
    DownloadEngine *Downloader2;
    QComboBox *ComboQuality; // shown for a stream with several qualities
    AVCCTL *AVCCTL1;
    QTimer *tmrConvert;

    QString SaveTag() const;
    void SetSaveTag(const QString &ext);
    // The length the size query found: a download that then brings no byte
    // fails rather than finishing with an empty file. A stream's size is
    // its chosen quality's.
    void SetOfferedSize(qint64 bytes);

public slots:
    void CmdStartDownload_Click();
    void CmdCancelDownload_Click();
    void BtnBrowse_Click();

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void load();
    void lblURL_Change();
    void ComboConvertType_Change();
    void ComboTargetPath_Change();
    void onProgress(qint64 CurBytes);
    void onComplete(qint64 MaxBytes);
    void onCancelled(qint64 CurBytes);
    void onError(const QString &strError);
    void tmrConvert_Timer();
    void onConvertProgress(qint32 GrossTime, qint32 CurrentTime);
    void onConvertStatus(const QString &StatusText);
    void failJob(const QString &reason);
    void useEngine(DownloadEngine *engine);
    void prepareEngine();
    bool isStream() const;
    bool nameInUse(const QString &folder, const QString &fileName) const;
    QString uniqueBaseName(const QString &folder, const QString &base, const QString &ext, bool overwrite) const;
    void showStreamOffer();

    QString m_targetFolder;
    QString m_fileName;
    QString m_downloadedFile;
    int m_lastPercent = 0;
    qint64 m_offeredSize = 0;
    int m_retry = 0;
    OfferDetails m_details; // this job's own copy: its headers live no longer than the window
    bool m_conversionEnded = false;
    bool m_inClearChange = false;
    bool m_replacesOwnFile = false; // a start again of a job whose file is there
};
