/*
 * Keeps a download's partial file and its range map beside the final name, reaching every name
 * through one folder descriptor that OpenFolder opens and every later call reuses, so OpenFolder
 * must come first. OpenExisting resumes an earlier .part once its map fits the file, while Create
 * starts an empty one. WriteAt then fills it, and SaveMap replaces the map through a temporary
 * name and a rename. Commit flushes the data, renames the .part onto the final name and closes the
 * folder. The static helpers each work on a throwaway PartFile of their own.
 */
#include "download/PartFile.h"

#include "platform/NoReplace.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace download {

namespace {

// Cap on the map file's size, 1 << 20 = 1048576 bytes; a longer map is refused rather than read.
constexpr qint64 kMaxMapFile = 1 << 20;
// After every 16 << 20 = 16777216 bytes written, WriteAt starts a writeback of the file.
constexpr qint64 kWritebackBytes = 16 << 20;

QByteArray partName(const QByteArray &name) { return name + ".part"; }
QByteArray mapName(const QByteArray &name) { return name + ".part.map"; }

// Opens name inside dirFd and retries when a signal interrupts the call. O_NOFOLLOW makes a
// symlink at the name fail instead of being followed, and mode only matters when flags include
// O_CREAT.
int openInFolder(int dirFd, const QByteArray &name, int flags, mode_t mode = 0644)
{
    int fd;
    do
        fd = ::openat(dirFd, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool isRegular(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Writes all size bytes, looping over short writes. A negative offset writes at the descriptor's
// current position; otherwise pwrite is used and the offset advances with each piece, so 10000
// bytes at 4096 written as 8192 then 1808 land at 4096 and 12288. *written counts the bytes that
// landed, also when it returns false.
bool writeAll(int fd, const char *data, qint64 size, qint64 offset, qint64 *written = nullptr)
{
    if (written)
        *written = 0;
    while (size > 0) {
        const ssize_t w = offset < 0 ? ::write(fd, data, size_t(size)) : ::pwrite(fd, data, size_t(size), offset);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that moves nothing would loop forever, so it is reported as a full disk.
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        data += w;
        size -= w;
        if (written)
            *written += w;
        if (offset >= 0)
            offset += w;
    }
    return true;
}

} // namespace

PartFile::~PartFile()
{
    Close();
    closeFolder();
}

bool PartFile::fail(int err, const QString &what)
{
    m_error = what + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(err));
    return false;
}

void PartFile::closeFolder()
{
    if (m_dirFd >= 0)
        ::close(m_dirFd);
    m_dirFd = -1;
}

// Closes whatever was open and forgets the last error before looking at the new path, so a failure
// leaves no descriptor open.
bool PartFile::OpenFolder(const QString &finalPath)
{
    Close();
    closeFolder();
    m_error.clear();
    m_final = finalPath;
    const QFileInfo fi(finalPath);
    m_name = QFile::encodeName(fi.fileName());
    // A path ending in a separator, "." or ".." names no file inside the folder; "/downloads/"
    // gives an empty name.
    if (m_name.isEmpty() || m_name == "." || m_name == "..") {
        m_error = QStringLiteral("No file name in %1").arg(finalPath);
        return false;
    }
    const QByteArray folder = QFile::encodeName(fi.path());
    // O_NOFOLLOW applies to the last component, so a symlink standing as the folder itself is
    // refused.
    m_dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_dirFd < 0)
        return fail(errno, fi.path());
    return true;
}

// Returns false without setting the error text when the map or the .part is missing or unusable,
// so a caller can fall back to Create.
bool PartFile::OpenExisting(PartMap *map)
{
    Close();
    const int mapFd = openInFolder(m_dirFd, mapName(m_name), O_RDONLY);
    if (mapFd < 0)
        return false;
    QByteArray text;
    bool ok = isRegular(mapFd);
    char buf[16384];
    // Reads to the end of the file. A read error, or text that would pass kMaxMapFile, stops with
    // ok false; only n == 0, the end of the file, leaves ok true.
    while (ok) {
        const ssize_t n = ::read(mapFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() + n > kMaxMapFile) {
            ok = n == 0;
            break;
        }
        text.append(buf, int(n));
    }
    ::close(mapFd);
    PartMap parsed;
    if (!ok || !ParsePartMap(text, &parsed))
        return false;
    const int fd = openInFolder(m_dirFd, partName(m_name), O_RDWR);
    if (fd < 0)
        return false;
    // Only the last done range is compared: a map claiming bytes done up to 5000 over a 4000-byte
    // .part is refused.
    struct stat st;
    // Bytes the map calls done must be in the file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || (!parsed.done.isEmpty() && parsed.done.last().end > st.st_size)) {
        ::close(fd);
        return false;
    }
    // The map is handed out only after the .part has passed every check, so a false return never
    // leaves a descriptor open.
    m_fd = fd;
    *map = parsed;
    return true;
}

bool PartFile::Create()
{
    Close();
    const QByteArray part = partName(m_name);
    // Whatever stands at the .part name is removed first, a symlink as a link and never its
    // target; a missing name is fine. A directory there fails, reported as EISDIR whether unlinkat
    // gives EISDIR or EPERM.
    if (::unlinkat(m_dirFd, part.constData(), 0) != 0 && errno != ENOENT) {
        if (errno == EISDIR || errno == EPERM)
            return fail(EISDIR, QFile::decodeName(part));
        return fail(errno, QFile::decodeName(part));
    }
    ::unlinkat(m_dirFd, mapName(m_name).constData(), 0);
    // The old map is dropped before the new file exists, so it can never describe it. O_EXCL makes
    // the open fail rather than reuse anything that appeared at the name after the unlink.
    const int fd = openInFolder(m_dirFd, part, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0)
        return fail(errno, QFile::decodeName(part));
    m_fd = fd;
    return true;
}

// Keeps the descriptor but empties the file. The map goes too, because its ranges no longer hold.
// Needs an open .part.
bool PartFile::Truncate()
{
    if (::ftruncate(m_fd, 0) != 0)
        return fail(errno, QFile::decodeName(partName(m_name)));
    ::unlinkat(m_dirFd, mapName(m_name).constData(), 0);
    return true;
}

// Returns errno, or EIO when a failed write left errno at 0, so a failure never reads as success.
int PartFile::WriteAt(const char *data, qint64 size, qint64 offset, qint64 *written)
{
    if (!writeAll(m_fd, data, size, offset, written))
        return errno ? errno : EIO;
    // Start the disk writes as the data comes, without waiting for them, so
    // that the flush before the rename waits for the last pieces only and
    // not for the whole file.
    m_unflushed += size;
    // Reached only after a full write. Sixteen 1 MiB blocks bring the count to 16777216 and start
    // writeback of the whole file (offset 0 and length 0 mean to the end), and the count starts
    // over.
    if (m_unflushed >= kWritebackBytes) {
        m_unflushed = 0;
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return 0;
}

bool PartFile::WriteFailed(int err)
{
    return fail(err, QFile::decodeName(partName(m_name)));
}

bool PartFile::SaveMap(const PartMap &map)
{
    if (m_dirFd < 0)
        return false;
    const QByteArray text = SerializePartMap(map);
    // The map is written under a temporary name and renamed over the real one, so a reader sees
    // either the old map or the whole new one. A leftover temporary from an earlier run is removed
    // first.
    const QByteArray tmp = mapName(m_name) + ".new";
    ::unlinkat(m_dirFd, tmp.constData(), 0);
    const int fd = openInFolder(m_dirFd, tmp, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0)
        return fail(errno, QFile::decodeName(tmp));
    const bool ok = writeAll(fd, text.constData(), text.size(), -1);
    // errno is saved before close, which may change it.
    const int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlinkat(m_dirFd, tmp.constData(), 0);
        return fail(err, QFile::decodeName(tmp));
    }
    if (::renameat(m_dirFd, tmp.constData(), m_dirFd, mapName(m_name).constData()) != 0) {
        const int e = errno;
        ::unlinkat(m_dirFd, tmp.constData(), 0);
        return fail(e, QFile::decodeName(mapName(m_name)));
    }
    return true;
}

bool PartFile::Commit(bool overwrite)
{
    if (m_fd < 0)
        return false;
    // The data is flushed before the rename so the final name never shows bytes still held only in
    // memory. On failure the .part and its map stay for a resume.
    if (::fsync(m_fd) != 0)
        return fail(errno, QFile::decodeName(partName(m_name)));
    Close();
    const QByteArray part = partName(m_name);
    // With overwrite false, RenameNoReplaceAt fails when the final name is taken. Either way a
    // failed rename keeps the .part and its map where they are.
    const int r = overwrite ? ::renameat(m_dirFd, part.constData(), m_dirFd, m_name.constData())
                            : platform::RenameNoReplaceAt(m_dirFd, part.constData(), m_dirFd, m_name.constData());
    if (r != 0)
        return fail(errno, m_final);
    ::unlinkat(m_dirFd, mapName(m_name).constData(), 0);
    // The map was removed only after the rename succeeded. The folder descriptor closes too, so
    // any later call needs OpenFolder again.
    closeFolder();
    return true;
}

void PartFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool PartFile::RemovePartial(const QString &finalPath)
{
    PartFile f;
    if (!f.OpenFolder(finalPath))
        return false;
    bool ok = true;
    // Tries all three names even after one fails; a name that is already gone counts as removed.
    for (const QByteArray &name : {partName(f.m_name), mapName(f.m_name), mapName(f.m_name) + ".new"})
        if (::unlinkat(f.m_dirFd, name.constData(), 0) != 0 && errno != ENOENT)
            ok = false;
    return ok;
}

PartFile::Owner PartFile::OwnerOf(const QString &finalPath, const QUrl &url)
{
    PartFile f;
    // No folder, no .part: the download itself says what is wrong.
    if (!f.OpenFolder(finalPath))
        return Owner::None;
    struct stat st;
    // Anything at the .part name counts, a symlink or a folder included. Only a missing name means
    // no owner; any other stat error leaves the owner unknown.
    if (::fstatat(f.m_dirFd, partName(f.m_name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Owner::None : Owner::Unknown;
    PartMap map;
    // No readable map, a map that does not fit the .part, or a .part that is no regular file all
    // give Unknown.
    if (!f.OpenExisting(&map))
        return Owner::Unknown;
    // An empty URL in the map never matches, so a map without one counts as another download's.
    return !map.url.isEmpty() && map.url == PartMapUrl(url) ? Owner::This : Owner::Other;
}

} // namespace download
