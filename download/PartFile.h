#pragma once
// The file a download writes while it runs: "<final name>.part" beside the
// final name, with its range map "<final name>.part.map". Every name is
// opened relative to the folder's descriptor and never through a symlink, so
// nothing outside the folder is touched whatever stands at those names. Only
// Commit puts the bytes under the final name, in one rename.
#include "download/DownloadParse.h"

#include <QString>
#include <QUrl>

namespace download {

class PartFile
{
public:
    PartFile() = default;
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    // Opens the folder of finalPath. False with errorText on failure.
    bool OpenFolder(const QString &finalPath);
    // An existing .part and its map, for resuming: both must be regular
    // files, and the map readable. False (nothing opened) otherwise.
    bool OpenExisting(PartMap *map);
    // A new, empty .part; a stale one (or whatever stands at its name) is
    // unlinked first, never followed.
    bool Create();
    // Drops the content, for a restart from byte 0.
    bool Truncate();

    // 0, or the errno of a failure; *written says how much of data reached
    // the file, also on failure. It touches nothing but the descriptor and
    // its own writeback count, so one writer thread may call it beside the
    // owner's other calls, though never beside Create, Truncate, Commit or
    // Close.
    int WriteAt(const char *data, qint64 size, qint64 offset, qint64 *written);
    // ErrorText for a WriteAt that failed with err; false.
    bool WriteFailed(int err);
    bool SaveMap(const PartMap &map);
    // Flushes to disk and renames the .part onto the final name; with
    // overwrite false a taken name fails and nothing is replaced. The map goes.
    bool Commit(bool overwrite);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    QString ErrorText() const { return m_error; }
    QString FinalPath() const { return m_final; }

    // Removes a job's .part and its map (not the final file).
    static bool RemovePartial(const QString &finalPath);

    // Whose .part stands beside finalPath: nobody's, the download of url's,
    // another download's (its map names another URL, or none, as older maps
    // do), or one without a map of ours (another program's, a stream's).
    enum class Owner { None, This, Other, Unknown };
    static Owner OwnerOf(const QString &finalPath, const QUrl &url);
    static QString PartPath(const QString &finalPath) { return finalPath + QStringLiteral(".part"); }
    static QString MapPath(const QString &finalPath) { return finalPath + QStringLiteral(".part.map"); }

private:
    bool fail(int err, const QString &what);
    void closeFolder();

    QString m_final;
    QByteArray m_name; // final name inside the folder
    int m_dirFd = -1;
    int m_fd = -1;
    qint64 m_unflushed = 0; // written since the last writeback was started
    QString m_error;
};

} // namespace download
