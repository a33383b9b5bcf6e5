#pragma once
#include "download/CQueueCurrency.h"
#include "jobs/AppContext.h"
#include "jobs/MainWindowInterface.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class JobListModel;
class MediaRecognizer;
class OfferQueue;
class frmDownload;
class frmConvertnew;
class PictureButton;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMimeData;
class QPushButton;
class QTimer;
class QTreeView;
class SnifferVC;
class TrayIcon;
class frmOptions;

// The main window: title strip, navigation, the job list and the tray icon.
class frmMain : public QWidget, public MainWindowInterface
{
    Q_OBJECT
public:
    frmMain(frmOptions *options, const QString &appPath, const QString &monitorFileTypes,
            QWidget *parent = nullptr);
    ~frmMain() override;

    // The window's load. False when the program must end (the download
    // folder could be neither found nor created).
    bool Load();

    AppContext &Context() { return m_ctx; }
    JobListModel *Jobs() const { return m_jobs; }
    SnifferVC *Sniffer1() const { return m_sniffer; }
    int FORMWIDTH = 0;
    int FORMHEIGHT = 0;

    // The ordered shutdown of Exit without the exit prompt, for the
    // system's stop signals.
    void Terminate();

    static bool IsUacEnabled();
    void SetStartWithWindows(bool on);

    // MainWindowInterface
    void ResumeDownload() override;
    // Starts waiting downloads, in list order, while slots are free.
    void StartWaitingJobs();
    void ReSetBtnState() override;
    void listviewDownload_ItemClick(int row) override;
    void BtnDownload_Click() override;
    void SelectJob(const QString &key) override;
    void JobButtonsForRunning() override;

    MediaRecognizer *Recognizer() const { return m_recognizer; }
    // Opens the offer of an accepted candidate.
    frmDownload *OpenDownloadWindow(const QString &strURL, qint64 FileSize, bool takeFocus = true);
    OfferQueue *Offers() const { return m_offers; }

    QLabel *lblTitle2;
    QLabel *lblTitle;
    PictureButton *btnMinimize;
    PictureButton *btnExit;
    PictureButton *BtnGUIDE;
    PictureButton *BtnDownload;
    PictureButton *BtnConvert;
    PictureButton *BtnOptions;
    PictureButton *BtnAbout;
    PictureButton *BtnSites;
    PictureButton *BtnAddUrl;
    QAction *actAddUrl; // Ctrl+N, wherever the focus is in the window
    PictureButton *SpeedBtnStart;
    PictureButton *SpeedBtnStop;
    PictureButton *SpeedBtnDelete;
    PictureButton *SpeedBtnLocation;
    QFrame *frameDownload;
    QTreeView *listviewDownload;
    QLabel *ImgGUIDE;
    QFrame *picUACHint;
    QPushButton *btnUACHint;
    QPushButton *cmdStart;
    QTimer *tmrStart;
    TrayIcon *TaskBarIcon1;

    QMenu *mnuMain;
    QAction *mnuResume;
    QAction *mnuStop;
    QAction *mnuPlay;
    QAction *mnuConvert;
    QAction *mnuCopyURL;
    QAction *mnuDelete;
    QAction *mnuLocation;

    QMenu *mnuTray;
    QAction *mnuShowHideMainWindow;
    QAction *mnuEnableSniffer;
    QAction *mnuOptions;
    QAction *mnuExit;

public slots:
    void SettingChanged();
    void cmdStart_Click();
    void BtnGUIDE_Click();
    void BtnConvert_Click();
    void BtnOptions_Click();
    void BtnAbout_Click();
    void BtnSites_Click();
    void btnMinimize_Click();
    void btnExit_Click();
    void btnUACHint_Click();
    void listviewDownload_DblClick();

    // Links the user gives: the "Add URL" dialog, the clipboard, a drop.
    void BtnAddUrl_Click();
    void PasteUrls();
    void AddUrls(const QString &text);

    // The job commands.
    void CmdStart();
    void CmdStop();
    void CmdDelete();
    void CmdLocation();
    void CmdPlay();
    void CmdConvertSelected();
    void CmdCopyURL();
    void ExploreFolder(const QString &folder);

    void TaskBarIcon1_LeftClick();
    void TaskBarIcon1_RightClick();
    void mnuShowHideMainWindow_Click();
    void mnuEnableSniffer_Click();

signals:
    // Raised once the window has gone, so that the program can end.
    void Unloaded();

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void showOffer(const QString &url, qint64 size, bool takeFocus, int slot);
    // The links of a drop or the clipboard, one a line.
    static QString linksOf(const QMimeData *mime);
    void buildWindow();
    void buildMenus();
    // Lists the downloads an earlier run left unfinished, as stopped jobs.
    void pickUpUnfinished();
    int selectedRow() const;
    void applyRowState(const QString &status);
    void setTrayPicture();
    void updateTrayTip();
    // The job menu at the selected row, for the keyboard.
    void popupJobMenu();
    bool confirmExit();
    void unload();
    void startCloseCompanion();
    static bool canHideToTray();
    frmDownload *newDownloadWindowFor(int row);
    frmConvertnew *newConvertWindowFor(int row);
    QWidget *jobWindow(const QString &key) const;
    void stopJobWindow(QWidget *window, const QString &actionType);
    static bool releaseSlotOf(QWidget *window);

    CQueueCurrency m_recentSizes;
    AppContext m_ctx;
    JobListModel *m_jobs;
    SnifferVC *m_sniffer;
    MediaRecognizer *m_recognizer;
    OfferQueue *m_offers;
    frmOptions *m_options;
    bool m_rightButtonMark = false;
    bool m_unloading = false;
    bool m_noPrompt = false;
    QString m_monitorNote; // why the monitor cannot work, if it cannot
    QTimer *m_monitorCheck = nullptr;
    void updateMonitorNote();
    QPointer<QDialog> m_addUrl;
};
