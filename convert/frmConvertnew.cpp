#include "convert/frmConvertnew.h"

#include "convert/AVCCTL.h"
#include "settings/OptionValues.h"
#include "jobs/AppContext.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "jobs/MainWindowInterface.h"
#include "jobs/StringOperation.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace {

QString noValue()
{
    return QStringLiteral(" - ");
}

} // namespace

frmConvertnew::frmConvertnew(AppContext &ctx, MainWindowInterface *main, QWidget *parent)
    : JobWindow(ctx, main, parent)
{
    setObjectName(QStringLiteral("frmConvertnew"));
    setAttribute(Qt::WA_DeleteOnClose);
    buildWindow();
    load();
}

QString frmConvertnew::InputFileFilter()
{
    const QString patterns = QStringLiteral(
        "*.flv;*.f4v;*.iflv;*.wmv;*.asf;*.3gp;*.3g2;*.mp4;*.m4v;*.rm;*.rmvb;*.mov;*.avi;"
        "*.mpg;*.mpeg;*.mp3;*.wma;*.mp3;*.wav");
    return QStringLiteral("ALL Files (") + QString(patterns).replace(QLatin1Char(';'), QLatin1Char(' '))
           + QLatin1Char(')');
}

QString frmConvertnew::InputSizeText(qint64 bytes)
{
    // nearbyint follows the default rounding mode: halves go to the even neighbour.
    const double whole = std::nearbyint(static_cast<double>(bytes) / 1048576.0);
    return QString::number(whole, 'f', 2) + QStringLiteral("MB");
}

void frmConvertnew::buildWindow()
{
    setWindowTitle(QStringLiteral("Creat New Convert"));
    // A dialog owned by the main window stays out of the task bar.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSizeF(8.25);
    setFont(font);
    setFixedSize(456, 146);

    auto label = [this](const QString &text, int y) {
        auto *l = new QLabel(text, this);
        l->setGeometry(12, y, 60, 24);
        return l;
    };
    auto browse = [this](const char *name, int y) {
        auto *b = new QPushButton(QStringLiteral("Browse"), this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(370, y - 1, 74, 26);
        b->setAutoDefault(false);
        return b;
    };

    label(QStringLiteral("Add File:"), 10);
    txtInputFile = new QLineEdit(this);
    txtInputFile->setObjectName(QStringLiteral("txtInputFile"));
    txtInputFile->setGeometry(74, 10, 290, 24);
    txtInputFile->setReadOnly(true);
    Command_addfile = browse("Command_addfile", 10);

    label(QStringLiteral("Format:"), 42);
    ComboConvertType = new QComboBox(this);
    ComboConvertType->setObjectName(QStringLiteral("ComboConvertType"));
    // The program sets the text; the user can only pick a row.
    ComboConvertType->setEditable(true);
    ComboConvertType->lineEdit()->setReadOnly(true);
    ComboConvertType->setInsertPolicy(QComboBox::NoInsert);
    ComboConvertType->setMaxVisibleItems(25);
    ComboConvertType->setGeometry(74, 42, 370, 24);

    label(QStringLiteral("Save to:"), 74);
    txtOutputPath = new QLineEdit(this);
    txtOutputPath->setObjectName(QStringLiteral("txtOutputPath"));
    txtOutputPath->setGeometry(74, 74, 290, 24);
    txtOutputPath->setReadOnly(true);
    BtnBrowse = browse("BtnBrowse", 74);

    btnConvert = new QPushButton(QStringLiteral("Convert"), this);
    btnConvert->setObjectName(QStringLiteral("btnConvert"));
    btnConvert->setGeometry(290, 108, 74, 28);
    btnConvert->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(370, 108, 74, 28);
    btnCancel->setAutoDefault(false);

    AVCCTL1 = new AVCCTL(this, m_ctx.AppPath);
    AVCCTL1->SetClaimedNames(m_ctx.ConversionNames);
    AVCCTL1->setObjectName(QStringLiteral("AVCCTL1"));
    tmrConvert = new QTimer(this);
    tmrConvert->setObjectName(QStringLiteral("tmrConvert"));
    tmrConvert->setInterval(100);
    tmrConvert->setSingleShot(true);

    connect(btnConvert, &QPushButton::clicked, this, &frmConvertnew::btnConvert_Click);
    connect(btnCancel, &QPushButton::clicked, this, &frmConvertnew::btnCancel_Click);
    connect(Command_addfile, &QPushButton::clicked, this, &frmConvertnew::Command_addfile_Click);
    connect(BtnBrowse, &QPushButton::clicked, this, &frmConvertnew::BtnBrowse_Click);
    connect(txtInputFile, &QLineEdit::textChanged, this, &frmConvertnew::txtInputFile_Change);
    connect(txtOutputPath, &QLineEdit::textChanged, this, &frmConvertnew::txtOutputPath_Change);
    connect(ComboConvertType, &QComboBox::currentTextChanged, this, &frmConvertnew::ComboConvertType_Change);
    connect(tmrConvert, &QTimer::timeout, this, &frmConvertnew::tmrConvert_Timer);
    connect(AVCCTL1, &AVCCTL::Progress, this, &frmConvertnew::onConvertProgress);
    connect(AVCCTL1, &AVCCTL::Status, this, &frmConvertnew::onConvertStatus);
}

void frmConvertnew::load()
{
    CenterForm(this);
    txtOutputPath->setText(CleanFolderPath(downloadFolder()));
    AVCCTL1->InitialParam(ComboConvertType, false);
    ComboConvertType->setEditText(QString());
}

QString frmConvertnew::downloadFolder() const
{
    return m_ctx.Values ? m_ctx.Values->DownloadFolder() : m_ctx.DownloadPath;
}

void frmConvertnew::txtInputFile_Change()
{
    const QString ending = txtInputFile->text().right(4).toLower();
    if (ending == QLatin1String(".mp3") || ending == QLatin1String(".wma"))
        AVCCTL1->InitialParam(ComboConvertType, true);
    if (ComboConvertType->count() > 0) {
        ComboConvertType->setCurrentIndex(0);
        ComboConvertType->setEditText(ComboConvertType->itemText(0));
    }
}

void frmConvertnew::txtOutputPath_Change()
{
    const QString cleaned = CleanFolderPath(txtOutputPath->text());
    if (cleaned != txtOutputPath->text())
        txtOutputPath->setText(cleaned);
}

void frmConvertnew::ComboConvertType_Change()
{
    if (ComboConvertType->currentText().contains(QLatin1String("----")))
        ComboConvertType->setCurrentIndex(0);
}

void frmConvertnew::Command_addfile_Click()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), QString(), InputFileFilter());
    if (!chosen.isEmpty())
        txtInputFile->setText(chosen);
}

void frmConvertnew::BtnBrowse_Click()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), txtOutputPath->text()).trimmed();
    // No choice falls back to the option's folder, not to the previous choice.
    txtOutputPath->setText(CleanFolderPath(chosen.isEmpty() ? downloadFolder() : chosen));
}

void frmConvertnew::btnCancel_Click()
{
    close();
}

void frmConvertnew::reject()
{
    // Esc answers like Cancel.
    btnCancel_Click();
}

void frmConvertnew::closeEvent(QCloseEvent *event)
{
    if (m_inConvert) {
        // The conversion control is still on the stack below us: the window
        // goes once its call has returned.
        m_closeWanted = true;
        RemoveFromWorkingForms();
        hide();
        event->ignore();
        return;
    }
    RemoveFromWorkingForms();
    event->accept();
}

bool frmConvertnew::WritesRow() const
{
    // A restart of the same row replaces this window in the working list;
    // from then on the row is the new window's.
    return !m_started || m_ctx.WorkingForms.value(FileKey) == this;
}

void frmConvertnew::btnConvert_Click()
{
    QPointer<frmConvertnew> self(this);
    if (m_main)
        m_main->BtnDownload_Click();
    if (!self || !m_ctx.Jobs)
        return;

    const QString input = txtInputFile->text().trimmed();
    if (input.isEmpty() || !QFileInfo(input).isFile()) {
        // A restarted job has nobody to look at the window: settle its row.
        if (IsResume && !FileKey.isEmpty())
            failJob(QStringLiteral("input file not found"));
        return;
    }
    m_inputFile = input;
    const QString sizeText = InputSizeText(QFileInfo(input).size());

    if (IsResume) {
        SetRow(Size, RowField(SizeSave));
        SetRow(Name, FileNameFromPath(RowField(OrignalName)));
        hide();
    } else {
        FileKey = m_ctx.Jobs->NewKey();
        m_ctx.Jobs->AddJob(FileKey, QStringLiteral("   "));
        SetRow(Path, txtOutputPath->text());
        SetRow(Size, sizeText);
        SetRow(OrignalName, input);
        SetRow(ConvertType, ComboConvertType->currentText());
        SetRow(Speed, noValue());
        SetRow(URL, noValue());
        SetRow(SizeSave, sizeText);
        SetRow(ActionType, QStringLiteral("Convert"));
    }

    if (m_main)
        m_main->SelectJob(FileKey);
    if (!self)
        return;

    if (!SlotFree())
        Waitting = true;
    if (Waitting) {
        SetRow(Status, JobStatus::Waiting());
        // The row was selected while its status was still blank, which reads as running.
        if (m_main)
            m_main->ReSetBtnState();
        if (self)
            close();
        return;
    }

    TakeSlot();
    m_started = true;
    IsConvertting = true;
    SetRow(Status, JobStatus::Preparing());
    tmrConvert->start();
    hide();
    if (m_main)
        m_main->JobButtonsForRunning();
}

void frmConvertnew::tmrConvert_Timer()
{
    tmrConvert->stop();
    if (!HoldsSlot()) {
        // Stopped while still preparing: Stop has already given the slot back.
        onConvertStatus(QStringLiteral("Cancelled"));
        return;
    }

    QPointer<frmConvertnew> self(this);
    m_inConvert = true;
    AVCCTL1->ConvertFLV(ComboConvertType->currentText(), m_inputFile, txtOutputPath->text());
    if (!self)
        return;
    m_inConvert = false;
    if (AVCCTL1->IsConverting())
        return; // its Status settles the job when the converter ends
    // A name that is no preset ends without a final status: the job must not keep its slot.
    if (!m_conversionEnded)
        failJob(QStringLiteral("conversion could not start"));
    if (self)
        close();
}

void frmConvertnew::onConvertProgress(qint32 GrossTime, qint32 CurrentTime)
{
    // Once stopped, the row shows "Cancelled!" and keeps it.
    if (m_conversionEnded || !HoldsSlot())
        return;
    const qint32 total = GrossTime == 0 ? 120 : GrossTime;
    const int percent = qRound(static_cast<double>(qMin(total, CurrentTime)) / total * 100.0);
    SetRow(Name, AVCCTL1->TargetFileName);
    SetRow(Status, JobStatus::Converting(percent));
    // The output grows under its work name until it is complete.
    SetRow(Completed, MegabytesText(QFileInfo(AVCCTL1->WorkFile).size()));
}

void frmConvertnew::onConvertStatus(const QString &StatusText)
{
    // The control reports "Cancelled" for each progress line after a stop
    // and once more at the end; the first report settles the job.
    if (m_conversionEnded)
        return;
    m_conversionEnded = true;
    IsConvertting = false;

    if (StatusText == QLatin1String("Cancelled")) {
        // The slot went back with the Stop command that cancelled us.
        SetRow(Status, JobStatus::Cancelled());
        SetRow(Speed, noValue());
        close();
        return;
    }
    if (StatusText == QLatin1String("Done")) {
        if (!AVCCTL1->LastSucceeded()) {
            failJob(QStringLiteral("conversion failed"));
            return;
        }
        const QString sizeText = MegabytesText(QFileInfo(AVCCTL1->TargetFile).size());
        SetRow(Status, JobStatus::Finished());
        SetRow(Completed, sizeText);
        SetRow(Size, sizeText);
        QPointer<frmConvertnew> self(this);
        GiveSlotBack(true);
        if (self)
            close();
        return;
    }
    failJob(StatusText);
}

void frmConvertnew::failJob(const QString &reason)
{
    // A failed conversion stops like a cancelled one, says why, and frees its
    // slot for the next waiting job.
    m_conversionEnded = true;
    IsConvertting = false;
    SetRow(Status, JobStatus::Failed(reason));
    SetRow(Speed, noValue());
    RemoveFromWorkingForms();
    QPointer<frmConvertnew> self(this);
    if (HoldsSlot())
        GiveSlotBack(true);
    else if (m_main)
        m_main->ReSetBtnState();
    if (self)
        close();
}

