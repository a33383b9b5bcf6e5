#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class DownloaderIII;
struct AppContext;

// Turns hooked HTTP texts into offers: the text stage finds candidate URLs,
// five downloaders in turn ask for their sizes, and the size stage drops
// advertising clips and repeats before asking for a download window.
class MediaRecognizer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kQueryCount = 5;

    explicit MediaRecognizer(AppContext &ctx, QObject *parent = nullptr);
    ~MediaRecognizer() override;

    // The comma-separated site words; "*" switches the site test off.
    static QString SiteList() { return QStringLiteral("dailymotion"); }

    // The text stage, run for every hooked text.
    void OnHookPacket(const QString &cPacket);
    // True when the URL ends in a suffix that is never media.
    static bool Filter(const QString &strURL);
    // Starts the size query of a candidate.
    void PopDownloadWindow(const QString &strURL);
    // The size stage.
    void JudgeFileSize(qint64 FileSize, const QString &strURL);
    void SetSites();
    void SetFileTypes();
    // The size a candidate must exceed, from the advertising-filter options.
    double SizeThreshold(const QString &strURL) const;

    // Whether the tray's "Enable video monitor engine" entry is ticked.
    std::function<bool()> SnifferMenuChecked;

    DownloaderIII *DownloaderIII1[kQueryCount];
    QString strLastURL;
    int nSizeQuery = 0;
    QStringList vSites;
    QStringList vFileTypes;

signals:
    // An accepted candidate: the main window opens its download window.
    void OpenDownloadWindow(const QString &strURL, qint64 FileSize);

private:
    bool examine(const QString &url);

    AppContext &m_ctx;
};
