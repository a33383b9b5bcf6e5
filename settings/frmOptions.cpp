#include "settings/frmOptions.h"
#include "platform/AppInfo.h"
#include "platform/MessageBox.h"
#include "platform/TextNumber.h"
#include "shell/StringOperation.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>

namespace {

const char *kTag = "Tag";

QString tagOf(const QObject *o)
{
    return o->property(kTag).toString();
}

void setCheck(QCheckBox *box, const QString &stored, int fallback)
{
    const int v = platform::WholeNumberIn(stored, 0, 2, fallback);
    box->setChecked(v != 0);
}

QString checkText(const QCheckBox *box)
{
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

void setIndex(QComboBox *box, const QString &stored, int fallback)
{
    box->setCurrentIndex(platform::WholeNumberIn(stored, 0, box->count() - 1, fallback));
}

} // namespace

QString frmOptions::DefaultFileTypes()
{
    return QStringLiteral(".flv;.f4v;.iflv;.h264;.on2;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;"
                          ".mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;");
}

frmOptions::frmOptions(const QString &appDir, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmOptions"));
    strAppDir = appDir.endsWith(QLatin1Char('/')) ? appDir : appDir + QLatin1Char('/');
    strHomeDriveRoot = QDir::homePath() + QLatin1Char('/');
    buildWindow();
    setInitialValues();
    qApp->installEventFilter(this);
}

frmOptions::~frmOptions()
{
    qApp->removeEventFilter(this);
}

void frmOptions::buildWindow()
{
    setWindowTitle(QStringLiteral("Options"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(428, 430);

    tbsOptions = new QTabBar(this);
    tbsOptions->setObjectName(QStringLiteral("tbsOptions"));
    tbsOptions->addTab(QStringLiteral("General"));
    tbsOptions->addTab(QStringLiteral("Monitor"));
    tbsOptions->addTab(QStringLiteral("Download"));
    tbsOptions->setTabToolTip(0, QStringLiteral("Set Options for General"));
    tbsOptions->setTabToolTip(1, QStringLiteral("Set Options for Video Monitor"));
    tbsOptions->setTabToolTip(2, QStringLiteral("Set Options for Download"));
    tbsOptions->setGeometry(10, 8, 408, 28);
    tbsOptions->setFocusPolicy(Qt::NoFocus);
    connect(tbsOptions, &QTabBar::currentChanged, this, &frmOptions::tbsOptions_Click);

    for (int i = 0; i < 3; ++i) {
        picOptions[i] = new QWidget(this);
        picOptions[i]->setObjectName(QStringLiteral("picOptions%1").arg(i));
        picOptions[i]->setGeometry(i == 0 ? 14 : -1333, 40, 400, 340);
        picOptions[i]->setEnabled(i == 0);
        cmdReset[i] = new QPushButton(QStringLiteral("Restore default settings"), picOptions[i]);
        cmdReset[i]->setObjectName(QStringLiteral("cmdReset%1").arg(i));
        cmdReset[i]->setGeometry(230, 300, 160, 28);
        connect(cmdReset[i], &QPushButton::clicked, this, [this, i] { cmdReset_Click(i); });
    }

    // General
    QWidget *g = picOptions[0];
    auto check = [](QWidget *parent, const char *name, const QString &text, int y, int tag) {
        auto *c = new QCheckBox(text, parent);
        c->setObjectName(QLatin1String(name));
        c->setGeometry(10, y, 370, 24);
        c->setProperty(kTag, tag);
        return c;
    };
    chkEnableEngine = check(g, "chkEnableEngine", QStringLiteral("Enable video monitor engine"), 16, 1);
    chkStartStartUp = check(g, "chkStartStartUp", QStringLiteral("Start on system statup"), 46, 0);
    chkMinimizetoTray = check(g, "chkMinimizetoTray", QStringLiteral("Minimise to system tray"), 76, 0);
    chkClosetoTray = check(g, "chkClosetoTray", QStringLiteral("Close to system tray"), 106, 1);
    lblUpdate = new QLabel(QStringLiteral("Check for update automatically"), g);
    lblUpdate->setGeometry(10, 150, 200, 22);
    lblUpdate->hide();
    cboUpdate = new QComboBox(g);
    cboUpdate->setObjectName(QStringLiteral("cboUpdate"));
    cboUpdate->addItems({QStringLiteral("Never"), QStringLiteral("1Week"), QStringLiteral("2Weeks"),
                         QStringLiteral("1Month"), QStringLiteral("3Month")});
    cboUpdate->setProperty(kTag, 0);
    cboUpdate->setGeometry(210, 148, 100, 24);
    cboUpdate->hide();
    cmdCheckNow = new QPushButton(QStringLiteral("Check for update"), g);
    cmdCheckNow->setObjectName(QStringLiteral("cmdCheckNow"));
    cmdCheckNow->setGeometry(210, 180, 120, 26);
    cmdCheckNow->hide();

    // Monitor
    QWidget *m = picOptions[1];
    fraFileTypes = new QGroupBox(QStringLiteral("Monitor the following file types: "), m);
    fraFileTypes->setGeometry(0, 6, 396, 180);
    txtFileTypes = new QPlainTextEdit(fraFileTypes);
    txtFileTypes->setObjectName(QStringLiteral("txtFileTypes"));
    txtFileTypes->setGeometry(10, 24, 376, 120);
    txtFileTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtFileTypes->setProperty(kTag, DefaultFileTypes());
    auto *note = new QLabel(QStringLiteral("(separaate file types with semicolon)"), fraFileTypes);
    note->setGeometry(10, 150, 300, 22);
    Check_adfilter = check(m, "Check_adfilter", QStringLiteral("Enable Advertising Filter"), 196, 1);
    auto *l1 = new QLabel(QStringLiteral("Do not monitor the video which less than "), m);
    l1->setGeometry(10, 230, 250, 22);
    txtFileSize = new QLineEdit(m);
    txtFileSize->setObjectName(QStringLiteral("txtFileSize"));
    txtFileSize->setGeometry(262, 229, 40, 24);
    txtFileSize->setProperty(kTag, QStringLiteral("10"));
    auto *l2 = new QLabel(QStringLiteral("seconds."), m);
    l2->setGeometry(308, 230, 80, 22);

    // Download
    QWidget *d = picOptions[2];
    fraDownloadPath = new QGroupBox(QStringLiteral("Default locationg of downloaded files"), d);
    fraDownloadPath->setGeometry(0, 6, 396, 70);
    txtDownloadPath = new QLineEdit(fraDownloadPath);
    txtDownloadPath->setObjectName(QStringLiteral("txtDownloadPath"));
    txtDownloadPath->setGeometry(10, 30, 290, 26);
    txtDownloadPath->setProperty(kTag, QStringLiteral("<HomeDrive>/Downloads/"));
    btnBrowserForFolder = new QPushButton(QStringLiteral("Browse..."), fraDownloadPath);
    btnBrowserForFolder->setObjectName(QStringLiteral("btnBrowserForFolder"));
    btnBrowserForFolder->setGeometry(306, 29, 80, 28);
    chkDeleteOriginalFile = check(d, "chkDeleteOriginalFile",
                                  QStringLiteral("Delete the original downloaded files after conversion is finish"),
                                  90, 1);
    auto *l3 = new QLabel(QStringLiteral("If the file already exists:"), d);
    l3->setGeometry(10, 130, 180, 24);
    cboFileExistedAction = new QComboBox(d);
    cboFileExistedAction->setObjectName(QStringLiteral("cboFileExistedAction"));
    cboFileExistedAction->addItems({QStringLiteral("Rename"), QStringLiteral("Overwrite")});
    cboFileExistedAction->setProperty(kTag, 0);
    cboFileExistedAction->setGeometry(200, 128, 120, 26);
    auto *l4 = new QLabel(QStringLiteral("Max simultaneous jobs:  "), d);
    l4->setGeometry(10, 170, 180, 24);
    cboJobs = new QComboBox(d);
    cboJobs->setObjectName(QStringLiteral("cboJobs"));
    for (int i = 1; i <= 20; ++i)
        cboJobs->addItem(QString::number(i));
    cboJobs->setProperty(kTag, 0);
    cboJobs->setGeometry(200, 168, 70, 26);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(170, 392, 76, 28);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(256, 392, 76, 28);
    cmdApply = new QPushButton(QStringLiteral("Apply"), this);
    cmdApply->setObjectName(QStringLiteral("cmdApply"));
    cmdApply->setGeometry(342, 392, 76, 28);
    for (QPushButton *b : {cmdOK, cmdCancel, cmdApply})
        b->setAutoDefault(false);

    connect(cmdOK, &QPushButton::clicked, this, &frmOptions::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOptions::cmdCancel_Click);
    connect(cmdApply, &QPushButton::clicked, this, &frmOptions::cmdApply_Click);
    connect(btnBrowserForFolder, &QPushButton::clicked, this, &frmOptions::btnBrowserForFolder_Click);

    auto enableApply = [this] { cmdApply->setEnabled(true); };
    for (QCheckBox *c : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray})
        connect(c, &QCheckBox::clicked, this, enableApply);
    connect(cboUpdate, &QComboBox::currentIndexChanged, this, enableApply);
    connect(cboFileExistedAction, &QComboBox::currentIndexChanged, this, enableApply);
    connect(txtFileTypes, &QPlainTextEdit::textChanged, this, enableApply);
    connect(Check_adfilter, &QCheckBox::toggled, this,
            [this](bool on) { txtFileSize->setEnabled(on); });
    connect(txtFileSize, &QLineEdit::textChanged, this, &frmOptions::txtFileSize_Change);
    connect(txtDownloadPath, &QLineEdit::textChanged, this, &frmOptions::txtDownloadPath_Change);
}

void frmOptions::setInitialValues()
{
    chkEnableEngine->setChecked(true);
    chkStartStartUp->setChecked(false);
    chkMinimizetoTray->setChecked(false);
    chkClosetoTray->setChecked(true);
    cboUpdate->setCurrentIndex(0);
    Check_adfilter->setChecked(true);
    txtFileSize->setText(QStringLiteral("10"));
    txtFileTypes->setPlainText(QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;"
                                              ".mov;.avi;.\nmpg;.mpeg;.mp3;.wma;.mp3;.wav;\n"));
    txtDownloadPath->setText(strHomeDriveRoot + QStringLiteral("Downloads/"));
    cboFileExistedAction->setCurrentIndex(0);
    chkDeleteOriginalFile->setChecked(true);
    // Without a settings file no job could ever start; one at a time until
    // the user picks a number.
    cboJobs->setCurrentIndex(0);
    cmdApply->setEnabled(true);
}

QString frmOptions::resolvePlaceholders(const QString &text) const
{
    QString t = text;
    t.replace(QStringLiteral("<app>/"), strAppDir);
    t.replace(QStringLiteral("<HomeDrive>/"), strHomeDriveRoot);
    return t;
}

bool frmOptions::LoadSettings(const QDate &today)
{
    cboFileExistedAction->setCurrentIndex(tagOf(cboFileExistedAction).toInt());
    cboUpdate->setCurrentIndex(tagOf(cboUpdate).toInt());

    mINI.Path = strAppDir + QStringLiteral("setting.ini");
    if (!QFile::exists(mINI.Path)) {
        platform::ShowMessage(this, platform::MsgIcon::Error, platform::AppTitle(),
                              QStringLiteral("missed Setting file!"));
        hide();
        return false;
    }

    mINI.Section = QStringLiteral("General");
    mINI.Key = QStringLiteral("Enable video monitor engine");
    setCheck(chkEnableEngine, mINI.Value(), 1);
    mINI.Key = QStringLiteral("Start on system statup");
    setCheck(chkStartStartUp, mINI.Value(), 0);
    mINI.Key = QStringLiteral("Minimise to system tray");
    setCheck(chkMinimizetoTray, mINI.Value(), 0);
    mINI.Key = QStringLiteral("Close to system tray");
    setCheck(chkClosetoTray, mINI.Value(), 1);
    mINI.Key = QStringLiteral("Check for update automatically");
    setIndex(cboUpdate, mINI.Value(), 0);

    const QString todayText = today.toString(QStringLiteral("MM-dd-yyyy"));
    mINI.Key = QStringLiteral("RunDay");
    RunDay = mINI.Value();
    if (!RunDay.isEmpty()) {
        mINI.Key = QStringLiteral("RunDays");
        RunDays = static_cast<int>(platform::LeadingNumber(mINI.Value()));
        if (RunDays == 0)
            RunDay = QStringLiteral("1");
        if (RunDay != todayText) {
            QString day = todayText;
            QString days = QString::number(RunDays + 1);
            mINI.Key = QStringLiteral("RunDay");
            mINI.SetValue(day);
            mINI.Key = QStringLiteral("RunDays");
            mINI.SetValue(days);
            RunDay = todayText;
            RunDays += 1;
        }
    } else {
        QString day = todayText;
        QString one = QStringLiteral("1");
        mINI.SetValue(day);
        mINI.Key = QStringLiteral("RunDays");
        mINI.SetValue(one);
        RunDay = todayText;
        RunDays = 1;
    }

    mINI.Section = QStringLiteral("Monitor");
    mINI.Key = QStringLiteral("Enable Advertising Filter");
    setCheck(Check_adfilter, mINI.Value(), 1);
    mINI.Key = QStringLiteral("FileSize");
    txtFileSize->setText(mINI.Value());
    mINI.Key = QStringLiteral("Monitor file types");
    // A missing key keeps the initial types; an empty value is the user's choice.
    mINI.Default = txtFileTypes->toPlainText();
    txtFileTypes->setPlainText(mINI.Value());
    mINI.Default.clear();

    mINI.Section = QStringLiteral("Download");
    mINI.Key = QStringLiteral("Default location");
    // An empty location would become "/", the root folder: keep the initial one.
    const QString location = mINI.Value();
    if (!location.trimmed().isEmpty())
        txtDownloadPath->setText(resolvePlaceholders(location));
    mINI.Key = QStringLiteral("If the file already exists");
    setIndex(cboFileExistedAction, mINI.Value(), 0);
    mINI.Key = QStringLiteral("Delete the original file after conversion");
    setCheck(chkDeleteOriginalFile, mINI.Value(), 1);
    mINI.Key = QStringLiteral("Max simultaneous jobs");
    cboJobs->setCurrentIndex(platform::WholeNumberIn(mINI.Value(), 1, 20, 1) - 1);

    cmdApply->setEnabled(false);
    return true;
}

bool frmOptions::write(const QString &key, QString text)
{
    mINI.Key = key;
    if (mINI.SetValue(text))
        return true;
    platform::ShowMessage(this, platform::MsgIcon::Error, QStringLiteral("Error"),
                          QStringLiteral("Cannot write '%1' in %2").arg(key, QDir::toNativeSeparators(mINI.Path)));
    return false;
}

bool frmOptions::Apply()
{
    if (mINI.Path.isEmpty())
        mINI.Path = strAppDir + QStringLiteral("setting.ini");

    mINI.Section = QStringLiteral("General");
    if (!write(QStringLiteral("Enable video monitor engine"), checkText(chkEnableEngine))
        || !write(QStringLiteral("Start on system statup"), checkText(chkStartStartUp))
        || !write(QStringLiteral("Minimise to system tray"), checkText(chkMinimizetoTray))
        || !write(QStringLiteral("Close to system tray"), checkText(chkClosetoTray))
        || !write(QStringLiteral("Check for update automatically"), QString::number(cboUpdate->currentIndex())))
        return false;

    mINI.Section = QStringLiteral("Monitor");
    if (!write(QStringLiteral("Enable Advertising Filter"), checkText(Check_adfilter))
        || !write(QStringLiteral("FileSize"), txtFileSize->text())
        || !write(QStringLiteral("Monitor file types"), txtFileTypes->toPlainText()))
        return false;

    mINI.Section = QStringLiteral("Download");
    QString location = txtDownloadPath->text();
    location.replace(strHomeDriveRoot, QStringLiteral("<HomeDrive>/"));
    location.replace(strAppDir, QStringLiteral("<app>/"));
    if (!write(QStringLiteral("Default location"), location)
        || !write(QStringLiteral("If the file already exists"), QString::number(cboFileExistedAction->currentIndex()))
        || !write(QStringLiteral("Delete the original file after conversion"), checkText(chkDeleteOriginalFile))
        || !write(QStringLiteral("Max simultaneous jobs"), QString::number(cboJobs->currentIndex() + 1)))
        return false;

    cmdApply->setEnabled(false);
    emit SettingsApplied();
    return true;
}

void frmOptions::ShowOptions()
{
    show();
    raise();
    activateWindow();
}

void frmOptions::SetEngineFromTray(bool on)
{
    chkEnableEngine->setChecked(on);
    cmdApply->setEnabled(false);
}

void frmOptions::cmdOK_Click()
{
    Apply();
    hide();
}

void frmOptions::cmdCancel_Click()
{
    cmdApply->setEnabled(false);
    hide();
}

void frmOptions::cmdApply_Click()
{
    Apply();
}

void frmOptions::reject()
{
    cmdCancel_Click();
}

void frmOptions::cmdReset_Click(int index)
{
    switch (index) {
    case 0:
        for (QCheckBox *c : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray})
            c->setChecked(c->property(kTag).toInt() != 0);
        cboUpdate->setCurrentIndex(tagOf(cboUpdate).toInt());
        break;
    case 1:
        txtFileTypes->setPlainText(tagOf(txtFileTypes));
        txtFileSize->setText(tagOf(txtFileSize));
        Check_adfilter->setChecked(Check_adfilter->property(kTag).toInt() != 0);
        break;
    case 2:
        txtDownloadPath->setText(tagOf(txtDownloadPath));
        cboFileExistedAction->setCurrentIndex(tagOf(cboFileExistedAction).toInt());
        chkDeleteOriginalFile->setChecked(chkDeleteOriginalFile->property(kTag).toInt() != 0);
        cboJobs->setCurrentIndex(tagOf(cboJobs).toInt());
        break;
    default:
        return;
    }
    cmdApply->setEnabled(true);
}

void frmOptions::btnBrowserForFolder_Click()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), txtDownloadPath->text());
    if (!folder.isEmpty())
        txtDownloadPath->setText(CleanFolderPath(folder.trimmed()));
}

void frmOptions::tbsOptions_Click()
{
    const int selected = tbsOptions->currentIndex();
    for (int i = 0; i < 3; ++i) {
        picOptions[i]->move(i == selected ? 14 : -1333, 40);
        picOptions[i]->setEnabled(i == selected);
    }
}

void frmOptions::txtFileSize_Change()
{
    const double seconds = platform::LeadingNumber(txtFileSize->text());
    if (seconds > 60 || seconds < 1)
        txtFileSize->setText(tagOf(txtFileSize));
    else
        cmdApply->setEnabled(true);
}

void frmOptions::txtDownloadPath_Change()
{
    if (m_inPathChange)
        return;
    const QString resolved = resolvePlaceholders(txtDownloadPath->text());
    if (resolved != txtDownloadPath->text()) {
        m_inPathChange = true;
        txtDownloadPath->setText(resolved);
        m_inPathChange = false;
    }
    cmdApply->setEnabled(true);
}

bool frmOptions::eventFilter(QObject *watched, QEvent *event)
{
    // The dialog sees keys before its controls: Ctrl+Tab walks the tabs.
    if (event->type() == QEvent::KeyPress) {
        auto *w = qobject_cast<QWidget *>(watched);
        auto *key = static_cast<QKeyEvent *>(event);
        if (w && (w == this || isAncestorOf(w)) && key->key() == Qt::Key_Tab
            && key->modifiers() == Qt::ControlModifier) {
            tbsOptions->setCurrentIndex((tbsOptions->currentIndex() + 1) % tbsOptions->count());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
