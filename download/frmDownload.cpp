/*
 * A dialog that offers one download. It proposes a folder, a file name and an output format from
 * the offered URL and its details, and on Download it becomes a row of the job list and drives a
 * download engine for it. Engine signals update that row. When the download ends, the file is
 * either kept as it is or handed to the converter after a short timer, and the job's slot is given
 * back. For an existing job (IsResume) it skips the naming and reuses the row's folder and name.
 */
#include "download/frmDownload.h"

#include "convert/AVCCTL.h"
#include "download/MultiDownloader.h"
#include "download/PartFile.h"
#include "streams/StreamDownloader.h"
#include "platform/DiskSpace.h"
#include "settings/OptionValues.h"
#include "jobs/AppContext.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "jobs/MainWindowInterface.h"
#include "jobs/StringOperation.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QWindow>

#include "platform/Ticks.h"

namespace {

// Property under which txtSaveName keeps the save name's extension.
const char *kTag = "Tag";

// Two digits after the point, cut rather than rounded; a whole number stays whole.
QString cutTwoDecimals(double value)
{
    // Cuts, never rounds: 12.3456 becomes "12.345600", then "12.3456" once the zeros go, then
    // "12.34"; 5.0 becomes "5".
    QString s = QString::number(value, 'f', 6);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    const int dot = s.indexOf(QLatin1Char('.'));
    return dot < 0 ? s : s.left(dot + 3);
}

QString diskSpaceText(const QString &folder)
{
    return QStringLiteral("Disk Space:") + cutTwoDecimals(GetFreeDiskSpaceGB(folder)) + QStringLiteral("GB");
}

QString originalFormat(const QString &ext)
{
    return QStringLiteral("Original Format(No Conversion)(*.") + ext + QLatin1Char(')');
}

QComboBox *readOnlyCombo(QWidget *parent, const char *name)
{
    // The text can be set by the program but not typed by the user.
    auto *c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->setEditable(true);
    c->lineEdit()->setReadOnly(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    return c;
}

} // namespace

frmDownload::frmDownload(AppContext &ctx, MainWindowInterface *main, QWidget *parent)
    : JobWindow(ctx, main, parent)
{
    setObjectName(QStringLiteral("frmDownload"));
    setAttribute(Qt::WA_DeleteOnClose);
    buildWindow();
    load();
}

QString frmDownload::PopKey() const
{
    // Built from this window's address, so each open window has its own key in PopURLS while it
    // lives.
    return QString::number(reinterpret_cast<quintptr>(this)) + QStringLiteral("Key");
}

QString frmDownload::SaveTag() const
{
    return txtSaveName->property(kTag).toString();
}

void frmDownload::SetSaveTag(const QString &ext)
{
    txtSaveName->setProperty(kTag, ext);
}

void frmDownload::SetOfferedSize(qint64 bytes)
{
    // A stream's size comes from its chosen variant instead, and a negative size counts as 0.
    if (!isStream())
        m_offeredSize = qMax<qint64>(0, bytes);
}

void frmDownload::buildWindow()
{
    setWindowTitle(QStringLiteral("Creat New Download"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(440, 250);

    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setGeometry(0, 0, 440, 22);
    // The title label serves as a drag handle: eventFilter starts a window move on a left press
    // there.
    lblTitle->installEventFilter(this);

    auto label = [this](const QString &text, int y) {
        auto *l = new QLabel(text, this);
        l->setGeometry(16, y, 72, 24);
        return l;
    };
    label(QStringLiteral("Format:"), 30);
    ComboConvertType = readOnlyCombo(this, "ComboConvertType");
    ComboConvertType->setGeometry(90, 30, 334, 26);
    ComboConvertType->setMaxVisibleItems(25);

    label(QStringLiteral("Save  to:"), 66);
    ComboTargetPath = readOnlyCombo(this, "ComboTargetPath");
    ComboTargetPath->setGeometry(90, 66, 250, 26);
    BtnBrowse = new QPushButton(QStringLiteral("Browse"), this);
    BtnBrowse->setObjectName(QStringLiteral("BtnBrowse"));
    BtnBrowse->setGeometry(346, 65, 78, 28);
    BtnBrowse->setAutoDefault(false);

    label(QStringLiteral("File name:"), 102);
    txtSaveName = new QLineEdit(QStringLiteral("(Use Default Name)"), this);
    txtSaveName->setObjectName(QStringLiteral("txtSaveName"));
    txtSaveName->setGeometry(90, 102, 334, 26);

    Check_downloadnow = new QCheckBox(this);
    Check_downloadnow->setObjectName(QStringLiteral("Check_downloadnow"));
    Check_downloadnow->setGeometry(90, 138, 20, 24);
    Check_downloadnow->setChecked(true);
    auto *now = new QLabel(QStringLiteral("Download immediately"), this);
    now->setGeometry(112, 138, 200, 24);
    now->setBuddy(Check_downloadnow);

    lblFileSize = new QLabel(QStringLiteral("Size"), this);
    lblFileSize->setObjectName(QStringLiteral("lblFileSize"));
    lblFileSize->setGeometry(16, 172, 200, 22);
    lblDiskSpace = new QLabel(QStringLiteral("Diskspace"), this);
    lblDiskSpace->setObjectName(QStringLiteral("lblDiskSpace"));
    lblDiskSpace->setGeometry(220, 172, 204, 22);

    CmdStartDownload = new QPushButton(QStringLiteral("Download"), this);
    CmdStartDownload->setObjectName(QStringLiteral("CmdStartDownload"));
    CmdStartDownload->setGeometry(254, 208, 82, 30);
    CmdStartDownload->setDefault(true);
    CmdCancelDownload = new QPushButton(QStringLiteral("Cancel"), this);
    CmdCancelDownload->setObjectName(QStringLiteral("CmdCancelDownload"));
    CmdCancelDownload->setGeometry(342, 208, 82, 30);
    CmdCancelDownload->setAutoDefault(false);

    // Hidden field holding the offered URL; setting its text runs lblURL_Change, which fills in
    // the rest of the window.
    lblURL = new QLineEdit(this);
    lblURL->setObjectName(QStringLiteral("lblURL"));
    lblURL->hide();

    auto *quality = new QLabel(QStringLiteral("Quality:"), this);
    quality->setObjectName(QStringLiteral("lblQuality"));
    // The quality row shares y 172 with the size labels. It stays hidden until showStreamOffer
    // finds several variants and moves those labels down.
    quality->setGeometry(16, 172, 72, 24);
    quality->hide();
    ComboQuality = new QComboBox(this);
    ComboQuality->setObjectName(QStringLiteral("ComboQuality"));
    ComboQuality->setGeometry(90, 172, 334, 26);
    ComboQuality->hide();
    quality->setBuddy(ComboQuality);

    // Cleared before the first useEngine call, so that call has no engine to copy settings from.
    Downloader2 = nullptr;
    useEngine(new MultiDownloader(this));
    AVCCTL1 = new AVCCTL(this, m_ctx.AppPath);
    AVCCTL1->SetClaimedNames(m_ctx.ConversionNames);
    tmrConvert = new QTimer(this);
    tmrConvert->setObjectName(QStringLiteral("tmrConvert"));
    // Single-shot 600 ms delay between a finished download and the start of its conversion.
    tmrConvert->setInterval(600);
    tmrConvert->setSingleShot(true);

    connect(CmdStartDownload, &QPushButton::clicked, this, &frmDownload::CmdStartDownload_Click);
    connect(CmdCancelDownload, &QPushButton::clicked, this, &frmDownload::CmdCancelDownload_Click);
    connect(BtnBrowse, &QPushButton::clicked, this, &frmDownload::BtnBrowse_Click);
    connect(lblURL, &QLineEdit::textChanged, this, &frmDownload::lblURL_Change);
    connect(ComboConvertType, &QComboBox::currentTextChanged, this, &frmDownload::ComboConvertType_Change);
    connect(ComboTargetPath, &QComboBox::currentTextChanged, this, &frmDownload::ComboTargetPath_Change);
    connect(tmrConvert, &QTimer::timeout, this, &frmDownload::tmrConvert_Timer);
    connect(AVCCTL1, &AVCCTL::Progress, this, &frmDownload::onConvertProgress);
    connect(AVCCTL1, &AVCCTL::Status, this, &frmDownload::onConvertStatus);
}

// Swaps the engine. The new one takes the old one's timeout and retry settings, and the old one is
// disconnected from this window and deleted through deleteLater.
void frmDownload::useEngine(DownloadEngine *engine)
{
    if (Downloader2) {
        // Settings made on the default engine carry over.
        engine->SetTransferTimeout(Downloader2->TransferTimeout());
        engine->SetRetryLimit(Downloader2->RetryLimit());
        engine->SetRetryBaseMs(Downloader2->RetryBaseMs());
        Downloader2->disconnect(this);
        Downloader2->deleteLater();
    }
    Downloader2 = engine;
    connect(engine, &DownloadEngine::DownloadProgress, this, &frmDownload::onProgress);
    connect(engine, &DownloadEngine::DownloadComplete, this, &frmDownload::onComplete);
    connect(engine, &DownloadEngine::DownloadCancelled, this, &frmDownload::onCancelled);
    connect(engine, &DownloadEngine::DownloadError, this, &frmDownload::onError);
    // m_retry makes the next progress report rewrite the row at once, replacing the retry text.
    connect(engine, &DownloadEngine::Retrying, this, [this](int attempt) {
        m_retry = attempt;
        SetRow(Status, JobStatus::Connecting() + QStringLiteral(" (retry %1)").arg(attempt));
    });
}

bool frmDownload::isStream() const
{
    // Only the path is checked, so a query string after .m3u8 or .mpd does not hide a playlist.
    const QString path = QUrl(lblURL->text()).path().toLower();
    return m_details.isStream || path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".mpd"));
}

void frmDownload::prepareEngine()
{
    const OptionValues *o = m_ctx.Values;
    // Replacing a file is allowed for the job's own earlier file, which the resume branch marks in
    // m_replacesOwnFile, or when the option FileExistedAction is 1.
    const bool overwrite = m_replacesOwnFile || (o && o->Number(OptionValues::FileExistedAction) == 1);
    if (isStream()) {
        auto *stream = new StreamDownloader(this);
        // The quality combo's index picks the variant. An index outside variantUrls keeps the
        // stream engine's own choice, and traits are copied only where variantTraits has an entry
        // at that index.
        const int choice = ComboQuality->currentIndex();
        if (choice >= 0 && choice < m_details.variantUrls.size()) {
            streams::WantedVariant wanted;
            wanted.urlOrId = m_details.variantUrls.at(choice);
            if (choice < m_details.variantTraits.size()) {
                const OfferDetails::VariantTraits &t = m_details.variantTraits.at(choice);
                wanted.width = t.width;
                wanted.height = t.height;
                wanted.bandwidth = t.bandwidth;
                wanted.codecs = t.codecs;
                wanted.audioGroup = t.audioGroup;
            }
            stream->SetWantedVariant(wanted);
        }
        useEngine(stream);
    } else if (auto *multi = qobject_cast<MultiDownloader *>(Downloader2)) {
        // Without options a plain download uses 8 connections.
        multi->SetConnections(o ? o->Number(OptionValues::ConnectionsPerDownload) : 8);
    }
    Downloader2->SetRequestHeaders(m_details.headers);
    Downloader2->SetOriginHeaders(m_ctx.BrowserSent);
    Downloader2->SetCookieOnly(m_details.givenByHand);
    Downloader2->SetOverwrite(overwrite);
    // A stream is given no expected size.
    Downloader2->SetExpectedSize(isStream() ? 0 : m_offeredSize);
}

bool frmDownload::nameInUse(const QString &folder, const QString &fileName) const
{
    // Another job of the list writes (or wrote) this name: two jobs never share a file.
    if (!m_ctx.Jobs)
        return false;
    // Skips this job's own row and every row that is not a download. Another download in the same
    // folder under the same file name, as its original or its current name, makes the name taken.
    const QString dir = CleanFolderPath(folder);
    for (int row = 0; row < m_ctx.Jobs->Count(); ++row) {
        if (m_ctx.Jobs->KeyAt(row) == FileKey || m_ctx.Jobs->FieldAt(row, ActionType) != QLatin1String("Download"))
            continue;
        if (CleanFolderPath(m_ctx.Jobs->FieldAt(row, Path)) == dir
            && (m_ctx.Jobs->FieldAt(row, OrignalName) == fileName || m_ctx.Jobs->FieldAt(row, Name) == fileName))
            return true;
    }
    return false;
}

QString frmDownload::uniqueBaseName(const QString &folder, const QString &base, const QString &ext, bool overwrite) const
{
    const QString dir = AddBackSlash(CleanFolderPath(folder));
    const QUrl url(lblURL->text());
    // A name is taken when another job uses it, when a file already stands there and overwrite is
    // off, or when a .part stands there whose owner is Other or Unknown.
    auto taken = [&](const QString &b) {
        const QString name = b + QLatin1Char('.') + ext;
        // "Overwrite" replaces a file on the disk, never another job's; a
        // .part is continued only by a download of its own URL.
        const download::PartFile::Owner part = download::PartFile::OwnerOf(dir + name, url);
        return nameInUse(folder, name) || (!overwrite && QFileInfo(dir + name).isFile())
               || (part != download::PartFile::Owner::None && part != download::PartFile::Owner::This);
    };
    if (!taken(base))
        return base;
    // Tries base, then base(1), base(2) and so on: "clip" with clip.mp4 taken and clip(1).mp4 free
    // gives "clip(1)". Past 99999 it gives up and returns base.
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = base + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
        if (!taken(candidate))
            return candidate;
    }
    return base;
}

void frmDownload::showStreamOffer()
{
    // The probe's qualities and length: a choice when there are several.
    SetSaveTag(QStringLiteral("mp4"));
    ComboConvertType->setItemText(0, originalFormat(QStringLiteral("mp4")));
    ComboConvertType->setEditText(originalFormat(QStringLiteral("mp4")));
    // With one variant or none there is nothing to pick, and the quality row stays hidden.
    if (m_details.variantLabels.size() > 1) {
        ComboQuality->clear();
        ComboQuality->addItems(m_details.variantLabels);
        ComboQuality->setCurrentIndex(qBound(0, m_details.defaultVariant, m_details.variantLabels.size() - 1));
        ComboQuality->show();
        findChild<QLabel *>(QStringLiteral("lblQuality"))->show();
        // The window grows by 36 pixels, from 250 to 286, and the rows below the quality combo
        // move down by the same amount.
        setFixedSize(width(), 286);
        for (QWidget *w : {static_cast<QWidget *>(lblFileSize), static_cast<QWidget *>(lblDiskSpace),
                           static_cast<QWidget *>(CmdStartDownload), static_cast<QWidget *>(CmdCancelDownload)})
            w->move(w->x(), w->y() + 36);
        connect(ComboQuality, &QComboBox::currentIndexChanged, this, [this](int i) {
            // value gives 0 for an index that has no known size.
            m_offeredSize = m_details.variantBytes.value(i);
            lblFileSize->setText(QStringLiteral("File Size:") + MegabytesText(m_offeredSize)
                                 + (m_details.seconds > 0 ? QStringLiteral(" · ") + QTime(0, 0).addSecs(int(m_details.seconds)).toString(
                                                                m_details.seconds >= 3600 ? QStringLiteral("h:mm:ss") : QStringLiteral("m:ss"))
                                                          : QString()));
        });
    }
    // The default variant's size, or 0 when variantBytes has no entry for it.
    m_offeredSize = m_details.variantBytes.value(m_details.defaultVariant);
    // A live stream shows " · live". Otherwise a known length shows as m:ss, or as h:mm:ss from an
    // hour on, so 4000 seconds gives "1:06:40".
    QString length;
    if (m_details.live)
        length = QStringLiteral(" · live");
    else if (m_details.seconds > 0)
        length = QStringLiteral(" · ")
                 + QTime(0, 0).addSecs(int(m_details.seconds)).toString(m_details.seconds >= 3600 ? QStringLiteral("h:mm:ss")
                                                                                                  : QStringLiteral("m:ss"));
    lblFileSize->setText(QStringLiteral("File Size:") + MegabytesText(m_offeredSize) + length);
}

void frmDownload::load()
{
    CenterForm(this);
    ComboTargetPath->setEditText(m_ctx.DownloadPath);
    ComboTargetPath->addItems(m_ctx.ComboTargetPath);
    // addItems selected the first entry; the text the window opens with is the default folder.
    ComboTargetPath->setEditText(m_ctx.DownloadPath);
    AVCCTL1->InitialParam(ComboConvertType, false);
    ComboConvertType->setEditText(QString());
    if (m_ctx.Values) {
        // A stored "0" unchecks Download immediately, any other non-empty value checks it, and no
        // value keeps the default.
        const QString v = m_ctx.Values->DownloadImmediately();
        if (!v.isEmpty())
            Check_downloadnow->setChecked(v.trimmed() != QLatin1String("0"));
    }
}

void frmDownload::lblURL_Change()
{
    const QString url = lblURL->text();
    // The offer's details are refreshed even for a resume or a running job; those keep their name
    // and format.
    m_details = m_ctx.Offers.value(url);
    if (IsResume || IsDownloading)
        return;
    const QString lower = url.toLower();
    // For .mp3 and .wma URLs the format list is set up again with InitialParam's second argument
    // true.
    if (lower.endsWith(QLatin1String(".mp3")) || lower.endsWith(QLatin1String(".wma")))
        AVCCTL1->InitialParam(ComboConvertType, true);

    // The server's own name for the file wins over the URL's.
    const QString fileName = m_details.dispositionName.isEmpty() ? FileNameFromUrl(url) : m_details.dispositionName;
    if (!fileName.isEmpty()) {
        txtSaveName->setText(GetBaseName(fileName.right(10)));
        const QString ext = GetExtension(fileName);
        SetSaveTag(ext);
        if (!ext.isEmpty()) {
            // The original format goes first in the list and is selected, so no conversion is the
            // default.
            ComboConvertType->insertItem(0, originalFormat(ext));
            ComboConvertType->setCurrentIndex(0);
        }
    } else {
        // Without any file name the time of day becomes the name: "3:45:12 PM" turns into "34512",
        // with flv as the extension.
        QString time = platform::TimeOfDayText(QTime::currentTime());
        time.remove(QLatin1Char(':'));
        time.remove(QLatin1String(" AM"));
        time.remove(QLatin1String(" PM"));
        txtSaveName->setText(time);
        SetSaveTag(QStringLiteral("flv"));
        ComboConvertType->insertItem(0, originalFormat(QStringLiteral("flv")));
        ComboConvertType->setCurrentIndex(0);
    }
    // The host comes from the browser's text as it was: it is a name source too.
    txtSaveName->setText(CleanFileName(SiteNameFromUrl(url) + QLatin1Char('_') + txtSaveName->text()));
    // A playlist's own name ("master", "index") says nothing; its page's title does.
    if (isStream() && !m_details.titleName.isEmpty())
        txtSaveName->setText(m_details.titleName);
    if (isStream())
        showStreamOffer();
}

void frmDownload::ComboConvertType_Change()
{
    // Entries containing "----" are separators; choosing one falls back to the first entry.
    if (ComboConvertType->currentText().contains(QLatin1String("----")))
        ComboConvertType->setCurrentIndex(0);
}

void frmDownload::ComboTargetPath_Change()
{
    // clear, addItem and setCurrentIndex below emit currentTextChanged again; the flag keeps those
    // calls from re-entering this handler.
    if (m_inClearChange)
        return;
    const QString text = ComboTargetPath->currentText();
    // Any ordinary folder text only refreshes the free-space label.
    if (text != QLatin1String("Clear")) {
        lblDiskSpace->setText(diskSpaceText(text));
        return;
    }
    // The "Clear" entry resets the list to the program's Download folder plus Clear itself, and
    // the list is saved back to the shared context.
    m_inClearChange = true;
    lblDiskSpace->setText(diskSpaceText(m_ctx.AppPath));
    ComboTargetPath->clear();
    ComboTargetPath->addItem(CleanFolderPath(m_ctx.AppPath) + QStringLiteral("Download"));
    ComboTargetPath->addItem(QStringLiteral("Clear"));
    ComboTargetPath->setCurrentIndex(0);
    QStringList copy;
    for (int i = 0; i < ComboTargetPath->count(); ++i)
        copy << ComboTargetPath->itemText(i);
    m_ctx.ComboTargetPath = copy;
    ComboTargetPath->setEditText(ComboTargetPath->itemText(0));
    m_inClearChange = false;
}

void frmDownload::BtnBrowse_Click()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), ComboTargetPath->currentText()).trimmed();
    // A cancelled dialog returns an empty path. The folder text then falls back to the options'
    // download folder, or to the context's when there are no options.
    if (chosen.isEmpty()) {
        const QString fallback = m_ctx.Values ? m_ctx.Values->DownloadFolder() : m_ctx.DownloadPath;
        ComboTargetPath->setEditText(CleanFolderPath(fallback));
        return;
    }
    const QString folder = CleanFolderPath(chosen);
    // The chosen folder goes to the top of the list, and the whole list is saved to the shared
    // context.
    ComboTargetPath->insertItem(0, folder);
    ComboTargetPath->setCurrentIndex(0);
    ComboTargetPath->setEditText(folder);
    QStringList copy;
    for (int i = 0; i < ComboTargetPath->count(); ++i)
        copy << ComboTargetPath->itemText(i);
    m_ctx.ComboTargetPath = copy;
}

void frmDownload::CmdStartDownload_Click()
{
    // Calls into the main window below may destroy this window; self turns null if they do.
    QPointer<frmDownload> self(this);
    if (m_ctx.Values)
        m_ctx.Values->SetDownloadImmediately(Check_downloadnow->isChecked());
    if (m_main)
        m_main->BtnDownload_Click();
    // The offer leaves the offered list once it is taken.
    m_ctx.PopURLS.remove(PopKey());

    if (!IsResume) {
        // Unique against the disk (for "Rename") and against every job of the list.
        const bool overwrite = m_ctx.Values && m_ctx.Values->Number(OptionValues::FileExistedAction) == 1;
        // What the user typed is one more name source: a "/" would name a folder.
        txtSaveName->setText(uniqueBaseName(ComboTargetPath->currentText(), CleanFileName(txtSaveName->text()), SaveTag(), overwrite));
    }

    if (!IsResume) {
        m_targetFolder = CleanFolderPath(ComboTargetPath->currentText());
        // The final name is the checked base name plus the extension kept in the tag:
        // "site_clip(1)" and "mp4" give "site_clip(1).mp4".
        m_fileName = txtSaveName->text() + QLatin1Char('.') + SaveTag();
        FileKey = m_ctx.Jobs->NewKey();
        m_ctx.Jobs->AddJob(FileKey, m_fileName);
        // Only the size part of the label goes to the row: "File Size:" is removed and any " · "
        // length after it is cut off.
        QString size = lblFileSize->text();
        size.remove(QStringLiteral("File Size:"));
        size = size.section(QStringLiteral(" · "), 0, 0);
        SetRow(Path, m_targetFolder);
        SetRow(URL, lblURL->text());
        SetRow(OrignalName, m_fileName);
        SetRow(ConvertType, ComboConvertType->currentText());
        SetRow(Size, size);
        SetRow(ActionType, QStringLiteral("Download"));
        SetRow(SizeSave, size);
        if (m_ctx.Values && m_ctx.Values->Flag(OptionValues::PickUpUnfinished))
            m_ctx.Values->RememberJobFolder(m_targetFolder);
        // With Download immediately off, the job stays in the list as Cancelled and the window
        // closes.
        if (!Check_downloadnow->isChecked()) {
            SetRow(Status, JobStatus::Cancelled());
            if (m_main)
                m_main->SelectJob(FileKey);
            close();
            return;
        }
    } else {
        // On a resume the folder and name come from the job's row, not from the window.
        m_targetFolder = RowField(Path);
        m_fileName = RowField(OrignalName);
        // A .part of another URL under the job's name, or one from before
        // maps named their URL, is not this job's: it goes on under the
        // next free name. A stream's .part has a map of its own kind.
        if (!isStream()
            && download::PartFile::OwnerOf(CleanFolderPath(m_targetFolder) + m_fileName, QUrl(lblURL->text()))
                   == download::PartFile::Owner::Other) {
            const QFileInfo name(m_fileName);
            const bool overwrite = m_ctx.Values && m_ctx.Values->Number(OptionValues::FileExistedAction) == 1;
            m_fileName = uniqueBaseName(m_targetFolder, name.completeBaseName(), name.suffix(), overwrite)
                         + QLatin1Char('.') + name.suffix();
            SetRow(OrignalName, m_fileName);
        }
        // The job's own earlier file goes when the new one is complete, as
        // under "Overwrite"; any other file under the name stays protected.
        const QString own = m_ctx.Jobs->OwnFile(FileKey);
        // Only the job's own finished file may be replaced, which needs a recorded own file equal
        // to the folder plus the name.
        m_replacesOwnFile = !own.isEmpty() && own == m_targetFolder + m_fileName;
        SetRow(Name, m_fileName);
        SetRow(Size, RowField(SizeSave));
        hide();
    }

    if (m_main)
        m_main->SelectJob(FileKey);
    // SelectJob may have destroyed this window; nothing more may touch it then.
    if (!self)
        return;

    // With every slot busy the job waits as Pending and the window closes.
    if (!SlotFree()) {
        Waitting = true;
        SetRow(Status, JobStatus::Pending());
        close();
        return;
    }
    TakeSlot();
    SetRow(Status, JobStatus::Connecting());
    IsDownloading = true;
    if (m_main)
        m_main->JobButtonsForRunning();
    hide();
    // The engine is chosen and set up only now, after the naming, so the quality choice and
    // m_replacesOwnFile are final.
    prepareEngine();
    // Folder and file name are joined as they stand to form the path the engine writes.
    Downloader2->BeginDownload(lblURL->text(), m_targetFolder + m_fileName);
}

void frmDownload::CmdCancelDownload_Click()
{
    m_ctx.PopURLS.remove(PopKey());
    close();
}

void frmDownload::reject()
{
    // Esc answers like Cancel.
    CmdCancelDownload_Click();
}

void frmDownload::closeEvent(QCloseEvent *event)
{
    // The close box only closes: the offer's URL stays in the offered list.
    event->accept();
}

void frmDownload::failJob(const QString &reason)
{
    // A failed job stops like a cancelled one, says why, and frees its slot
    // for the next waiting job.
    IsDownloading = false;
    IsConvertting = false;
    SetRow(Status, JobStatus::Failed(reason));
    SetRow(Speed, QStringLiteral(" - "));
    RemoveFromWorkingForms();
    // Whether a slot is held is read before giving it back; giving it back may destroy this
    // window, which self then shows.
    const bool held = HoldsSlot();
    QPointer<frmDownload> self(this);
    if (held)
        GiveSlotBack(true);
    if (self)
        close();
}

void frmDownload::onProgress(qint64 CurBytes)
{
    IsDownloading = true;
    int percent = -1;
    // A live recording has no total, so the row shows the recorded time and bytes and no
    // percentage.
    if (auto *stream = qobject_cast<StreamDownloader *>(Downloader2)) {
        if (stream->IsLive()) {
            // A recording has no end to count towards: its length and size grow.
            m_retry = 0;
            SetRow(Status, JobStatus::Recording(qint64(stream->RecordedSeconds())));
            SetRow(Speed, QString::number(Downloader2->Speed) + QStringLiteral("KB/S"));
            SetRow(Completed, MegabytesText(CurBytes));
            return;
        }
        // A stream's percentage counts segments and a plain download's counts bytes against the
        // known size; when neither is known, percent stays -1.
        if (stream->SegmentCount() > 0)
            percent = qRound(100.0 * stream->SegmentsDone() / stream->SegmentCount());
    } else if (Downloader2->FileSize() > 0) {
        percent = qRound(static_cast<double>(CurBytes) / static_cast<double>(Downloader2->FileSize()) * 100.0);
    }
    // A negative percent means no total is known, and the row is left as it is. Otherwise the row
    // changes only when the percent passes the last one shown by more than 1: after 10, a report
    // of 11 is skipped and 12 is shown.
    if (percent < 0)
        return;
    // A row that showed a retry shows the transfer again at once.
    if (m_retry > 0 || percent > m_lastPercent + 1) {
        m_retry = 0;
        m_lastPercent = percent;
        SetRow(Status, JobStatus::Downloading(percent));
        SetRow(Speed, QString::number(Downloader2->Speed) + QStringLiteral("KB/S"));
        SetRow(Completed, MegabytesText(CurBytes));
    }
}

void frmDownload::onComplete(qint64)
{
    const QString file = Downloader2->Filename();
    const QString sizeText = MegabytesText(QFileInfo(file).size());
    const QString name = RowField(Name);
    // A completion whose file does not contain the row's name is ignored, and the job is left as
    // it was.
    if (name.isEmpty() || !file.contains(name))
        return;
    IsDownloading = false;
    m_downloadedFile = m_targetFolder + name;
    m_ctx.Jobs->SetOwnFile(FileKey, m_downloadedFile);
    const QString format = ComboConvertType->currentText();
    // When the chosen format's text contains the file's last three characters, the file is already
    // in that format (a .mp4 file with an mp4 entry), and the job finishes without conversion.
    if (format.toLower().contains(file.right(3).toLower())) {
        SetRow(Completed, sizeText);
        SetRow(Status, JobStatus::Finished());
        SetRow(Speed, QStringLiteral(" - "));
        QPointer<frmDownload> self(this);
        GiveSlotBack(true);
        if (self)
            close();
    } else if (!format.contains(QLatin1String("Original Format(No Conversion)"))) {
        // A real conversion target starts the converter after the timer's delay.
        tmrConvert->start();
    } else {
        SetRow(Completed, sizeText);
        SetRow(Status, JobStatus::Finished());
        SetRow(Speed, QStringLiteral(" - "));
        QPointer<frmDownload> self(this);
        GiveSlotBack(false);
        if (self)
            close();
    }
}

void frmDownload::onCancelled(qint64)
{
    IsDownloading = false;
    SetRow(Status, JobStatus::Cancelled());
    SetRow(Speed, QStringLiteral(" - "));
}

void frmDownload::onError(const QString &strError)
{
    // An error after the download stopped, such as after a cancel, changes nothing.
    if (!IsDownloading)
        return;
    failJob(strError);
}

void frmDownload::tmrConvert_Timer()
{
    tmrConvert->stop();
    SetRow(Speed, QStringLiteral(" - "));
    // Status signals emitted while ConvertFLV runs set m_conversionEnded, which shows whether the
    // converter already ended on its own.
    m_conversionEnded = false;
    QPointer<frmDownload> self(this);
    AVCCTL1->ConvertFLV(ComboConvertType->currentText(), m_downloadedFile, m_targetFolder);
    // A name that is no preset, or a converter that could not start, ends
    // without a final status: the job must not keep its slot.
    if (self && !m_conversionEnded && HoldsSlot() && !AVCCTL1->IsConverting())
        failJob(QStringLiteral("conversion could not start"));
}

void frmDownload::onConvertProgress(qint32 GrossTime, qint32 CurrentTime)
{
    IsDownloading = false;
    IsConvertting = true;
    // An unknown total time counts as 120, so 60 seconds done shows 50%. The current time is
    // capped at the total so the percent never passes 100.
    const int total = GrossTime == 0 ? 120 : GrossTime;
    const int percent = qRound(static_cast<double>(qMin(total, CurrentTime)) / total * 100.0);
    SetRow(Name, AVCCTL1->TargetFileName);
    SetRow(Status, JobStatus::Converting(percent));
}

void frmDownload::onConvertStatus(const QString &StatusText)
{
    // A cancelled conversion marks the job Cancelled and gives no slot back here.
    if (StatusText == QLatin1String("Cancelled")) {
        m_conversionEnded = true;
        SetRow(Status, JobStatus::Cancelled());
        SetRow(Speed, QStringLiteral(" - "));
        return;
    }
    if (StatusText == QLatin1String("Done")) {
        m_conversionEnded = true;
        // A Done status still fails the job when the converter reports no success.
        if (!AVCCTL1->LastSucceeded()) {
            failJob(QStringLiteral("conversion failed"));
            return;
        }
        SetRow(Status, JobStatus::Finished());
        const QString sizeText = MegabytesText(QFileInfo(AVCCTL1->TargetFile).size());
        SetRow(Completed, sizeText);
        SetRow(Size, sizeText);
        // The downloaded original is removed after a good conversion only when the option asks for
        // it.
        if (m_ctx.Values && m_ctx.Values->Flag(OptionValues::DeleteOriginalFile))
            QFile::remove(m_downloadedFile);
        IsConvertting = false;
        QPointer<frmDownload> self(this);
        GiveSlotBack(true);
        if (self)
            close();
        return;
    }
    // An error text of the conversion: it never ran.
    m_conversionEnded = true;
    failJob(StatusText);
}

bool frmDownload::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left press on the title label of a window with a native handle starts the move; the
    // press is consumed, so the label never sees it.
    if (watched == lblTitle && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
