/*
 * The main window: a frameless, fixed-size form with navigation buttons, the job list view over
 * JobListModel, job buttons, a job menu and a tray icon. Every job and offer window it opens gets
 * m_ctx, the state shared with it (paths, options, the job model, the running count and the window
 * of each job key). Links from the recognizer, the Add URL dialog, the clipboard or a drop become
 * offers that pass OfferQueue before showOffer opens a download window. Load must run once after
 * construction; a close or Terminate leads to unload, which emits Unloaded.
 */
#include "shell/frmMain.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "jobs/StringOperation.h"

#include "detection/MediaRecognizer.h"
#include "detection/SnifferVC.h"
#include "detection/frmMessage.h"
#include "download/frmDownload.h"
#include "convert/frmConvertnew.h"
#include "download/DownloadEngine.h"
#include "download/DownloaderIII.h"
#include "convert/AVCCTL.h"
#include "platform/AppInfo.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/ShellOpen.h"
#include "settings/frmOptions.h"
#include "shell/OfferQueue.h"
#include "shell/JobNotifier.h"
#include "shell/TrayTip.h"
#include "shell/UnfinishedParts.h"
#include "platform/Notifier.h"
#include "ui/StatusDelegate.h"
#include "settings/modRegistery.h"
#include "ui/PictureButton.h"
#include "ui/Pictures.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QMimeData>
#include <QVBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <QClipboard>
#include <QPointer>

#include <functional>
#include <utility>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QUrl>

#include <spawn.h>
#include <unistd.h>

// The process environment, passed on unchanged to the spawned companion.
extern char **environ;

namespace {

// Property name that marks the job buttons ("speed") and the job menu actions ("mnu"), so loops
// over children or actions can find them.
const char *kTag = "Tag";

// Value names under this key are written or deleted by SetStartWithWindows to run the program at
// login.
const QString kRunKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
// Read by IsUacEnabled for its EnableLUA value.
const QString kPolicyKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System");

// Buttons are placed at absolute coordinates, as the window has a fixed size and no layout; the
// text doubles as the accessible name unless set later.
PictureButton *makeButton(QWidget *parent, const char *name, const QString &text, int x, int y,
                          int w, int h)
{
    auto *b = new PictureButton(QLatin1String(name), parent);
    b->setText(text);
    b->setAccessibleName(text);
    b->setGeometry(x, y, w, h);
    return b;
}

} // namespace

// Members are built in the order later ones need: m_ctx is filled before the window and menus, the
// menus exist before the recognizer whose SnifferMenuChecked reads mnuEnableSniffer, and
// TaskBarIcon1 exists before the lambdas that show tray messages.
frmMain::frmMain(frmOptions *options, const QString &appPath, const QString &monitorFileTypes,
                 QWidget *parent)
    : QWidget(parent), m_jobs(new JobListModel(this)), m_sniffer(new SnifferVC(this)),
      m_recognizer(nullptr), m_options(options)
{
    setObjectName(QStringLiteral("frmMain"));
    m_ctx.AppPath = appPath;
    m_ctx.qRecentSizes = &m_recentSizes;
    m_ctx.MonitorFileTypes = monitorFileTypes;
    m_ctx.Jobs = m_jobs;
    m_ctx.Options = options;
    // Values stays null without an options dialog; later code tests m_ctx.Values before reading
    // any option.
    m_ctx.Values = options ? options->Values() : nullptr;
    m_sniffer->SetAppPath(appPath);
    m_monitorCheck = new QTimer(this);
    // 2.5 s between checks of the capture helper once cmdStart_Click has started it.
    m_monitorCheck->setInterval(2500);
    connect(m_monitorCheck, &QTimer::timeout, this, &frmMain::updateMonitorNote);
    buildWindow();
    buildMenus();
    m_recognizer = new MediaRecognizer(m_ctx, this);
    m_recognizer->SnifferMenuChecked = [this] { return mnuEnableSniffer->isChecked(); };
    connect(m_sniffer, &SnifferVC::OnHookPacket, m_recognizer, &MediaRecognizer::OnHookPacket);
    // Offers pass the queue, so that a flood cannot bury the desktop.
    m_offers = new OfferQueue(this);
    // OpenDownloadWindow from the recognizer enqueues the offer, and OfferQueue::Show opens the
    // window through showOffer.
    connect(m_recognizer, &MediaRecognizer::OpenDownloadWindow, m_offers, &OfferQueue::Offer);
    connect(m_offers, &OfferQueue::Show, this, &frmMain::showOffer);
    connect(m_recognizer, &MediaRecognizer::GivenFailed, this, [this](const QString &url, const QString &reason) {
        TaskBarIcon1->ShowMessage(QStringLiteral("Add URL"), url + QStringLiteral("\n") + reason);
    });
    if (m_ctx.Values)
        connect(m_ctx.Values, &OptionValues::Changed, this, &frmMain::SettingChanged);
    // Owned by this window through the parent, as is the platform notifier; the fallback shows the
    // summary and body as a tray message.
    new JobNotifier(m_jobs, new platform::Notifier(this), m_ctx.Values,
                    [this](const QString &summary, const QString &body) {
                        TaskBarIcon1->ShowMessage(summary, body);
                    },
                    this);
    // Inserted and removed rows, and any data change, refresh the running and waiting counts in
    // the tooltip.
    for (auto signal : {&JobListModel::rowsInserted, &JobListModel::rowsRemoved})
        connect(m_jobs, signal, this, &frmMain::updateTrayTip);
    connect(m_jobs, &JobListModel::dataChanged, this, &frmMain::updateTrayTip);
}

frmMain::~frmMain()
{
    // Job windows refer to the context, which goes before QWidget deletes its
    // children: they go first.
    const QList<QDialog *> windows = findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly);
    // Only direct children are searched; a dialog parented deeper is left to Qt's own child
    // deletion.
    qDeleteAll(windows);
}

void frmMain::buildWindow()
{
    // A frameless window with its own title strip.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    // 800 by 570 pixels, fixed; the absolute geometry below assumes this size.
    setFixedSize(800, 570);
    // Mouse tracking delivers moves without a pressed button, which mouseMoveEvent relies on.
    setMouseTracking(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(93, 142, 232));
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(QFont(QStringLiteral("Tahoma"), 9));

    lblTitle2 = new QLabel(this);
    lblTitle2->setObjectName(QStringLiteral("lblTitle2"));
    lblTitle2->setGeometry(16, 0, 121, 17);
    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setGeometry(30, 4, 374, 22);
    QFont tf(QStringLiteral("Tahoma"));
    tf.setPointSizeF(8.25);
    tf.setBold(true);
    lblTitle->setFont(tf);
    QPalette lp = lblTitle->palette();
    lp.setColor(QPalette::WindowText, lp.color(QPalette::HighlightedText));
    lblTitle->setPalette(lp);
    // eventFilter turns a press on either title label into a window move.
    lblTitle->installEventFilter(this);
    lblTitle2->installEventFilter(this);

    btnMinimize = makeButton(this, "btnMinimize", QStringLiteral("_"), 756, 0, 22, 21);
    btnExit = makeButton(this, "btnExit", QStringLiteral("x"), 778, 0, 22, 21);
    btnMinimize->setAccessibleName(QStringLiteral("Minimise"));
    btnExit->setAccessibleName(QStringLiteral("Close"));
    BtnGUIDE = makeButton(this, "BtnGUIDE", QStringLiteral("Guide"), 1, 21, 78, 69);
    BtnDownload = makeButton(this, "BtnDownload", QStringLiteral("Download"), 79, 21, 80, 69);
    BtnConvert = makeButton(this, "BtnConvert", QStringLiteral("Convert"), 159, 21, 80, 69);
    BtnOptions = makeButton(this, "BtnOptions", QStringLiteral("Options"), 239, 21, 80, 69);
    BtnAbout = makeButton(this, "BtnAbout", QStringLiteral("About"), 319, 21, 80, 69);
    BtnSites = makeButton(this, "BtnSites", QStringLiteral("Sites"), 399, 21, 80, 69);
    SpeedBtnStart = makeButton(this, "SpeedBtnStart", QStringLiteral("Start"), 587, 92, 50, 56);
    SpeedBtnStop = makeButton(this, "SpeedBtnStop", QStringLiteral("Stop"), 638, 92, 50, 56);
    SpeedBtnDelete = makeButton(this, "SpeedBtnDelete", QStringLiteral("Delete"), 690, 92, 46, 56);
    SpeedBtnLocation = makeButton(this, "SpeedBtnLocation", QStringLiteral("Location"), 737, 92, 56, 56);
    // The "speed" tag lets the navigation buttons show or hide these four and lets mouseMoveEvent
    // grey them.
    for (PictureButton *b : {SpeedBtnStart, SpeedBtnStop, SpeedBtnDelete, SpeedBtnLocation}) {
        b->setProperty(kTag, QStringLiteral("speed"));
        Pictures::Dress(b, Pictures::JobButton(b->text(), b->size()));
    }
    // Not a job command: it never greys with them.
    BtnAddUrl = makeButton(this, "BtnAddUrl", QStringLiteral("Add URL"), 527, 92, 58, 56);
    BtnAddUrl->setToolTip(QStringLiteral("Add URL (Ctrl+N)"));
    Pictures::Dress(BtnAddUrl, Pictures::JobButton(BtnAddUrl->text(), BtnAddUrl->size()));
    actAddUrl = new QAction(QStringLiteral("Add URL"), this);
    actAddUrl->setObjectName(QStringLiteral("actAddUrl"));
    actAddUrl->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    // WindowShortcut: Ctrl+N works while any widget of this window has focus.
    actAddUrl->setShortcutContext(Qt::WindowShortcut);
    addAction(actAddUrl);
    // Links dropped anywhere on the window.
    setAcceptDrops(true);
    for (PictureButton *b : {BtnGUIDE, BtnDownload, BtnConvert, BtnOptions, BtnAbout, BtnSites})
        Pictures::Dress(b, Pictures::NavButton(b->text(), b->size()));
    for (PictureButton *b : {btnMinimize, btnExit})
        Pictures::Dress(b, Pictures::TitleButton(b->text(), b->size()));

    frameDownload = new QFrame(this);
    frameDownload->setObjectName(QStringLiteral("frameDownload"));
    frameDownload->setGeometry(21, 150, 760, 400);
    frameDownload->setFrameShape(QFrame::NoFrame);
    frameDownload->setAutoFillBackground(true);
    QPalette fp = frameDownload->palette();
    fp.setColor(QPalette::Window, Qt::white);
    frameDownload->setPalette(fp);

    listviewDownload = new QTreeView(frameDownload);
    listviewDownload->setObjectName(QStringLiteral("listviewDownload"));
    listviewDownload->setGeometry(0, 7, 759, 393);
    listviewDownload->setRootIsDecorated(false);
    listviewDownload->setItemsExpandable(false);
    listviewDownload->setUniformRowHeights(true);
    listviewDownload->setSelectionMode(QAbstractItemView::SingleSelection);
    listviewDownload->setSelectionBehavior(QAbstractItemView::SelectRows);
    listviewDownload->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listviewDownload->setAllColumnsShowFocus(true);
    // The viewport's filter sees mouse presses and releases on rows; the view's own filter sees
    // its key presses.
    listviewDownload->viewport()->installEventFilter(this);
    listviewDownload->installEventFilter(this);
    listviewDownload->setItemDelegateForColumn(Status, new StatusDelegate(listviewDownload));

    ImgGUIDE = new QLabel(this);
    ImgGUIDE->setObjectName(QStringLiteral("ImgGUIDE"));
    ImgGUIDE->setGeometry(0, 130, 800, 286);
    ImgGUIDE->setAlignment(Qt::AlignCenter);
    ImgGUIDE->setPixmap(Pictures::GuidePicture());
    // Shown by BtnGUIDE_Click and hidden again by BtnDownload_Click.
    ImgGUIDE->hide();

    picUACHint = new QFrame(this);
    picUACHint->setObjectName(QStringLiteral("picUACHint"));
    picUACHint->setGeometry(150, 150, 479, 235);
    picUACHint->setAutoFillBackground(true);
    btnUACHint = new QPushButton(QStringLiteral("Please run UACTool to disable UAC"), picUACHint);
    btnUACHint->setObjectName(QStringLiteral("btnUACHint"));
    btnUACHint->setGeometry(120, 136, 233, 41);
    // Shown by Load only when IsUacEnabled reports the policy value on.
    picUACHint->hide();

    cmdStart = new QPushButton(this);
    cmdStart->setObjectName(QStringLiteral("cmdStart"));
    // Never shown; cmdStart_Click disables it once the hook has started.
    cmdStart->hide();

    tmrStart = new QTimer(this);
    tmrStart->setObjectName(QStringLiteral("tmrStart"));
    tmrStart->setInterval(2000);
    // Started once by Load, so the capture hook starts 2 s after the window loads.
    tmrStart->setSingleShot(true);
    connect(tmrStart, &QTimer::timeout, this, [this] {
        tmrStart->stop();
        cmdStart_Click();
    });

    TaskBarIcon1 = new TrayIcon(this);

    connect(btnMinimize, &QAbstractButton::clicked, this, &frmMain::btnMinimize_Click);
    connect(btnExit, &QAbstractButton::clicked, this, &frmMain::btnExit_Click);
    connect(BtnGUIDE, &QAbstractButton::clicked, this, &frmMain::BtnGUIDE_Click);
    connect(BtnDownload, &QAbstractButton::clicked, this, &frmMain::BtnDownload_Click);
    connect(BtnConvert, &QAbstractButton::clicked, this, &frmMain::BtnConvert_Click);
    connect(BtnOptions, &QAbstractButton::clicked, this, &frmMain::BtnOptions_Click);
    connect(BtnAbout, &QAbstractButton::clicked, this, &frmMain::BtnAbout_Click);
    connect(BtnSites, &QAbstractButton::clicked, this, &frmMain::BtnSites_Click);
    connect(BtnAddUrl, &QAbstractButton::clicked, this, &frmMain::BtnAddUrl_Click);
    connect(actAddUrl, &QAction::triggered, this, &frmMain::BtnAddUrl_Click);
    connect(SpeedBtnStart, &QAbstractButton::clicked, this, &frmMain::CmdStart);
    connect(SpeedBtnStop, &QAbstractButton::clicked, this, &frmMain::CmdStop);
    connect(SpeedBtnDelete, &QAbstractButton::clicked, this, &frmMain::CmdDelete);
    connect(SpeedBtnLocation, &QAbstractButton::clicked, this, &frmMain::CmdLocation);
    connect(btnUACHint, &QPushButton::clicked, this, &frmMain::btnUACHint_Click);
    connect(listviewDownload, &QTreeView::doubleClicked, this, &frmMain::listviewDownload_DblClick);
    // Hovering Start or Stop with no row selected greys Start until the next row selection sets
    // the buttons again.
    auto noSelectionGuard = [this] {
        if (selectedRow() < 0)
            SpeedBtnStart->setEnabled(false);
    };
    connect(SpeedBtnStart, &PictureButton::MouseEntered, this, noSelectionGuard);
    connect(SpeedBtnStop, &PictureButton::MouseEntered, this, noSelectionGuard);
}

void frmMain::buildMenus()
{
    mnuMain = new QMenu(this);
    mnuMain->setObjectName(QStringLiteral("mnuMain"));
    auto add = [this](QMenu *menu, const char *name, const QString &text) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    mnuResume = add(mnuMain, "mnuResume", QStringLiteral("&Resume"));
    mnuStop = add(mnuMain, "mnuStop", QStringLiteral("&Stop"));
    mnuPlay = add(mnuMain, "mnuPlay", QStringLiteral("&Play"));
    mnuConvert = add(mnuMain, "mnuConvert", QStringLiteral("Convert Selected Item"));
    // Greyed until listviewDownload_ItemClick finds the selected job not running.
    mnuConvert->setEnabled(false);
    mnuCopyURL = add(mnuMain, "mnuCopyURL", QStringLiteral("&Copy URL to Clipboard    "));
    mnuDelete = add(mnuMain, "mnuDelete", QStringLiteral("&Delete"));
    mnuLocation = add(mnuMain, "mnuLocation", QStringLiteral("&Location"));
    // Tagged "mnu" so mouseMoveEvent can grey them with the job buttons; Play, Convert and Copy
    // URL are not tagged.
    for (QAction *a : {mnuResume, mnuStop, mnuDelete, mnuLocation})
        a->setProperty(kTag, QStringLiteral("mnu"));
    // Resume and Stop flip each other's enabled state before the command runs, so the menu shows
    // the opposite command next time.
    connect(mnuResume, &QAction::triggered, this, [this] {
        mnuResume->setEnabled(false);
        mnuStop->setEnabled(true);
        CmdStart();
    });
    connect(mnuStop, &QAction::triggered, this, [this] {
        mnuStop->setEnabled(false);
        mnuResume->setEnabled(true);
        CmdStop();
    });
    connect(mnuPlay, &QAction::triggered, this, &frmMain::CmdPlay);
    connect(mnuConvert, &QAction::triggered, this, &frmMain::CmdConvertSelected);
    connect(mnuCopyURL, &QAction::triggered, this, &frmMain::CmdCopyURL);
    // Delete greys every tagged action, as the row it applied to is about to go.
    connect(mnuDelete, &QAction::triggered, this, [this] {
        for (QAction *a : {mnuDelete, mnuStop, mnuResume, mnuLocation})
            a->setEnabled(false);
        CmdDelete();
    });
    connect(mnuLocation, &QAction::triggered, this, &frmMain::CmdLocation);

    mnuTray = new QMenu(this);
    mnuTray->setObjectName(QStringLiteral("mnuTray"));
    mnuShowHideMainWindow = add(mnuTray, "mnuShowHideMainWindow", QStringLiteral("Show/Hide Main Window"));
    mnuEnableSniffer = add(mnuTray, "mnuEnableSniffer", QStringLiteral("Enable video monitor engine"));
    mnuEnableSniffer->setCheckable(true);
    mnuOptions = add(mnuTray, "mnuOptions", QStringLiteral("Options") + QChar(0x2026));
    mnuExit = add(mnuTray, "mnuExit", QStringLiteral("Exit"));
    connect(mnuOptions, &QAction::triggered, this, &frmMain::BtnOptions_Click);
    // Exit goes through close(), so closeEvent's exit prompt and unload apply.
    connect(mnuExit, &QAction::triggered, this, &QWidget::close);
    connect(mnuShowHideMainWindow, &QAction::triggered, this, &frmMain::mnuShowHideMainWindow_Click);
    connect(mnuEnableSniffer, &QAction::triggered, this, &frmMain::mnuEnableSniffer_Click);
    connect(TaskBarIcon1, &TrayIcon::LeftClick, this, &frmMain::TaskBarIcon1_LeftClick);
    connect(TaskBarIcon1, &TrayIcon::RightClick, this, &frmMain::TaskBarIcon1_RightClick);
}

// Returns false only when the save folder is missing and cannot be made, which StartInitial turns
// into a failed start.
bool frmMain::Load()
{
    // The single-instance test was made by the start procedure, which holds
    // the lock for the whole run.
    TaskBarIcon1->SetBaseIcon(Pictures::TrayIconActive());
    TaskBarIcon1->SetEnabled(true);
    // An empty AppPath falls back to the executable's folder with a trailing '/'.
    if (m_ctx.AppPath.isEmpty())
        m_ctx.AppPath = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    setWindowIcon(Pictures::AppIcon());
    CenterForm(this);
    FORMHEIGHT = height();
    FORMWIDTH = width();
    show();
    QCoreApplication::processEvents();

    const QString location = m_ctx.Values ? m_ctx.Values->Text(OptionValues::DownloadLocation) : QString();
    QString folder = ExcludeBackSlash(location);
    // A blank location has just been reported: downloads go to the default
    // folder, never to the root folder.
    const QString downloads = m_ctx.Values ? m_ctx.Values->DownloadFolder() : location;
    // When DownloadFolder differs from the raw location, it wins without its trailing '/': a blank
    // location with a default of "/home/u/Downloads/" gives the folder "/home/u/Downloads".
    if (downloads != location)
        folder = downloads.endsWith(QLatin1Char('/')) ? downloads.chopped(1) : downloads;
    // Only a folder path that contains '/' and is not yet a directory is made.
    if (folder.contains(QLatin1Char('/')) && !QFileInfo(folder).isDir()) {
        // One level only: the parent must exist.
        if (!QDir().mkdir(folder)) {
            platform::ShowMessage(this, platform::MsgIcon::None, QStringLiteral("Load"),
                                  QStringLiteral("'") + folder + QStringLiteral("' is Invalid Save Directory!"));
            return false;
        }
    }
    // DownloadPath is cleaned from DownloadFolder, not from the checked folder.
    m_ctx.DownloadPath = CleanFolderPath(downloads);
    m_ctx.ComboTargetPath = {m_ctx.DownloadPath, QStringLiteral("Clear")};

    setWindowTitle(platform::ProductName());
    listviewDownload->setModel(m_jobs);
    connect(listviewDownload->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                // Keyboard moves follow the selection; mouse clicks are handled on release.
                if (current.isValid() && QApplication::mouseButtons() == Qt::NoButton)
                    listviewDownload_ItemClick(current.row());
            });
    QHeaderView *header = listviewDownload->header();
    // Columns default to 100 px; Name and Status get 150, and no column can be moved.
    header->setDefaultSectionSize(100);
    header->setSectionsMovable(false);
    header->resizeSection(Name, 150);
    header->resizeSection(Status, 150);
    update();

    lblTitle->setText(QStringLiteral("%1 %2.%3")
                          .arg(platform::ProductName())
                          .arg(platform::VersionMajor)
                          .arg(platform::VersionMinor));
    // BtnDownload_Click shows the job list page; it does nothing if BtnDownload is already
    // checked.
    BtnDownload_Click();
    tmrStart->start();
    show();

    // The skinned column header.
    header->setStyleSheet(QStringLiteral(
        "QHeaderView::section { background: rgb(227, 235, 245); color: rgb(0, 144, 212);"
        " border: none; border-right: 1px solid rgb(200, 212, 228); padding: 2px 4px; }"
        "QHeaderView::section:hover { color: rgb(255, 0, 0); }"));

    m_ctx.qRecentSizes->Create(2);
    // Applies the options once at load: the start-at-login value, the engine flag and tray
    // picture, the job limit and any waiting jobs.
    SettingChanged();

    // The hint panel locks four navigation buttons; its own button leads on to the tool folder and
    // a close.
    if (IsUacEnabled()) {
        picUACHint->show();
        picUACHint->raise();
        for (PictureButton *b : {BtnOptions, BtnConvert, BtnDownload, BtnGUIDE})
            b->SetLocked(true);
    }
    pickUpUnfinished();
    // -1 as the clicked row: the buttons follow the selection, and with no jobs they are greyed
    // except Location.
    listviewDownload_ItemClick(-1);
    return true;
}

// Adds one Cancelled job per resumable part found, unless the PickUpUnfinished option is off. The
// download folder is searched first, then each job folder once after CleanFolderPath, so a folder
// listed twice yields its parts once.
void frmMain::pickUpUnfinished()
{
    if (!m_ctx.Values || !m_ctx.Values->Flag(OptionValues::PickUpUnfinished))
        return;
    QStringList folders{m_ctx.DownloadPath};
    for (const QString &f : m_ctx.Values->JobFolders())
        if (!folders.contains(CleanFolderPath(f)))
            folders << CleanFolderPath(f);
    for (const QString &folder : std::as_const(folders)) {
        for (const UnfinishedPart &part : FindUnfinishedParts(folder)) {
            const QString key = m_jobs->NewKey();
            m_jobs->AddJob(key, part.name);
            // An unknown total (-1) leaves Size and SizeSave empty; Completed always gets the
            // bytes done.
            const QString size = part.total >= 0 ? MegabytesText(part.total) : QString();
            m_jobs->SetField(key, Size, size);
            m_jobs->SetField(key, SizeSave, size);
            m_jobs->SetField(key, Completed, MegabytesText(part.done));
            m_jobs->SetField(key, Path, folder);
            m_jobs->SetField(key, URL, part.url);
            m_jobs->SetField(key, OrignalName, part.name);
            m_jobs->SetField(key, ConvertType, QStringLiteral("Original Format(No Conversion)(*.") + GetExtension(part.name)
                                                   + QLatin1Char(')'));
            m_jobs->SetField(key, ActionType, QStringLiteral("Download"));
            m_jobs->SetField(key, Status, JobStatus::Cancelled());
            m_jobs->SetField(key, Speed, QStringLiteral(" - "));
            // Its address need not end as a playlist's does.
            if (part.stream)
                m_ctx.Offers[part.url].isStream = true;
        }
    }
}

// Runs on every options change and once from Load. The recognizer's sites and file types refresh
// even without option values; every step after that needs them.
void frmMain::SettingChanged()
{
    m_recognizer->SetSites();
    m_recognizer->SetFileTypes();
    if (!m_ctx.Values)
        return;
    SetStartWithWindows(m_ctx.Values->Flag(OptionValues::StartOnStartup));
    m_ctx.bEnableVideoMonitor = m_ctx.Values->Flag(OptionValues::EnableEngine);
    setTrayPicture();
    mnuEnableSniffer->setChecked(m_ctx.bEnableVideoMonitor);
    // AllowedProcess is MaxJobs - 1, at least 0, because ResumeDownload refuses only once
    // ProcessCount exceeds it: MaxJobs 3 gives 2, so starts stop after ProcessCount passes 2;
    // MaxJobs 0 or 1 gives 0.
    m_ctx.AllowedProcess = static_cast<qint16>(qMax(0, m_ctx.Values->Number(OptionValues::MaxJobs) - 1));
    StartWaitingJobs();
}

void frmMain::StartWaitingJobs()
{
    // ResumeDownload starts one job a call; a raised limit may free several slots.
    for (;;) {
        // Stops as soon as a call leaves ProcessCount unchanged: no pending row, or the limit
        // reached.
        const qint16 before = m_ctx.ProcessCount;
        ResumeDownload();
        if (m_ctx.ProcessCount == before)
            return;
    }
}

void frmMain::setTrayPicture()
{
    // The catching icon only while something can be caught.
    TaskBarIcon1->SetBaseIcon(m_ctx.bEnableVideoMonitor && m_monitorNote.isEmpty() ? Pictures::TrayIconActive()
                                                                                     : Pictures::TrayIconDeActive());
    // The tooltip is refreshed here too, as its monitor line depends on the same state.
    updateTrayTip();
}

void frmMain::updateTrayTip()
{
    TaskBarIcon1->SetToolTip(TrayToolTip(*m_jobs, m_ctx.bEnableVideoMonitor, m_monitorNote));
}

// Opens the job menu from the keyboard at the bottom-left of the selected row's first cell; with
// no selection there is no menu.
void frmMain::popupJobMenu()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    listviewDownload_ItemClick(row);
    const QRect cell = listviewDownload->visualRect(m_jobs->index(row, 0));
    mnuMain->popup(listviewDownload->viewport()->mapToGlobal(cell.bottomLeft()));
}

// The value name is the executable's base name and its text the full path, AppPath plus that name;
// switching off deletes the value.
void frmMain::SetStartWithWindows(bool on)
{
    const QString name = platform::ExeBaseName();
    if (on)
        modRegistery::SetKeyValue(modRegistery::HKEY_LOCAL_MACHINE, kRunKey, name, m_ctx.AppPath + name);
    else
        modRegistery::DeleteKeyValue(modRegistery::HKEY_LOCAL_MACHINE, kRunKey, name);
}

// Only a 32-bit number counts: nonzero means on; a string, a missing value or 0 means off.
bool frmMain::IsUacEnabled()
{
    const QVariant v = modRegistery::GetKeyValue(modRegistery::HKEY_LOCAL_MACHINE, kPolicyKey,
                                                 QStringLiteral("EnableLUA"));
    if (v.typeId() == QMetaType::Int)
        return v.toInt() != 0;
    return false;
}

// Does nothing while the hook already runs. After the start the note is checked at once and then
// every 2.5 s by m_monitorCheck.
void frmMain::cmdStart_Click()
{
    if (m_sniffer->Sniffing())
        return;
    m_sniffer->StartHook();
    cmdStart->setEnabled(false);
    // Without the capture the monitor stays silent; the tray says why. The
    // helper gives up within moments of its start when it may not capture,
    // and may end at any time later.
    updateMonitorNote();
    m_monitorCheck->start();
}

// The note is empty while the sniffer is not sniffing; the tray picture and tooltip are redrawn
// only when the note text changes, not on every timer tick.
void frmMain::updateMonitorNote()
{
    const bool listening = m_sniffer->mfrmMessage() && m_sniffer->mfrmMessage()->IsListening();
    const SnifferVC::HookStatus state = m_sniffer->Sniffing() ? m_sniffer->HookState() : SnifferVC::HookStatus::Off;
    const QString note = m_sniffer->Sniffing() ? MonitorNote(listening, state, m_sniffer->HookReason()) : QString();
    if (note == m_monitorNote)
        return;
    m_monitorNote = note;
    setTrayPicture();
}

// Returns the first selected row, or -1; a view without a selection model counts as no selection.
int frmMain::selectedRow() const
{
    const QModelIndexList rows = listviewDownload->selectionModel()
                                     ? listviewDownload->selectionModel()->selectedRows()
                                     : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Sets job buttons and menu actions from one status: running enables Stop, anything else Start,
// Resume, Play and Location. A cancelled job keeps its Location button but loses Play and the
// Location menu action.
void frmMain::applyRowState(const QString &status)
{
    const bool running = JobStatus::IsRunning(status);
    SpeedBtnStart->setEnabled(!running);
    SpeedBtnStop->setEnabled(running);
    SpeedBtnLocation->setEnabled(true);
    SpeedBtnDelete->setEnabled(true);
    mnuPlay->setEnabled(!running);
    mnuResume->setEnabled(!running);
    mnuLocation->setEnabled(!running);
    mnuStop->setEnabled(running);
    mnuDelete->setEnabled(true);
    if (JobStatus::IsCancelled(status)) {
        SpeedBtnLocation->setEnabled(true);
        mnuPlay->setEnabled(false);
        mnuLocation->setEnabled(false);
    }
}

// Called with the clicked row, or -1 from Load. The current selection wins over row, which is used
// only when nothing is selected; an empty list greys every job button except Location.
void frmMain::listviewDownload_ItemClick(int row)
{
    if (m_jobs->Count() == 0) {
        SpeedBtnDelete->setEnabled(false);
        SpeedBtnStart->setEnabled(false);
        SpeedBtnStop->setEnabled(false);
        SpeedBtnLocation->setEnabled(true);
        mnuPlay->setEnabled(false);
        return;
    }
    int selected = selectedRow();
    if (selected < 0)
        selected = row;
    applyRowState(m_jobs->FieldAt(selected, Status));
    // Convert is offered only while Stop is greyed, that is for a job not running.
    mnuConvert->setEnabled(!mnuStop->isEnabled());
    // m_rightButtonMark comes from the viewport press in eventFilter: a right-button click opens
    // the job menu at the cursor once, then the mark is cleared.
    if (m_rightButtonMark) {
        m_rightButtonMark = false;
        mnuMain->popup(QCursor::pos());
    }
}

// Lets job windows refresh the buttons after a status change; with no selection it leaves them
// alone.
void frmMain::ReSetBtnState()
{
    const int selected = selectedRow();
    if (selected < 0)
        return;
    applyRowState(m_jobs->FieldAt(selected, Status));
}

void frmMain::listviewDownload_DblClick()
{
    const int selected = selectedRow();
    if (selected < 0)
        return;
    // JobStatus::ForDoubleClick picks Stop, Play or Start from the status; Enter and Return reach
    // this too through eventFilter.
    switch (JobStatus::ForDoubleClick(m_jobs->FieldAt(selected, Status))) {
    case JobStatus::DoubleClickCommand::Stop: CmdStop(); break;
    case JobStatus::DoubleClickCommand::Play: CmdPlay(); break;
    case JobStatus::DoubleClickCommand::Start: CmdStart(); break;
    }
}


namespace {
// Tells when an offer has been answered: it hides on Download and goes on Cancel.
class OfferWatch : public QObject
{
public:
    // Parented to the window, so it is deleted with it; answered then runs from the destructor if
    // no Hide came first.
    OfferWatch(QObject *window, std::function<void()> answered)
        : QObject(window), m_answered(std::move(answered))
    {
        window->installEventFilter(this);
    }
    ~OfferWatch() override { answer(); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            answer();
        // Returns false so the Hide goes on to the window as usual.
        return false;
    }

private:
    void answer()
    {
        // std::exchange empties m_answered before the call, so answered runs at most once, whether
        // a Hide, a second Hide or deletion comes.
        if (auto f = std::exchange(m_answered, nullptr))
            f();
    }
    std::function<void()> m_answered;
};
} // namespace

// Opens the download window for an offer let through by OfferQueue and moves it by its cascade
// slot: slot 2 with a step of 28 moves it 56 px right and down. The QPointer keeps Closed from
// running on a queue that is already gone.
void frmMain::showOffer(const QString &url, qint64 size, bool takeFocus, int slot)
{
    frmDownload *w = OpenDownloadWindow(url, size, takeFocus);
    if (slot > 0)
        w->move(w->pos() + QPoint(slot, slot) * OfferQueue::kCascadeStep);
    QPointer<OfferQueue> offers(m_offers);
    new OfferWatch(w, [offers, url] {
        if (offers)
            offers->Closed(url);
    });
}

void frmMain::BtnAddUrl_Click()
{
    // Only one Add URL dialog at a time: a second click brings the open one to the front.
    if (m_addUrl) {
        m_addUrl->raise();
        m_addUrl->activateWindow();
        return;
    }
    auto *d = new QDialog(this);
    d->setObjectName(QStringLiteral("dlgAddUrl"));
    d->setWindowTitle(QStringLiteral("Add URL"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    auto *label = new QLabel(QStringLiteral("&Links to download, one a line:"), d);
    auto *text = new QPlainTextEdit(d);
    text->setObjectName(QStringLiteral("txtAddUrls"));
    text->setAccessibleName(QStringLiteral("Links to download"));
    text->setTabChangesFocus(true);
    label->setBuddy(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    auto *layout = new QVBoxLayout(d);
    layout->addWidget(label);
    layout->addWidget(text);
    layout->addWidget(buttons);
    d->resize(520, 240);
    connect(buttons, &QDialogButtonBox::accepted, d, [this, d, text] {
        // The text is taken before accept(), as WA_DeleteOnClose lets the dialog be deleted once
        // it closes.
        const QString links = text->toPlainText();
        d->accept();
        AddUrls(links);
    });
    connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    m_addUrl = d;
    // open() is window-modal and returns at once.
    d->open();
    text->setFocus();
}

// Reached by the Paste key on the job list; the clipboard goes through linksOf, so copied URLs and
// plain text both work.
void frmMain::PasteUrls()
{
    AddUrls(linksOf(QGuiApplication::clipboard()->mimeData()));
}

void frmMain::AddUrls(const QString &text)
{
    // All given links, typed, pasted or dropped, go to the recognizer as one text.
    m_recognizer->OfferGiven(text);
}

// URL data wins over text, each URL fully encoded on its own line; no mime data gives an empty
// string.
QString frmMain::linksOf(const QMimeData *mime)
{
    if (!mime)
        return QString();
    if (mime->hasUrls()) {
        QStringList lines;
        for (const QUrl &u : mime->urls())
            lines << u.toString(QUrl::FullyEncoded);
        return lines.join(QLatin1Char('\n'));
    }
    return mime->hasText() ? mime->text() : QString();
}

void frmMain::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag is accepted only when GivenUrls finds at least one link in it; dropEvent applies the
    // same test.
    if (!MediaRecognizer::GivenUrls(linksOf(event->mimeData())).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void frmMain::dropEvent(QDropEvent *event)
{
    const QString links = linksOf(event->mimeData());
    if (MediaRecognizer::GivenUrls(links).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    AddUrls(links);
}

// The URL is kept in m_ctx.PopURLS under the window's PopKey. A background offer is shown without
// activation, so a burst does not take the focus from the window in front.
frmDownload *frmMain::OpenDownloadWindow(const QString &strURL, qint64 FileSize, bool takeFocus)
{
    auto *w = new frmDownload(m_ctx, this, this);
    w->Waitting = false;
    w->lblURL->setText(strURL);
    w->lblFileSize->setText(QStringLiteral("File Size:") + MegabytesText(FileSize));
    w->SetOfferedSize(FileSize);
    m_ctx.PopURLS.insert(w->PopKey(), strURL);
    if (!takeFocus)
        w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->show();
    if (takeFocus) {
        w->raise();
        w->activateWindow();
    }
    return w;
}

void frmMain::SelectJob(const QString &key)
{
    // An unknown key does nothing.
    const int row = m_jobs->RowOfKey(key);
    if (row < 0)
        return;
    const QModelIndex index = m_jobs->index(row, 0);
    // ClearAndSelect with Rows selects the whole row alone; the item-click call then sets the
    // buttons for it.
    listviewDownload->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    listviewDownload->scrollTo(index);
    listviewDownload_ItemClick(row);
    listviewDownload->setFocus();
}

void frmMain::JobButtonsForRunning()
{
    SpeedBtnDelete->setEnabled(true);
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
}
void frmMain::ResumeDownload()
{
    // No new job once ProcessCount exceeds AllowedProcess. Otherwise the first pending row from
    // the top gets a new download window, which starts at once: one job per call.
    if (m_ctx.ProcessCount > m_ctx.AllowedProcess)
        return;
    for (int row = 0; row < m_jobs->Count(); ++row) {
        if (JobStatus::IsPending(m_jobs->FieldAt(row, Status))) {
            frmDownload *w = newDownloadWindowFor(row);
            w->CmdStartDownload_Click();
            return;
        }
    }
}

frmDownload *frmMain::newDownloadWindowFor(int row)
{
    // A fresh window for the row: target folder, base name, extension, conversion type and URL
    // come from the row, and IsResume with FileKey tie the window to that job key.
    auto *w = new frmDownload(m_ctx, this, this);
    const QString original = m_jobs->FieldAt(row, OrignalName);
    w->ComboTargetPath->setEditText(m_jobs->FieldAt(row, Path));
    w->txtSaveName->setText(GetBaseName(original));
    w->SetSaveTag(GetExtension(original));
    w->ComboConvertType->setEditText(m_jobs->FieldAt(row, ConvertType));
    w->IsResume = true;
    w->FileKey = m_jobs->KeyAt(row);
    w->lblURL->setText(m_jobs->FieldAt(row, URL));
    return w;
}

frmConvertnew *frmMain::newConvertWindowFor(int row)
{
    // The same for a conversion job; the input file is the row's original name.
    auto *w = new frmConvertnew(m_ctx, this, this);
    w->txtInputFile->setText(m_jobs->FieldAt(row, OrignalName));
    w->txtOutputPath->setText(m_jobs->FieldAt(row, Path));
    w->ComboConvertType->setEditText(m_jobs->FieldAt(row, ConvertType));
    w->IsResume = true;
    w->FileKey = m_jobs->KeyAt(row);
    return w;
}

QWidget *frmMain::jobWindow(const QString &key) const
{
    // A key with no entry gives null.
    return m_ctx.WorkingForms.value(key).data();
}

// Ends the transfer or conversion of a job window; the window stays.
void frmMain::stopJobWindow(QWidget *window, const QString &actionType)
{
    // The QPointer is tested again after the download is cancelled, so a window that went away
    // meanwhile is not touched; IsConvertting is read before that cancel.
    QPointer<QWidget> w(window);
    if (auto *d = qobject_cast<frmDownload *>(w.data())) {
        // A download window running the Convert action is left as it is.
        if (actionType != QLatin1String("Convert")) {
            const bool converting = d->IsConvertting;
            if (d->IsDownloading)
                d->Downloader2->CancelAllDownload();
            if (converting && w)
                d->AVCCTL1->ConvertFLVStop();
        }
    } else if (auto *c = qobject_cast<frmConvertnew *>(w.data())) {
        c->AVCCTL1->ConvertFLVStop();
    }
}

bool frmMain::releaseSlotOf(QWidget *window)
{
    // Only a JobWindow can give a slot back; any other widget gives false.
    auto *job = qobject_cast<JobWindow *>(window);
    return job && job->ReleaseSlot();
}

// Starts the selected job in a new window. A transferring job, or one whose window still holds its
// slot, is left alone. Any other old window is closed first; a row whose ActionType is not
// "Download" is converted, not downloaded.
void frmMain::CmdStart()
{
    const int row = selectedRow();
    if (m_jobs->Count() == 0 || row < 0)
        return;
    if (JobStatus::IsTransferring(m_jobs->FieldAt(row, Status)))
        return;
    // A window that still holds its slot runs the job already (connecting,
    // preparing): starting it again would close it with its slot.
    QWidget *old = jobWindow(m_jobs->KeyAt(row));
    if (auto *job = qobject_cast<JobWindow *>(old); job && job->HoldsSlot())
        return;
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
    // A stopped job's idle window gives way to the new one.
    if (old)
        old->close();
    if (m_jobs->FieldAt(row, ActionType) != QLatin1String("Download")) {
        frmConvertnew *w = newConvertWindowFor(row);
        w->btnConvert_Click();
    } else {
        frmDownload *w = newDownloadWindowFor(row);
        w->CmdStartDownload_Click();
    }
}

// Stops the selected job's window. A recording keeps its status, as the job ends it itself; any
// other job becomes Cancelled, gives back its slot, and ResumeDownload may start the next pending
// job in it.
void frmMain::CmdStop()
{
    const int row = selectedRow();
    if (m_jobs->Count() == 0 || row < 0)
        return;
    const QString key = m_jobs->KeyAt(row);
    QPointer<QWidget> w = jobWindow(key);
    if (!w)
        return;
    const bool recording = JobStatus::IsRecording(m_jobs->FieldAt(row, Status));
    stopJobWindow(w, m_jobs->FieldAt(row, ActionType));
    if (recording) {
        // Stop ends a recording: the job saves what it recorded, then says
        // "Finished! " (or why not) and gives its slot back itself.
        m_jobs->SetField(key, Speed, QStringLiteral(" - "));
        SpeedBtnStop->setEnabled(false);
        mnuStop->setEnabled(false);
        return;
    }
    m_jobs->SetField(key, Status, JobStatus::Cancelled());
    m_jobs->SetField(key, Speed, QStringLiteral(" - "));
    if (w)
        releaseSlotOf(w);
    ResumeDownload();
    SpeedBtnStop->setEnabled(false);
    mnuStop->setEnabled(false);
    SpeedBtnStart->setEnabled(true);
    mnuResume->setEnabled(true);
}

// Deletes the selected job: a window that is not idle is stopped first, any window gives back its
// slot and is closed, a download's partial file is removed, and the row goes. The freed slot may
// start the next pending job; the job buttons grey as the selection has gone.
void frmMain::CmdDelete()
{
    const int row = selectedRow();
    if (m_jobs->Count() == 0 || row < 0)
        return;
    const QString key = m_jobs->KeyAt(row);
    const QString status = m_jobs->FieldAt(row, Status);
    QPointer<QWidget> w = jobWindow(key);
    if (w && !JobStatus::IsIdle(status))
        stopJobWindow(w, m_jobs->FieldAt(row, ActionType));
    if (w) {
        releaseSlotOf(w);
        w->close();
    }
    // A deleted download leaves no partial file behind; its finished file stays.
    if (m_jobs->FieldAt(row, ActionType) == QLatin1String("Download"))
        DownloadEngine::RemovePartial(AddBackSlash(m_jobs->FieldAt(row, Path)) + m_jobs->FieldAt(row, OrignalName));
    m_jobs->RemoveKey(key);
    ResumeDownload();
    SpeedBtnDelete->setEnabled(false);
    SpeedBtnStart->setEnabled(false);
    SpeedBtnStop->setEnabled(false);
    SpeedBtnLocation->setEnabled(true);
}

// With jobs listed a selection is needed and its folder opens; with an empty list the download
// folder opens.
void frmMain::CmdLocation()
{
    QString folder;
    if (m_jobs->Count() > 0) {
        const int row = selectedRow();
        if (row < 0)
            return;
        folder = m_jobs->FieldAt(row, Path);
    } else {
        folder = m_ctx.DownloadPath;
    }
    ExploreFolder(folder);
}

void frmMain::ExploreFolder(const QString &folder)
{
    platform::OpenFolder(folder);
}

void frmMain::CmdPlay()
{
    const int row = selectedRow();
    if (m_jobs->Count() == 0 || row < 0)
        return;
    // Opens Path plus Name, joined by AddBackSlash, with the desktop's handler for the file.
    ShellOpenFile(AddBackSlash(m_jobs->FieldAt(row, Path)) + m_jobs->FieldAt(row, Name));
}

void frmMain::CmdConvertSelected()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const QString file = m_jobs->FieldAt(row, Path) + m_jobs->FieldAt(row, Name);
    // Nothing happens unless the file exists as a regular file.
    if (!QFileInfo(file).isFile())
        return;
    auto *w = new frmConvertnew(m_ctx, this, this);
    w->txtInputFile->setText(file);
    w->show();
}

void frmMain::CmdCopyURL()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    QGuiApplication::clipboard()->setText(m_jobs->FieldAt(row, URL));
}

void frmMain::BtnConvert_Click()
{
    // A new empty converter on each click, brought to the front.
    auto *w = new frmConvertnew(m_ctx, this, this);
    w->show();
    w->raise();
    w->activateWindow();
}

void frmMain::BtnAbout_Click()
{
    // Opens guide.html from the program folder; BtnSites_Click opens the same page at its #sites
    // anchor.
    platform::OpenUrl(QUrl::fromLocalFile(m_ctx.AppPath + QStringLiteral("guide.html")).toString());
}

void frmMain::BtnSites_Click()
{
    platform::OpenUrl(QUrl::fromLocalFile(m_ctx.AppPath + QStringLiteral("guide.html")).toString()
                      + QStringLiteral("#sites"));
}

void frmMain::BtnGUIDE_Click()
{
    // Already on the guide page: nothing to do. The page swap hides the job list, Add URL and
    // every "speed" button; BtnDownload_Click undoes each.
    if (BtnGUIDE->Checked())
        return;
    BtnGUIDE->SetChecked(true);
    ImgGUIDE->show();
    BtnDownload->SetChecked(false);
    BtnAbout->SetChecked(false);
    frameDownload->hide();
    BtnAddUrl->hide();
    for (QWidget *w : findChildren<QWidget *>())
        if (w->property(kTag).toString() == QLatin1String("speed"))
            w->hide();
}

void frmMain::BtnDownload_Click()
{
    if (BtnDownload->Checked())
        return;
    BtnDownload->SetChecked(true);
    BtnGUIDE->SetChecked(false);
    BtnAbout->SetChecked(false);
    ImgGUIDE->hide();
    frameDownload->show();
    BtnAddUrl->show();
    for (QWidget *w : findChildren<QWidget *>())
        if (w->property(kTag).toString() == QLatin1String("speed"))
            w->show();
}

void frmMain::BtnOptions_Click()
{
    // Without the options dialog the button does nothing.
    if (m_options)
        m_options->ShowOptions();
}

bool frmMain::canHideToTray()
{
    // Without a notification area a hidden window could never come back.
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void frmMain::btnMinimize_Click()
{
    // Hides to the tray only when the option is on and a tray exists; otherwise the window is
    // minimised.
    if (m_ctx.Values && m_ctx.Values->Flag(OptionValues::MinimiseToTray) && canHideToTray())
        hide();
    else
        showMinimized();
}

void frmMain::btnExit_Click()
{
    // CloseToTray turns the close button into a hide, or a minimise without a tray; with the
    // option off it is a real close with its prompt.
    if (m_ctx.Values && m_ctx.Values->Flag(OptionValues::CloseToTray)) {
        if (canHideToTray())
            hide();
        else
            showMinimized();
    } else {
        close();
    }
}

void frmMain::TaskBarIcon1_LeftClick()
{
    // showNormal also brings back a window that was hidden to the tray.
    showNormal();
    raise();
    activateWindow();
}

void frmMain::TaskBarIcon1_RightClick()
{
    raise();
    activateWindow();
    mnuTray->popup(QCursor::pos());
}

void frmMain::mnuShowHideMainWindow_Click()
{
    // A visible, normal window is minimised; a minimised or hidden one is shown normally.
    if (windowState() == Qt::WindowNoState && isVisible())
        showMinimized();
    else
        showNormal();
    if (isHidden())
        showNormal();
}

void frmMain::mnuEnableSniffer_Click()
{
    // The action has already flipped its own check mark.
    m_ctx.bEnableVideoMonitor = mnuEnableSniffer->isChecked();
    // The options dialog is told so that its engine setting follows the tray.
    setTrayPicture();
    if (m_options)
        m_options->SetEngineFromTray(m_ctx.bEnableVideoMonitor);
}

void frmMain::mouseMoveEvent(QMouseEvent *event)
{
    // Passing over the gap under the navigation row greys the job controls
    // until the next row selection.
    const QPoint p = event->position().toPoint();
    // Example: a move at (300, 140) greys Start, Stop and Delete and the tagged menu actions;
    // Location stays usable.
    if (p.x() < 360 && p.y() < 145) {
        for (QWidget *w : findChildren<QWidget *>())
            if (w != SpeedBtnLocation && w->property(kTag).toString() == QLatin1String("speed"))
                w->setEnabled(false);
        for (QAction *a : mnuMain->actions())
            if (a != mnuLocation && a->property(kTag).toString() == QLatin1String("mnu"))
                a->setEnabled(false);
    }
    QWidget::mouseMoveEvent(event);
}

void frmMain::btnUACHint_Click()
{
    // Opens the tool folder under the program folder, then closes the main window with its usual
    // prompt.
    platform::OpenFolder(m_ctx.AppPath + QStringLiteral("uactool"));
    close();
}

bool frmMain::confirmExit()
{
    // Counts the jobs whose status JobStatus calls unfinished at exit; none means no prompt,
    // otherwise only Yes allows the exit.
    int unfinished = 0;
    for (int i = 0; i < m_jobs->Count(); ++i)
        if (JobStatus::IsUnfinishedAtExit(m_jobs->FieldAt(i, Status)))
            ++unfinished;
    if (unfinished == 0)
        return true;
    return platform::ShowMessage(this, platform::MsgIcon::None, QString(),
                                 QStringLiteral("Some jobs are running?\r\nAre you sure you want to exit?"),
                                 platform::MsgButtons::YesNo)
           == platform::MsgResult::Yes;
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // Accepts at once while unloading, so the window closes during shutdown; m_noPrompt, set by
    // Terminate, skips the prompt.
    if (m_unloading) {
        event->accept();
        return;
    }
    if (!m_noPrompt && !confirmExit()) {
        event->ignore();
        return;
    }
    // A stop signal may have ended everything while the prompt was open.
    if (m_unloading) {
        // Here unload has already run through Terminate and must not run twice.
        event->accept();
        return;
    }
    unload();
    event->accept();
}

void frmMain::Terminate()
{
    // close() does nothing while a close is already under way (the exit
    // prompt is open), so the shutdown runs here directly.
    m_noPrompt = true;
    // A second signal after unload finds m_unloading set and does nothing.
    if (m_unloading)
        return;
    unload();
    hide();
}

void frmMain::unload()
{
    // Set first, so closeEvent accepts any close that unload itself sets off.
    m_unloading = true;
    m_sniffer->EndHook();
    // From here on nothing may stop the shutdown.
    for (QWidget *w : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isWindow() && (qobject_cast<frmDownload *>(w) || qobject_cast<frmConvertnew *>(w)))
            w->close();
    if (m_addUrl)
        m_addUrl->close();
    if (m_options)
        m_options->hide();
    startCloseCompanion();
    TaskBarIcon1->SetEnabled(false);
    // Emitted last; StartInitial quits the application from it through a queued connection.
    emit Unloaded();
}

void frmMain::startCloseCompanion()
{
    // Spawned directly, so that the companion knows this process as its parent
    // and can tell our converters from anybody else's.
    const QByteArray program = QFile::encodeName(m_ctx.AppPath + QStringLiteral("closeme.exe"));
    // The argument names this executable and one library, joined by a comma.
    const QByteArray list = (platform::ExeBaseName() + QStringLiteral(",avformat.dll")).toUtf8();
    // Nothing is spawned when the companion is not there or not executable.
    if (::access(program.constData(), X_OK) != 0)
        return;
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(list.constData()), nullptr};
    pid_t pid = 0;
    ::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ);
}

void frmMain::mousePressEvent(QMouseEvent *event)
{
    // A press anywhere on the bare window moves it through the window system, standing in for a
    // title bar.
    if (windowHandle())
        windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    // A press on either title label moves the window and is consumed.
    if ((watched == lblTitle || watched == lblTitle2) && event->type() == QEvent::MouseButtonPress) {
        if (windowHandle())
            windowHandle()->startSystemMove();
        return true;
    }
    if (watched == listviewDownload && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Shift+F10 with no other modifier opens the job menu like the Menu key.
        const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
        switch (key->key()) {
        case Qt::Key_Delete: CmdDelete(); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: listviewDownload_DblClick(); return true;
        case Qt::Key_Menu: popupJobMenu(); return true;
        default:
            if (key->matches(QKeySequence::Paste)) {
                PasteUrls();
                return true;
            }
            if (shiftF10) {
                popupJobMenu();
                return true;
            }
        }
    }
    if (watched == listviewDownload->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // A press only records whether it was the right button; the work waits for the
            // release.
            m_rightButtonMark = static_cast<QMouseEvent *>(event)->button() == Qt::RightButton;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
            const QModelIndex index = listviewDownload->indexAt(pos);
            if (index.isValid()) {
                // The row under the cursor is selected alone and made current without changing the
                // selection again.
                listviewDownload->selectionModel()->select(
                    index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                listviewDownload->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                const int row = index.row();
                // The item click runs on the next event-loop turn, after the view has finished
                // with the release.
                QTimer::singleShot(0, this, [this, row] { listviewDownload_ItemClick(row); });
            }
        }
    }
    // Every other event goes on unfiltered.
    return QWidget::eventFilter(watched, event);
}
