/*
 * Builds and runs the options dialog over an OptionValues: three panels, one per tab, each with a
 * reset button, and OK, Cancel and Apply below. The constructor creates the controls, sizes them
 * from the current font, fills them from the values and listens for Changed so that values applied
 * elsewhere show here too. Every control change runs controlsToValues, so readers of the values
 * see edits at once. m_filling stops that write-back while the controls are being filled, and
 * stops the refill while this dialog's own Apply writes. Apply writes the values to the settings
 * file and emits SettingsApplied, while Cancel only disables Apply and hides. Unselected panels
 * are parked off-screen and disabled rather than hidden, and an application-wide event filter
 * turns Ctrl+Tab into the next tab.
 */
#include "settings/frmOptions.h"
#include "platform/AppInfo.h"
#include "platform/MessageBox.h"
#include "platform/TextNumber.h"
#include "jobs/StringOperation.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using V = OptionValues;

// The sizes the window was drawn for; it grows when its texts need more.
constexpr int kWidth = 428;
constexpr int kHeight = 430;
// Left margin of the visible panel; each panel is as wide as the window less this margin on both
// sides.
constexpr int kPanelLeft = 14;
// X position far outside the window where unselected panels are parked, so they keep their size
// and layout but cannot be seen.
constexpr int kPanelAway = -1333;

// Puts a reset button at the right end of its panel's bottom row, with the stretch taking the free
// space to its left.
QHBoxLayout *resetRow(QPushButton *reset)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(reset);
    return row;
}

} // namespace

// The owning constructor parents these new values to the dialog, so they are deleted with it.
frmOptions::frmOptions(const QString &appDir, QWidget *parent)
    : frmOptions(new OptionValues(appDir), true, parent)
{
}

// The values are not reparented, so the caller stays responsible for deleting them.
frmOptions::frmOptions(OptionValues *values, QWidget *parent) : frmOptions(values, false, parent) {}

// mINI refers to the values' own cInifile, so it is valid only while the values live. The order
// matters: the controls exist only after buildWindow, placeControls needs their size hints, and
// valuesToControls needs both.
frmOptions::frmOptions(OptionValues *values, bool owned, QWidget *parent)
    : QDialog(parent), mINI(values->Ini), m_values(values)
{
    if (owned)
        m_values->setParent(this);
    setObjectName(QStringLiteral("frmOptions"));
    buildWindow();
    // Set only after buildWindow, so a font or style change event cannot run placeControls before
    // the controls exist.
    m_built = true;
    placeControls();
    valuesToControls();
    // LoadSettings turns this off again once the file has been read.
    cmdApply->setEnabled(true);
    // Values applied elsewhere show here too.
    connect(m_values, &OptionValues::Changed, this, [this] {
        // True while this dialog's own Apply writes, so its own Changed does not refill the
        // controls the values came from.
        if (m_filling)
            return;
        // Kept and restored because refilling runs txtFileSize_Change, txtDownloadPath_Change and
        // the combo handlers, which would turn Apply on.
        const bool apply = cmdApply->isEnabled();
        valuesToControls();
        cmdApply->setEnabled(apply);
    });
    // The filter is application-wide, so key presses reach eventFilter before the focused control,
    // such as the file types box, can take Ctrl+Tab. It is removed in the destructor.
    qApp->installEventFilter(this);
}

frmOptions::~frmOptions()
{
    // Without this, the application would keep calling the filter of a destroyed dialog.
    qApp->removeEventFilter(this);
}

void frmOptions::buildWindow()
{
    setWindowTitle(QStringLiteral("Options"));
    // The size is fixed; placeControls sets it with setFixedSize.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);

    tbsOptions = new QTabBar(this);
    tbsOptions->setObjectName(QStringLiteral("tbsOptions"));
    tbsOptions->addTab(QStringLiteral("General"));
    tbsOptions->addTab(QStringLiteral("Monitor"));
    tbsOptions->addTab(QStringLiteral("Download"));
    tbsOptions->setTabToolTip(0, QStringLiteral("Set Options for General"));
    tbsOptions->setTabToolTip(1, QStringLiteral("Set Options for Video Monitor"));
    tbsOptions->setTabToolTip(2, QStringLiteral("Set Options for Download"));
    // Without focus the tab bar stays out of the Tab chain, so tabs change only by click or
    // Ctrl+Tab.
    tbsOptions->setFocusPolicy(Qt::NoFocus);
    connect(tbsOptions, &QTabBar::currentChanged, this, &frmOptions::tbsOptions_Click);

    // Panel i belongs to tab i. Only the first panel starts enabled, matching the first tab being
    // current; tbsOptions_Click keeps that rule.
    for (int i = 0; i < 3; ++i) {
        picOptions[i] = new QWidget(this);
        picOptions[i]->setObjectName(QStringLiteral("picOptions%1").arg(i));
        picOptions[i]->setEnabled(i == 0);
        cmdReset[i] = new QPushButton(QStringLiteral("Restore default settings"), picOptions[i]);
        cmdReset[i]->setObjectName(QStringLiteral("cmdReset%1").arg(i));
        // i is captured by value, so each button resets only its own panel.
        connect(cmdReset[i], &QPushButton::clicked, this, [this, i] { cmdReset_Click(i); });
    }
    auto check = [](QWidget *parent, const char *name, const QString &text) {
        auto *c = new QCheckBox(text, parent);
        c->setObjectName(QLatin1String(name));
        return c;
    };

    // General
    QWidget *g = picOptions[0];
    chkEnableEngine = check(g, "chkEnableEngine", QStringLiteral("Enable video monitor engine"));
    chkStartStartUp = check(g, "chkStartStartUp", QStringLiteral("Start on system statup"));
    chkMinimizetoTray = check(g, "chkMinimizetoTray", QStringLiteral("Minimise to system tray"));
    chkClosetoTray = check(g, "chkClosetoTray", QStringLiteral("Close to system tray"));
    chkNotify = check(g, "chkNotify", QStringLiteral("Show a notification when a job ends"));
    chkPickUp = check(g, "chkPickUp", QStringLiteral("Pick up unfinished downloads"));
    // The update row is made but hidden. cboUpdate still carries the UpdateCheck value in both
    // directions and is reset with the General panel.
    lblUpdate = new QLabel(QStringLiteral("Check for update automatically"), g);
    lblUpdate->hide();
    cboUpdate = new QComboBox(g);
    cboUpdate->setObjectName(QStringLiteral("cboUpdate"));
    // The item index is the stored UpdateCheck value, from 0 for Never to 4 for 3Month.
    cboUpdate->addItems({QStringLiteral("Never"), QStringLiteral("1Week"), QStringLiteral("2Weeks"),
                         QStringLiteral("1Month"), QStringLiteral("3Month")});
    cboUpdate->hide();
    cmdCheckNow = new QPushButton(QStringLiteral("Check for update"), g);
    cmdCheckNow->setObjectName(QStringLiteral("cmdCheckNow"));
    cmdCheckNow->hide();
    {
        auto *v = new QVBoxLayout(g);
        for (QCheckBox *c : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray, chkNotify, chkPickUp})
            v->addWidget(c);
        auto *update = new QHBoxLayout;
        update->addWidget(lblUpdate);
        update->addWidget(cboUpdate);
        update->addStretch(1);
        v->addLayout(update);
        v->addWidget(cmdCheckNow, 0, Qt::AlignLeft);
        v->addStretch(1);
        v->addLayout(resetRow(cmdReset[0]));
    }

    // Monitor
    QWidget *m = picOptions[1];
    fraFileTypes = new QGroupBox(QStringLiteral("Monitor the following file types: "), m);
    txtFileTypes = new QPlainTextEdit(fraFileTypes);
    txtFileTypes->setObjectName(QStringLiteral("txtFileTypes"));
    txtFileTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *note = new QLabel(QStringLiteral("(separaate file types with semicolon)"), fraFileTypes);
    Check_adfilter = check(m, "Check_adfilter", QStringLiteral("Enable Advertising Filter"));
    auto *l1 = new QLabel(QStringLiteral("Do not monitor the video which less than "), m);
    txtFileSize = new QLineEdit(m);
    txtFileSize->setObjectName(QStringLiteral("txtFileSize"));
    auto *l2 = new QLabel(QStringLiteral("seconds."), m);
    auto *lblSites = new QLabel(QStringLiteral("Sites:"), m);
    txtSites = new QLineEdit(m);
    txtSites->setObjectName(QStringLiteral("txtSites"));
    txtSites->setToolTip(QStringLiteral("Words that a page's requests must contain, separated by commas; * for every site"));
    lblSites->setBuddy(txtSites);
    {
        auto *f = new QVBoxLayout(fraFileTypes);
        f->addWidget(txtFileTypes, 1);
        f->addWidget(note);
        auto *seconds = new QHBoxLayout;
        seconds->addWidget(l1);
        seconds->addWidget(txtFileSize);
        seconds->addWidget(l2);
        seconds->addStretch(1);
        auto *sites = new QHBoxLayout;
        sites->addWidget(lblSites);
        sites->addWidget(txtSites, 1);
        auto *v = new QVBoxLayout(m);
        v->addLayout(sites);
        v->addWidget(fraFileTypes, 1);
        v->addWidget(Check_adfilter);
        v->addLayout(seconds);
        v->addLayout(resetRow(cmdReset[1]));
    }

    // Download
    QWidget *d = picOptions[2];
    fraDownloadPath = new QGroupBox(QStringLiteral("Default locationg of downloaded files"), d);
    txtDownloadPath = new QLineEdit(fraDownloadPath);
    txtDownloadPath->setObjectName(QStringLiteral("txtDownloadPath"));
    btnBrowserForFolder = new QPushButton(QStringLiteral("Browse..."), fraDownloadPath);
    btnBrowserForFolder->setObjectName(QStringLiteral("btnBrowserForFolder"));
    chkDeleteOriginalFile = check(d, "chkDeleteOriginalFile",
                                  QStringLiteral("Delete the original downloaded files after conversion is finish"));
    auto *l3 = new QLabel(QStringLiteral("If the file already exists:"), d);
    cboFileExistedAction = new QComboBox(d);
    cboFileExistedAction->setObjectName(QStringLiteral("cboFileExistedAction"));
    // Index 0 is Rename and index 1 is Overwrite, stored as FileExistedAction.
    cboFileExistedAction->addItems({QStringLiteral("Rename"), QStringLiteral("Overwrite")});
    auto *l4 = new QLabel(QStringLiteral("Max simultaneous jobs:  "), d);
    cboJobs = new QComboBox(d);
    cboJobs->setObjectName(QStringLiteral("cboJobs"));
    // Items run from Low to High, so the index is the value less Low. With Low 1, a value of 5
    // sits at index 4.
    for (int i = V::Low(V::MaxJobs); i <= V::High(V::MaxJobs); ++i)
        cboJobs->addItem(QString::number(i));
    auto *l5 = new QLabel(QStringLiteral("Connections per download:"), d);
    cboConnections = new QComboBox(d);
    cboConnections->setObjectName(QStringLiteral("cboConnections"));
    // This follows the same index rule as cboJobs, using the connections range.
    for (int i = V::Low(V::ConnectionsPerDownload); i <= V::High(V::ConnectionsPerDownload); ++i)
        cboConnections->addItem(QString::number(i));
    {
        auto *f = new QHBoxLayout(fraDownloadPath);
        f->addWidget(txtDownloadPath, 1);
        f->addWidget(btnBrowserForFolder);
        auto *lists = new QGridLayout;
        lists->addWidget(l3, 0, 0);
        lists->addWidget(cboFileExistedAction, 0, 1);
        lists->addWidget(l4, 1, 0);
        lists->addWidget(cboJobs, 1, 1, Qt::AlignLeft);
        lists->addWidget(l5, 2, 0);
        lists->addWidget(cboConnections, 2, 1, Qt::AlignLeft);
        lists->setColumnStretch(2, 1);
        auto *v = new QVBoxLayout(d);
        v->addWidget(fraDownloadPath);
        v->addWidget(chkDeleteOriginalFile);
        v->addLayout(lists);
        v->addStretch(1);
        v->addLayout(resetRow(cmdReset[2]));
    }

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdApply = new QPushButton(QStringLiteral("Apply"), this);
    cmdApply->setObjectName(QStringLiteral("cmdApply"));
    // None of the three buttons becomes the default button, so Enter in a text box presses none of
    // them.
    for (QPushButton *b : {cmdOK, cmdCancel, cmdApply})
        b->setAutoDefault(false);

    connect(cmdOK, &QPushButton::clicked, this, &frmOptions::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOptions::cmdCancel_Click);
    connect(cmdApply, &QPushButton::clicked, this, &frmOptions::cmdApply_Click);
    connect(btnBrowserForFolder, &QPushButton::clicked, this, &frmOptions::btnBrowserForFolder_Click);

    // Check boxes use clicked and txtSites uses textEdited, which setChecked and setText do not
    // raise. Setting them from code therefore leaves Apply alone, and cmdReset_Click turns it on
    // itself.
    auto enableApply = [this] { cmdApply->setEnabled(true); };
    for (QCheckBox *c : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray, chkNotify, chkPickUp})
        connect(c, &QCheckBox::clicked, this, enableApply);
    connect(txtSites, &QLineEdit::textEdited, this, enableApply);
    connect(cboConnections, &QComboBox::currentIndexChanged, this, enableApply);
    connect(cboUpdate, &QComboBox::currentIndexChanged, this, enableApply);
    connect(cboFileExistedAction, &QComboBox::currentIndexChanged, this, enableApply);
    connect(txtFileTypes, &QPlainTextEdit::textChanged, this, enableApply);
    // The seconds box can be edited only while the advertising filter is on.
    connect(Check_adfilter, &QCheckBox::toggled, this,
            [this](bool on) { txtFileSize->setEnabled(on); });
    // Checks the seconds and may replace them with the default.
    connect(txtFileSize, &QLineEdit::textChanged, this, &frmOptions::txtFileSize_Change);
    // Resolves placeholders as they are typed. This is connected before controlsToValues; see
    // txtDownloadPath_Change.
    connect(txtDownloadPath, &QLineEdit::textChanged, this, &frmOptions::txtDownloadPath_Change);

    // Every edit is a live value at once, Apply or not.
    for (QCheckBox *c : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray, Check_adfilter,
                         chkDeleteOriginalFile, chkNotify, chkPickUp})
        connect(c, &QCheckBox::toggled, this, &frmOptions::controlsToValues);
    // Unlike the Apply hookups above, toggled, textChanged and currentIndexChanged fire for
    // changes made from code too, so resets and the tray reach the values. valuesToControls blocks
    // this write-back with m_filling.
    connect(txtSites, &QLineEdit::textChanged, this, &frmOptions::controlsToValues);
    for (QComboBox *c : {cboUpdate, cboFileExistedAction, cboJobs, cboConnections})
        connect(c, &QComboBox::currentIndexChanged, this, &frmOptions::controlsToValues);
    connect(txtFileTypes, &QPlainTextEdit::textChanged, this, &frmOptions::controlsToValues);
    connect(txtFileSize, &QLineEdit::textChanged, this, &frmOptions::controlsToValues);
    connect(txtDownloadPath, &QLineEdit::textChanged, this, &frmOptions::controlsToValues);
}

void frmOptions::placeControls()
{
    // Sizes come from the texts in the current font, never below the sizes
    // the window was drawn for, so every caption shows whole at any dpi.
    // Room for "60" and a little more.
    txtFileSize->setFixedWidth(txtFileSize->fontMetrics().horizontalAdvance(QStringLiteral("0000"))
                               + 2 * txtFileSize->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 12);
    // The tab bar's height decides where the panels start: 8 pixels above it and 4 below.
    const int tabHeight = tbsOptions->sizeHint().height();
    // For a tab bar 24 high, 8+24+4 = 36, so 40 is used; with a bar 32 high the panels start at
    // 44.
    m_panelTop = qMax(40, 8 + tabHeight + 4);
    // Panels start at 400 by 340 (428 less two 14-pixel margins) and grow to fit the largest
    // panel's size hint.
    QSize panel(kWidth - 2 * kPanelLeft, 340);
    for (QWidget *p : picOptions)
        panel = panel.expandedTo(p->sizeHint());
    // All three buttons share one size, at least 76 by 28.
    QSize button(76, 28);
    for (QPushButton *b : {cmdOK, cmdCancel, cmdApply})
        button = button.expandedTo(b->sizeHint());
    const int gap = 10;
    // The window is as wide as its widest need: 428, the panel plus margins, the tab bar plus
    // gaps, or three buttons with four gaps. With 76-pixel buttons the last is 268, so 428 wins.
    const int width = std::max({kWidth, panel.width() + 2 * kPanelLeft, tbsOptions->sizeHint().width() + 2 * gap,
                            3 * button.width() + 4 * gap});
    // With a top of 40, a 340 panel and 28-pixel buttons, 40+340+2+28+10 = 420, so the 430 floor
    // applies.
    const int height = qMax(kHeight, m_panelTop + panel.height() + 2 + button.height() + gap);
    setFixedSize(width, height);

    tbsOptions->setGeometry(gap, 8, width - 2 * gap, tabHeight);
    // Only the current tab's panel sits inside the window; the others go to kPanelAway at the same
    // height.
    for (int i = 0; i < 3; ++i)
        picOptions[i]->setGeometry(i == tbsOptions->currentIndex() ? kPanelLeft : kPanelAway, m_panelTop,
                                   width - 2 * kPanelLeft, panel.height());
    // Buttons sit on the bottom row and are laid out right to left. At width 428 with 76-pixel
    // buttons, Apply is at x 342, Cancel at 256 and OK at 170.
    const int y = height - gap - button.height();
    int x = width - gap - button.width();
    for (QPushButton *b : {cmdApply, cmdCancel, cmdOK}) {
        b->setGeometry(x, y, button.width(), button.height());
        x -= gap + button.width();
    }
}

void frmOptions::changeEvent(QEvent *event)
{
    // Sizes come from font metrics, so a new font or style needs a new layout; m_built keeps this
    // from running during construction.
    if (m_built && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        placeControls();
    QDialog::changeEvent(event);
}

void frmOptions::valuesToControls()
{
    // m_filling makes controlsToValues return while this runs, so the signals the setters raise do
    // not write half-filled controls back. The seconds and path change handlers still run.
    const OptionValues &v = *m_values;
    m_filling = true;
    chkEnableEngine->setChecked(v.Flag(V::EnableEngine));
    chkStartStartUp->setChecked(v.Flag(V::StartOnStartup));
    chkMinimizetoTray->setChecked(v.Flag(V::MinimiseToTray));
    chkClosetoTray->setChecked(v.Flag(V::CloseToTray));
    chkNotify->setChecked(v.Flag(V::NotifyJobEnd));
    chkPickUp->setChecked(v.Flag(V::PickUpUnfinished));
    txtSites->setText(v.Text(V::Sites));
    // The combo index is the value less Low, the inverse of what controlsToValues does.
    cboConnections->setCurrentIndex(v.Number(V::ConnectionsPerDownload) - V::Low(V::ConnectionsPerDownload));
    cboUpdate->setCurrentIndex(v.Number(V::UpdateCheck));
    Check_adfilter->setChecked(v.Flag(V::AdFilter));
    txtFileSize->setText(v.Text(V::FileSize));
    // setPlainText replaces the whole document, moving the cursor and clearing undo. Skipping it
    // when the text is unchanged keeps the user's place during a refill after Changed.
    if (txtFileTypes->toPlainText() != v.Text(V::FileTypes))
        txtFileTypes->setPlainText(v.Text(V::FileTypes));
    txtDownloadPath->setText(v.Text(V::DownloadLocation));
    cboFileExistedAction->setCurrentIndex(v.Number(V::FileExistedAction));
    chkDeleteOriginalFile->setChecked(v.Flag(V::DeleteOriginalFile));
    cboJobs->setCurrentIndex(v.Number(V::MaxJobs) - V::Low(V::MaxJobs));
    m_filling = false;
}

void frmOptions::controlsToValues()
{
    // This runs on any single edit and rewrites every option from its control. It returns at once
    // while the controls are being filled.
    if (m_filling)
        return;
    OptionValues &v = *m_values;
    // A partly checked box counts as on.
    v.SetFlag(V::EnableEngine, chkEnableEngine->checkState() != Qt::Unchecked);
    v.SetFlag(V::StartOnStartup, chkStartStartUp->checkState() != Qt::Unchecked);
    v.SetFlag(V::MinimiseToTray, chkMinimizetoTray->checkState() != Qt::Unchecked);
    v.SetFlag(V::CloseToTray, chkClosetoTray->checkState() != Qt::Unchecked);
    v.SetFlag(V::NotifyJobEnd, chkNotify->checkState() != Qt::Unchecked);
    v.SetFlag(V::PickUpUnfinished, chkPickUp->checkState() != Qt::Unchecked);
    v.SetText(V::Sites, txtSites->text());
    // Index plus Low gives the value back: index 2 with Low 1 stores 3.
    v.SetNumber(V::ConnectionsPerDownload, cboConnections->currentIndex() + V::Low(V::ConnectionsPerDownload));
    v.SetNumber(V::UpdateCheck, cboUpdate->currentIndex());
    v.SetFlag(V::AdFilter, Check_adfilter->checkState() != Qt::Unchecked);
    v.SetText(V::FileSize, txtFileSize->text());
    v.SetText(V::FileTypes, txtFileTypes->toPlainText());
    v.SetText(V::DownloadLocation, txtDownloadPath->text());
    v.SetNumber(V::FileExistedAction, cboFileExistedAction->currentIndex());
    v.SetFlag(V::DeleteOriginalFile, chkDeleteOriginalFile->checkState() != Qt::Unchecked);
    v.SetNumber(V::MaxJobs, cboJobs->currentIndex() + V::Low(V::MaxJobs));
}

bool frmOptions::LoadSettings(const QDate &today)
{
    // On a missing file the values keep what they held, and the controls still show them.
    const bool found = m_values->Load(today);
    valuesToControls();
    // The General tab's tip names the settings file in use.
    tbsOptions->setTabToolTip(0, QStringLiteral("Set Options for General\nSettings file: %1")
                                     .arg(QDir::toNativeSeparators(mINI.Path)));
    if (!found) {
        platform::ShowMessage(this, platform::MsgIcon::Error, platform::AppTitle(),
                              QStringLiteral("missed Setting file!"));
        // The dialog is hidden, and Apply is left as it was.
        hide();
        return false;
    }
    // The controls now match the file, so nothing is pending.
    cmdApply->setEnabled(false);
    return true;
}

bool frmOptions::Apply()
{
    // Takes the controls' current contents first, so what is written is exactly what the dialog
    // shows.
    controlsToValues();
    QString failedKey;
    m_filling = true; // the values came from these controls
    const bool ok = m_values->Apply(&failedKey);
    m_filling = false;
    // On failure Apply is left as it was and no SettingsApplied is raised; the message names the
    // key and the file.
    if (!ok) {
        platform::ShowMessage(this, platform::MsgIcon::Error, QStringLiteral("Error"),
                              QStringLiteral("Cannot write '%1' in %2")
                                  .arg(failedKey, QDir::toNativeSeparators(mINI.Path)));
        return false;
    }
    cmdApply->setEnabled(false);
    emit SettingsApplied();
    return true;
}

void frmOptions::ShowOptions()
{
    // The dialog is kept hidden between uses; raise and activateWindow bring it to the front when
    // it is already shown.
    show();
    raise();
    activateWindow();
}

void frmOptions::SetEngineFromTray(bool on)
{
    // setChecked raises toggled, which puts the flag into the values, but not clicked, so Apply is
    // not turned on. Nothing is written to the file here.
    chkEnableEngine->setChecked(on);
    cmdApply->setEnabled(false);
}

void frmOptions::cmdOK_Click()
{
    // The dialog hides even when the write failed, after Apply's error message.
    Apply();
    hide();
}

void frmOptions::cmdCancel_Click()
{
    // Edits reached the values as they were made. Cancel does not undo them; it only drops the
    // pending mark and hides.
    cmdApply->setEnabled(false);
    hide();
}

void frmOptions::cmdApply_Click()
{
    Apply();
}

void frmOptions::reject()
{
    // Escape and the window's close button come here, so they hide the dialog as Cancel does
    // instead of running QDialog's own reject.
    cmdCancel_Click();
}

void frmOptions::cmdReset_Click(int index)
{
    // Defaults come as the file would hold them. Setting the controls raises their signals, which
    // carry the defaults into the values.
    auto flag = [](V::Option o) { return V::Default(o).toBool(); };
    auto number = [](V::Option o) { return V::Default(o).toInt(); };
    auto text = [](V::Option o) { return V::Default(o).toString(); };
    switch (index) {
    case 0:
        chkEnableEngine->setChecked(flag(V::EnableEngine));
        chkStartStartUp->setChecked(flag(V::StartOnStartup));
        chkMinimizetoTray->setChecked(flag(V::MinimiseToTray));
        chkClosetoTray->setChecked(flag(V::CloseToTray));
        cboUpdate->setCurrentIndex(number(V::UpdateCheck));
        chkNotify->setChecked(flag(V::NotifyJobEnd));
        chkPickUp->setChecked(flag(V::PickUpUnfinished));
        break;
    case 1:
        txtFileTypes->setPlainText(text(V::FileTypes));
        txtFileSize->setText(text(V::FileSize));
        Check_adfilter->setChecked(flag(V::AdFilter));
        txtSites->setText(text(V::Sites));
        break;
    case 2:
        // The change handler turns the home placeholder into the home folder.
        txtDownloadPath->setText(text(V::DownloadLocation));
        cboFileExistedAction->setCurrentIndex(number(V::FileExistedAction));
        chkDeleteOriginalFile->setChecked(flag(V::DeleteOriginalFile));
        cboJobs->setCurrentIndex(number(V::MaxJobs) - V::Low(V::MaxJobs));
        cboConnections->setCurrentIndex(number(V::ConnectionsPerDownload) - V::Low(V::ConnectionsPerDownload));
        break;
    default:
        // Any other index changes nothing and leaves Apply alone.
        return;
    }
    // Needed because check boxes turn Apply on only through clicked, which setChecked does not
    // raise.
    cmdApply->setEnabled(true);
}

void frmOptions::btnBrowserForFolder_Click()
{
    // The chooser starts in the folder the box names. A cancelled choice comes back empty and
    // leaves the box unchanged.
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), txtDownloadPath->text());
    if (!folder.isEmpty())
        txtDownloadPath->setText(CleanFolderPath(folder.trimmed()));
}

void frmOptions::tbsOptions_Click()
{
    // Panels are moved rather than hidden. The parked ones are also disabled, so focus and Tab
    // cannot reach controls out of sight.
    const int selected = tbsOptions->currentIndex();
    for (int i = 0; i < 3; ++i) {
        picOptions[i]->move(i == selected ? kPanelLeft : kPanelAway, m_panelTop);
        picOptions[i]->setEnabled(i == selected);
    }
}

void frmOptions::txtFileSize_Change()
{
    const V::Option o = V::FileSize;
    // Compares the text's leading number with the option's range. With a range of 1 to 60, 90 is
    // replaced by the default, while 45 turns Apply on.
    const double seconds = platform::LeadingNumber(txtFileSize->text());
    if (seconds > V::High(o) || seconds < V::Low(o))
        txtFileSize->setText(V::Default(o).toString());
    else
        cmdApply->setEnabled(true);
}

void frmOptions::txtDownloadPath_Change()
{
    // Guards against the re-entry caused by its own setText below.
    if (m_inPathChange)
        return;
    // Placeholders are swapped for real folders as soon as they appear in the box.
    const QString resolved = m_values->ResolvePlaceholders(txtDownloadPath->text());
    if (resolved != txtDownloadPath->text()) {
        m_inPathChange = true;
        // The inner textChanged runs controlsToValues with the resolved text. The outer emission
        // then reaches controlsToValues after this handler and reads the same resolved text.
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
        // The filter is application-wide, so only presses in this dialog or its children count,
        // and only with Control as the sole modifier.
        if (w && (w == this || isAncestorOf(w)) && key->key() == Qt::Key_Tab
            && key->modifiers() == Qt::ControlModifier) {
            // Wraps round: with three tabs, from the last tab (2) it goes to (2+1)%3 = 0.
            tbsOptions->setCurrentIndex((tbsOptions->currentIndex() + 1) % tbsOptions->count());
            // The key is swallowed, so the focused control never sees it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
