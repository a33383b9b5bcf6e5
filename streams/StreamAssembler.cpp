/*
 * Turns the fetched segments of a stream job into one MP4 beside the target name, through part
 * files per track that live in a folder opened once by descriptor. A small map file, rewritten
 * whole, records the units and bytes each part holds, the run starts and the sealed pieces, and
 * tryResume reads it back. While segments arrive, ffmpeg can already read them through one pipe
 * per track, either spliced from the parts or, in direct mode, from memory queues. In direct mode
 * a segment that grows past the hold limit spills to the part file, and StartRun or Keep seals the
 * running feed into a numbered piece. A job runs Open, then Append and SegmentDone or CutSegment
 * for each segment, then Finish or Keep; Finished reports the end and FeedLost asks the owner to
 * start over.
 */
#include "streams/StreamAssembler.h"

#include "platform/NoReplace.h"
#include "streams/WebVttJoiner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// Largest number of bytes moved into a pipe in one call; Append also caps each gathering buffer it
// reserves at this size.
constexpr qint64 kFeedChunk = 1024 * 1024;
// Pipe capacity asked for with F_SETPIPE_SZ; the result is not checked, so a pipe can keep the
// system's default size.
constexpr int kPipeSize = 1024 * 1024;
// How long Stop or a new run waits for ffmpeg to take the rest and end.
constexpr int kSealMs = 30000;

// Resolves `name` inside the folder descriptor and refuses a symlink as the last component; 0644
// only matters when `flags` has O_CREAT, and EINTR is retried.
int openNoFollow(int dirFd, const QByteArray &name, int flags)
{
    int fd;
    do
        fd = ::openat(dirFd, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Loops over short writes until all `size` bytes are in; a negative result other than EINTR, or a
// zero-byte write, ends with false.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size_t(size));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        size -= w;
    }
    return true;
}

// Reads a whole regular file in one pread; returns empty when the file is missing, not regular,
// longer than `limit`, or unreadable, and a short read keeps only the bytes read.
QByteArray readSmall(int dirFd, const QByteArray &name, qint64 limit)
{
    const int fd = openNoFollow(dirFd, name, O_RDONLY);
    if (fd < 0)
        return QByteArray();
    struct stat st;
    QByteArray text;
    // The size check comes before the allocation, so a map swapped for a huge file costs no more
    // than `limit` bytes (1 MiB from the callers).
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit) {
        text.resize(st.st_size);
        const ssize_t n = ::pread(fd, text.data(), size_t(st.st_size), 0);
        text.truncate(n < 0 ? 0 : int(n));
    }
    ::close(fd);
    return text;
}

// The lines of the stream part map beside `fileName`; empty when there is
// none of this kind.
QList<QByteArray> mapLinesOf(const QString &fileName)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(fileName).path());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return {};
    const QByteArray name = QFile::encodeName(QFileInfo(fileName).fileName()) + ".part.map";
    const QList<QByteArray> lines = readSmall(dirFd, name, 1 << 20).split('\n');
    ::close(dirFd);
    // Without the format tag on the first line the whole file counts as no map, so KeptBytes
    // returns -1 and SourceUrlOf returns empty.
    return lines.value(0) == "strimble-stream 1" ? lines : QList<QByteArray>();
}

// Writes a file of the temporary folder; empty, or why it failed.
QString writeWhole(const QString &path, const QByteArray &text)
{
    QFile f(path);
    // A short write counts as a failure, the same as a failed open.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return path + QStringLiteral(": ") + f.errorString();
    return QString();
}

// Whether an MPEG-TS file carries ADTS AAC (stream type 0x0F), read from its
// PAT and PMT near the start.
bool tsHasAac(int fd)
{
    // Only the first 2000 packets of 188 bytes (376000 bytes) are searched, so the PAT and PMT
    // must appear in that window.
    QByteArray head(188 * 2000, Qt::Uninitialized);
    const ssize_t n = ::pread(fd, head.data(), size_t(head.size()), 0);
    // At least two packets must have been read and both must start with the 0x47 sync byte; a file
    // not aligned on packets counts as having no AAC.
    if (n < 188 * 2 || head[0] != 0x47 || head[188] != 0x47)
        return false;
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    int pmtPid = -1;
    for (ssize_t off = 0; off + 188 <= n; off += 188) {
        const unsigned char *p = b + off;
        // Only packets with payload_unit_start set begin a table section, so continuation packets
        // are skipped.
        if (p[0] != 0x47 || !(p[1] & 0x40))
            continue;
        // The 13-bit PID comes from bytes 1 and 2. pmtPid stays -1 until the PAT has been read, so
        // PMT packets that come before it are skipped.
        const int pid = ((p[1] & 0x1f) << 8) | p[2];
        if (pid != 0 && pid != pmtPid)
            continue;
        int pos = 4;
        // With an adaptation field present, the payload starts after its length byte plus that
        // length.
        if (p[3] & 0x20)
            pos += 1 + p[4];
        // Packets without a payload, or whose adaptation field fills them, carry no section.
        if (!(p[3] & 0x10) || pos >= 188)
            continue;
        pos += 1 + p[pos]; // pointer field
        if (pos + 12 > 188)
            continue;
        const unsigned char *s = p + pos;
        // section_length is the 12 bits after the table id; 3 header bytes are added, the result
        // is clamped to the packet and the 4 CRC bytes are dropped. For example, section_length 13
        // at pos 5 gives min(183, 16) - 4 = 12.
        const int sectionEnd = qMin(188 - pos, 3 + (((s[1] & 0x0f) << 8) | s[2])) - 4; // CRC
        // PAT entries are 4 bytes each from offset 8: a program number, then a PID. Program 0 is
        // skipped, and the PID of the first other program becomes the PMT to look for.
        if (pid == 0 && s[0] == 0x00) {
            for (int i = 8; i + 4 <= sectionEnd; i += 4) {
                if (((s[i] << 8) | s[i + 1]) != 0) {
                    pmtPid = ((s[i + 2] & 0x1f) << 8) | s[i + 3];
                    break;
                }
            }
        } else if (pid == pmtPid && s[0] == 0x02) {
            // program_info_length at bytes 10-11 is skipped. Each elementary stream entry is then
            // 5 bytes: type, PID and an ES_info_length that is skipped too.
            int i = 12 + (((s[10] & 0x0f) << 8) | s[11]);
            while (i + 5 <= sectionEnd) {
                if (s[i] == 0x0f)
                    return true;
                i += 5 + (((s[i + 3] & 0x0f) << 8) | s[i + 4]);
            }
            // The first matching PMT decides the answer; later packets are not searched.
            return false;
        }
    }
    return false;
}

// Packed audio (an .aac rendition): ADTS frames, perhaps after an ID3 tag.
bool isPackedAudio(int fd)
{
    unsigned char h[3] = {0, 0, 0};
    if (::pread(fd, h, 3, 0) != 3)
        return false;
    // True for a 12-bit ADTS sync word of all ones, or for an ID3 tag header.
    return (h[0] == 0xff && (h[1] & 0xf0) == 0xf0) || (h[0] == 'I' && h[1] == 'D' && h[2] == '3');
}

// Where an MPEG-TS file's time line starts, as ffmpeg sees it: the least
// first PTS of its streams (90 kHz). -1 when it is not TS or has none.
qint64 tsStartPts(int fd)
{
    // Looks through up to 4000 packets; streams whose first PES header starts later are not
    // counted.
    QByteArray head(188 * 4000, Qt::Uninitialized);
    const ssize_t n = ::pread(fd, head.data(), size_t(head.size()), 0);
    if (n < 188 || head[0] != 0x47)
        return -1;
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    QList<int> seen;
    qint64 least = -1;
    for (ssize_t off = 0; off + 188 <= n; off += 188) {
        const unsigned char *p = b + off;
        // Needs a PES start (payload_unit_start) with a payload.
        if (p[0] != 0x47 || !(p[1] & 0x40) || !(p[3] & 0x10))
            continue;
        const int pid = ((p[1] & 0x1f) << 8) | p[2];
        int pos = 4;
        if (p[3] & 0x20)
            pos += 1 + p[4];
        // 14 bytes reach through the PTS field. Only the first PES header of each PID counts,
        // because later ones carry later time stamps.
        if (pos + 14 > 188 || seen.contains(pid))
            continue;
        const unsigned char *h = p + pos;
        // Needs the 00 00 01 start code prefix and the PTS flag in the flags byte.
        if (h[0] != 0 || h[1] != 0 || h[2] != 1 || !(h[7] & 0x80))
            continue;
        seen << pid;
        // The 33-bit PTS is spread over five bytes with marker bits: 3 bits from byte 9, then 15
        // bits from bytes 10-11 and 15 bits from bytes 12-13.
        const qint64 pts = (qint64(h[9] & 0x0e) << 29) | (qint64(h[10]) << 22) | (qint64(h[11] & 0xfe) << 14)
                           | (qint64(h[12]) << 7) | (h[13] >> 1);
        if (least < 0 || pts < least)
            least = pts;
    }
    return least;
}

// A reader that went away must not end the program with SIGPIPE: the
// signal is held back for the call and a pending one taken off again.
template <typename Call>
ssize_t withoutSigpipe(Call call)
{
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t n;
    do
        n = call();
    while (n < 0 && errno == EINTR);
    // errno is saved before sigtimedwait and the mask call can change it, and restored on return,
    // so callers can still test it for EAGAIN or EPIPE.
    const int err = errno;
    if (n < 0 && err == EPIPE) {
        const struct timespec zero = {0, 0};
        // A zero timeout only takes a SIGPIPE already pending on this thread, so it does not fire
        // once the old mask is back.
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

// Moves file bytes into a pipe without copying them through the program.
ssize_t spliceToPipe(int from, loff_t *offset, int pipe, size_t length)
{
    // The kernel advances `*offset`, so callers pass a copy and move their own position by the
    // return value. SPLICE_F_NONBLOCK turns a full pipe into EAGAIN.
    return withoutSigpipe([=] { return ::splice(from, offset, pipe, nullptr, length, SPLICE_F_NONBLOCK | SPLICE_F_MOVE); });
}

ssize_t writeToPipe(int pipe, const char *data, size_t length)
{
    return withoutSigpipe([=] { return ::write(pipe, data, length); });
}

// The feed may be closed from inside the notifier's own signal.
void dropNotifier(QSocketNotifier *&n)
{
    if (!n)
        return;
    // Deleting a notifier inside its own activated signal is not allowed, so it is disabled now
    // and deleted by the event loop. The cleared pointer makes later calls do nothing.
    n->setEnabled(false);
    n->deleteLater();
    n = nullptr;
}

// A path inside a single-quoted ffconcat string.
QString concatQuoted(const QString &path)
{
    QString q = path;
    // Each quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString lastLine(QProcess *p)
{
    QString last;
    // Reads only what ffmpeg wrote to stderr so far; blank lines are skipped, and the last
    // non-blank line is kept, cut to 300 characters.
    const QList<QByteArray> lines = p->readAllStandardError().split('\n');
    for (const QByteArray &l : lines)
        if (!l.trimmed().isEmpty())
            last = QString::fromUtf8(l.trimmed()).left(300);
    return last;
}

} // namespace

StreamAssembler::StreamAssembler(QObject *parent)
    : QObject(parent)
{
}

StreamAssembler::~StreamAssembler()
{
    // Uses Close(false), so destroying the object never rewrites the map; any child processes are
    // killed and the temporary folder is removed.
    Close(false);
}

QString StreamAssembler::partPath(int track) const
{
    // Each o.name is m_name plus the track's suffix, so the suffix is cut off and appended to the
    // full path: fileName /d/v.mp4 with o.name "v.mp4.x" gives /d/v.mp4.x.
    return m_fileName + QFile::decodeName(m_out[track].name.mid(m_name.size()));
}

bool StreamAssembler::Open(const QString &fileName, const QStringList &suffixes, const QList<QByteArray> &sourceIds,
                           const QList<int> &unitCounts, bool mayResume, QList<Resumed> *resumed, QString *error)
{
    // Any earlier job is closed first, without saving its map.
    Close(false);
    m_fileName = fileName;
    m_name = QFile::encodeName(QFileInfo(fileName).fileName());
    // The map is saved under the first id, while a resume accepts any id in `sourceIds`.
    m_sourceId = sourceIds.value(0);
    m_subtitles.clear();
    m_finishing = false;
    m_feedDone = false;
    m_out.clear();
    for (int i = 0; i < suffixes.size(); ++i) {
        Out o;
        o.name = m_name + QFile::encodeName(suffixes[i]);
        o.count = unitCounts.value(i);
        m_out.append(o);
    }
    // `resumed` and `error` must not be null. On success `resumed` ends up with one entry per
    // track.
    resumed->clear();
    m_pieces.clear();
    m_pieceBytes = 0;
    m_direct = false;
    m_lost = false;
    const QByteArray folder = QFile::encodeName(QFileInfo(fileName).path());
    // Every later name is resolved against this descriptor, so renaming the folder's path mid-job
    // does not move the files elsewhere.
    m_dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_dirFd < 0) {
        *error = QFileInfo(fileName).path() + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    // For a fresh start each part is unlinked and then created with O_EXCL, so whatever was at
    // that name is never reused; the old map and numbered pieces go too.
    if (!(mayResume && tryResume(sourceIds, resumed))) {
        resumed->clear();
        for (Out &o : m_out) {
            ::unlinkat(m_dirFd, o.name.constData(), 0);
            o.fd = openNoFollow(m_dirFd, o.name, O_RDWR | O_CREAT | O_EXCL);
            if (o.fd < 0) {
                *error = QFile::decodeName(o.name) + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(errno));
                Close(false);
                return false;
            }
            resumed->append(Resumed());
        }
        ::unlinkat(m_dirFd, (m_name + ".part.map").constData(), 0);
        removeStalePieces();
    }
    // Memory-fed streaming needs exactly one track, no subtitles and an empty part with no runs,
    // so a resumed job with bytes in its part always uses the part-file path.
    m_direct = m_directWanted && m_feedWanted && !m_subsExpected && m_out.size() == 1 && m_out[0].committed == 0
               && m_out[0].runs.isEmpty();
    if (!m_direct)
        startFeed(); // from memory it starts with the first whole segment
    return true;
}

QByteArray StreamAssembler::pieceName(int index) const
{
    // Numbered from 1: index 0 gives "<name>.part.piece1", matching the order tryResume checks and
    // outputReady joins.
    return m_name + ".part.piece" + QByteArray::number(index + 1);
}

// Pieces of an earlier download of the same name that no map names.
void StreamAssembler::removeStalePieces()
{
    // Removes every file named by the prefix followed by text that parses as an integer; the bare
    // prefix or "piece3x" stay.
    const QByteArray prefix = m_name + ".part.piece";
    const QStringList names = QDir(QFileInfo(m_fileName).path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &n : names) {
        const QByteArray name = QFile::encodeName(n);
        bool numbered = false;
        if (name.startsWith(prefix))
            name.mid(prefix.size()).toInt(&numbered);
        if (numbered)
            ::unlinkat(m_dirFd, name.constData(), 0);
    }
}

void StreamAssembler::SetUnitCounts(const QList<int> &unitCounts)
{
    // Tracks beyond `unitCounts` get 0 through value().
    for (int i = 0; i < m_out.size(); ++i)
        m_out[i].count = unitCounts.value(i);
}

// The map is "strimble-stream 1", "source <id>", then per track
// "track <units done> <bytes in the part> <unit count>", then per track
// that has more than one run "runs <track> <offset>...", then per kept
// piece "piece <units> <bytes>", then "url <address>". The units done
// include the pieces', which come before what the part holds.
bool StreamAssembler::tryResume(const QList<QByteArray> &sourceIds, QList<Resumed> *resumed)
{
    const QList<QByteArray> lines = readSmall(m_dirFd, m_name + ".part.map", 1 << 20).split('\n');
    // The id must be non-empty and one of `sourceIds`; otherwise the map belongs to another source
    // and the job starts fresh.
    const QByteArray source = lines.value(1);
    if (lines.value(0) != "strimble-stream 1" || !source.startsWith("source ")
        || !sourceIds.contains(source.mid(7)) || source.size() == 7)
        return false;
    QList<Resumed> saved;
    for (int i = 0; i < m_out.size(); ++i) {
        // One "track" line per output, in order. The unit count must equal the current plan's,
        // done must lie in 0..count, and bytes must not be negative.
        const QList<QByteArray> f = lines.value(2 + i).split(' ');
        bool ok1 = false, ok2 = false, ok3 = false;
        const int done = f.value(1).toInt(&ok1);
        const qint64 bytes = f.value(2).toLongLong(&ok2);
        const int count = f.value(3).toInt(&ok3);
        if (f.size() != 4 || f[0] != "track" || !ok1 || !ok2 || !ok3 || count != m_out[i].count || done < 0
            || done > count || bytes < 0)
            return false;
        saved.append({done, bytes});
    }
    QList<QList<qint64>> runs(m_out.size());
    QList<Piece> pieces;
    int pieceUnits = 0;
    qint64 pieceBytes = 0;
    // After the track lines, piece and runs lines may come in any order; the url line and any
    // other line are skipped.
    for (int l = 2 + int(m_out.size()); l < lines.size(); ++l) {
        const QList<QByteArray> f = lines[l].split(' ');
        if (f.value(0) == "piece") {
            bool ok1 = false, ok2 = false;
            Piece p;
            p.units = f.value(1).toInt(&ok1);
            p.bytes = f.value(2).toLongLong(&ok2);
            struct stat st;
            // Pieces are accepted only for a single track. The piece file numbered by its position
            // must exist as a non-empty regular file, and it is not followed through a symlink.
            if (f.size() != 3 || !ok1 || !ok2 || p.units <= 0 || p.bytes < 0 || m_out.size() != 1
                || ::fstatat(m_dirFd, pieceName(int(pieces.size())).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(st.st_mode) || st.st_size == 0)
                return false;
            pieces << p;
            pieceUnits += p.units;
            pieceBytes += p.bytes;
            continue;
        }
        if (f.value(0) != "runs")
            continue;
        bool ok = false;
        const int track = f.value(1).toInt(&ok);
        if (!ok || track < 0 || track >= m_out.size())
            return false;
        qint64 last = 0;
        for (int k = 2; k < f.size(); ++k) {
            const qint64 at = f[k].toLongLong(&ok);
            // Offsets must rise strictly, start above 0 and stay within the track's saved bytes.
            // With 500 bytes, "runs 0 100 300" passes and "runs 0 300 100" fails.
            if (!ok || at <= last || at > saved[track].bytes)
                return false;
            runs[track].append(at);
            last = at;
        }
    }
    // The units done include the pieces', so a smaller done means the map contradicts itself.
    if (!pieces.isEmpty() && saved[0].done < pieceUnits)
        return false;
    QList<int> fds;
    bool ok = true;
    // A part longer than the map says is cut back to the saved size, dropping a segment that never
    // finished, and the position is left at its end for appends. Nothing in m_out changes until
    // every track has passed.
    for (int i = 0; i < m_out.size() && ok; ++i) {
        const int fd = openNoFollow(m_dirFd, m_out[i].name, O_RDWR);
        struct stat st;
        ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= saved[i].bytes
             && ::ftruncate(fd, saved[i].bytes) == 0 && ::lseek(fd, 0, SEEK_END) == saved[i].bytes;
        if (fd >= 0)
            fds << fd;
    }
    if (!ok) {
        for (int fd : fds)
            ::close(fd);
        return false;
    }
    for (int i = 0; i < m_out.size(); ++i) {
        Out &o = m_out[i];
        o.fd = fds[i];
        o.written = o.committed = saved[i].bytes;
        o.done = saved[i].done;
        o.runs = runs[i];
    }
    m_pieces = pieces;
    m_pieceBytes = pieceBytes;
    if (!saved.isEmpty())
        saved[0].bytes += pieceBytes;
    *resumed = saved;
    return true;
}

qint64 StreamAssembler::KeptBytes(const QString &fileName)
{
    const QList<QByteArray> lines = mapLinesOf(fileName);
    if (lines.isEmpty())
        return -1;
    qint64 kept = 0;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split(' ');
        if ((f.value(0) == "track" && f.size() == 4) || (f.value(0) == "piece" && f.size() == 3))
            kept += qMax<qint64>(0, f.value(2).toLongLong());
    }
    return kept;
}

QString StreamAssembler::SourceUrlOf(const QString &fileName)
{
    const QList<QByteArray> lines = mapLinesOf(fileName);
    for (const QByteArray &line : lines)
        if (line.startsWith("url "))
            return QString::fromUtf8(line.mid(4));
    return QString();
}

void StreamAssembler::SaveMap()
{
    if (m_dirFd < 0)
        return;
    // The map is written to ".new" and renamed over the old one, so a reader sees either the old
    // map whole or the new one whole.
    QByteArray text = "strimble-stream 1\nsource " + m_sourceId + '\n';
    for (const Out &o : std::as_const(m_out)) {
        // From memory only the pieces are kept: what the running feed took
        // is not a file yet.
        const int done = m_direct ? o.done - m_feedUnits : o.done;
        // In direct mode, for example, 7 units done with 3 taken by the running feed saves 4 units
        // and 0 bytes.
        text += "track " + QByteArray::number(done) + ' ' + QByteArray::number(m_direct ? 0 : o.committed) + ' '
                + QByteArray::number(o.count) + '\n';
    }
    for (int i = 0; i < m_out.size(); ++i) {
        if (m_out[i].runs.isEmpty())
            continue;
        text += "runs " + QByteArray::number(i);
        for (qint64 at : std::as_const(m_out[i].runs))
            text += ' ' + QByteArray::number(at);
        text += '\n';
    }
    for (const Piece &p : std::as_const(m_pieces))
        text += "piece " + QByteArray::number(p.units) + ' ' + QByteArray::number(p.bytes) + '\n';
    // After the tracks and runs, where a reader of the resume lines skips it.
    if (!m_sourceUrl.isEmpty() && !m_sourceUrl.contains('\n') && !m_sourceUrl.contains('\r'))
        text += "url " + m_sourceUrl + '\n';
    const QByteArray map = m_name + ".part.map";
    const QByteArray tmp = map + ".new";
    ::unlinkat(m_dirFd, tmp.constData(), 0);
    const int fd = openNoFollow(m_dirFd, tmp, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0)
        return;
    const bool ok = writeAll(fd, text.constData(), text.size());
    ::close(fd);
    // When the write or rename fails, the partial ".new" is removed and the previous map stays in
    // place.
    if (!ok || ::renameat(m_dirFd, tmp.constData(), m_dirFd, map.constData()) != 0)
        ::unlinkat(m_dirFd, tmp.constData(), 0);
}

// Appends at the descriptor's position, which is kept at the end of the committed bytes; `written`
// counts the bytes, including those of a segment not yet done.
bool StreamAssembler::writePart(int track, const char *data, qint64 size, QString *error)
{
    Out &o = m_out[track];
    if (!writeAll(o.fd, data, size)) {
        const QString why = QString::fromLocal8Bit(::strerror(errno));
        // The map only counts whole segments: what got in is cut off again.
        CutSegment(track);
        *error = QFile::decodeName(o.name) + QStringLiteral(": ") + why;
        return false;
    }
    o.written += size;
    return true;
}

bool StreamAssembler::Append(int track, const QByteArray &data, QString *error)
{
    if (m_lost)
        return true; // fetched again once the owner starts over
    Out &o = m_out[track];
    if (!m_direct)
        return writePart(track, data.constData(), data.size(), error);
    // Direct mode keeps a segment in memory while its bytes fit `m_holdLimit`; held is emptied by
    // every SegmentDone and CutSegment, so the limit applies per segment.
    if (!o.spilled) {
        if (o.heldBytes + data.size() <= m_holdLimit) {
            // When the block's spare capacity is at most an eighth of its size plus 4096, it is
            // kept as it is: 100000 bytes with capacity 110000 pass, since the limit is 116596.
            if (data.capacity() <= data.size() + data.size() / 8 + 4096) {
                o.held.append(data); // a whole body, already trimmed
                o.heldBytes += data.size();
                return true;
            }
            // Other blocks are copied into a gathering buffer; a new one is reserved at the data's
            // size or more, up to kFeedChunk or the hold room left, whichever is less.
            if (o.held.isEmpty() || o.held.last().capacity() < o.held.last().size() + data.size()) {
                // Replies hand out blocks with room to spare; what waits
                // for the feed is gathered into buffers of its own.
                QByteArray b;
                b.reserve(qMax<qint64>(data.size(), qMin<qint64>(kFeedChunk, m_holdLimit - o.heldBytes)));
                o.held.append(b);
            }
            o.held.last().append(data);
            o.heldBytes += data.size();
            return true;
        }
        // spillFrom marks where this segment starts in the part, so SegmentDone can queue exactly
        // its range and CutSegment can drop it.
        o.spilled = true;
        o.spillFrom = o.written;
        const QList<QByteArray> held = std::exchange(o.held, {});
        o.heldBytes = 0;
        // The held bytes go in first, so the file keeps them in the order they arrived.
        for (const QByteArray &h : held)
            if (!writePart(track, h.constData(), h.size(), error))
                return false;
    }
    return writePart(track, data.constData(), data.size(), error);
}

void StreamAssembler::StartRun(int track)
{
    if (m_lost)
        return;
    Out &o = m_out[track];
    if (m_direct) {
        // The run so far becomes a piece; the next starts a feed of its own.
        if (m_feedUnits > 0 && !sealFeed())
            lose();
        return;
    }
    // Nothing committed means there is no join yet, and an offset that is already recorded is not
    // added twice.
    if (o.committed == 0 || (!o.runs.isEmpty() && o.runs.last() == o.committed))
        return;
    o.runs.append(o.committed);
    // One ffmpeg reading through the join would see time stamps go back.
    dropFeed();
}

void StreamAssembler::SegmentDone(int track, bool saveMap)
{
    if (m_lost)
        return;
    Out &o = m_out[track];
    if (!m_direct) {
        // In the part-file path a segment becomes committed only here, and the feed only splices
        // up to `committed`, so ffmpeg never reads part of a segment.
        o.committed = o.written;
        ++o.done;
        if (saveMap)
            SaveMap();
        feed(track);
        return;
    }
    qint64 bytes = 0;
    if (o.spilled) {
        // A spilled segment becomes one file chunk over [spillFrom, written); held buffers become
        // memory chunks, shared rather than copied.
        Chunk c;
        c.file = true;
        c.at = o.spillFrom;
        c.end = o.written;
        bytes = c.end - c.at;
        o.queue.push_back(c);
        ++o.fileChunks;
        o.spilled = false;
    } else {
        for (const QByteArray &h : std::as_const(o.held)) {
            Chunk c;
            c.data = h;
            c.end = h.size();
            o.queue.push_back(c);
        }
        bytes = o.heldBytes;
        o.held.clear();
        o.heldBytes = 0;
    }
    // m_backlog counts queued bytes not yet in a pipe; feedQueue takes away what the pipe accepts,
    // and the owner's memory bound includes it.
    m_backlog += bytes;
    // In direct mode `committed` counts the bytes given to the current feed since the last seal;
    // sealFeed turns them into the piece's bytes.
    o.committed += bytes;
    ++o.done;
    ++m_feedUnits;
    // The direct feed starts at the first finished segment; when that fails, the job is lost.
    if (!m_feed) {
        QString error;
        if (!makeTempDir(&error) || !launchFeed(m_tempDir + QStringLiteral("/out.mp4"))) {
            lose();
            return;
        }
    }
    feed(track);
}

void StreamAssembler::CutSegment(int track)
{
    Out &o = m_out[track];
    // Direct mode drops the segment's memory and cuts any spilled bytes back to spillFrom;
    // `written` goes back even when ftruncate fails.
    if (m_direct) {
        o.held.clear();
        o.heldBytes = 0;
        if (o.spilled && o.fd >= 0 && ::ftruncate(o.fd, o.spillFrom) == 0)
            ::lseek(o.fd, o.spillFrom, SEEK_SET);
        if (o.spilled)
            o.written = o.spillFrom;
        o.spilled = false;
        return;
    }
    // The seek follows only a successful truncate, so appends resume at `committed`.
    if (o.fd >= 0 && ::ftruncate(o.fd, o.committed) == 0)
        ::lseek(o.fd, o.committed, SEEK_SET);
    o.written = o.committed;
}

qint64 StreamAssembler::Committed(int track) const
{
    if (track >= m_out.size())
        return 0;
    // Track 0 also counts the bytes of sealed pieces; a track past the end gives 0.
    return m_out[track].committed + (track == 0 ? m_pieceBytes : 0);
}

int StreamAssembler::Runs(int track) const
{
    // The number of runs is the number of recorded starts plus one: starts {100, 300} give 3; a
    // track past the end gives 0.
    return track < m_out.size() ? int(m_out[track].runs.size()) + 1 : 0;
}

bool StreamAssembler::makeTempDir(QString *error)
{
    // Created once per job and reused until Close removes it. It sits beside the target, so rename
    // from it into the folder stays on one file system.
    if (!m_tempDir.isEmpty())
        return true;
    const QString folder = QFileInfo(m_fileName).path();
    // mkdtemp replaces the six X characters with a unique ending and creates the folder only when
    // that name is free.
    QByteArray pattern = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".strimble-remux-XXXXXX")));
    if (!::mkdtemp(pattern.data())) {
        *error = folder + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    m_tempDir = QFile::decodeName(pattern);
    return true;
}

void StreamAssembler::startFeed()
{
    // Only one or two tracks fit the two inputs launchFeed maps, and runs would put a time stamp
    // jump in the middle of one input.
    if (!m_feedWanted || m_subsExpected || m_out.isEmpty() || m_out.size() > 2)
        return;
    for (const Out &o : std::as_const(m_out))
        if (!o.runs.isEmpty())
            return;
    QString error;
    if (!makeTempDir(&error))
        return; // the second pass will say why
    launchFeed(m_tempDir + QStringLiteral("/out.mp4"));
}

// ffmpeg reading a pipe per track and writing `output`.
bool StreamAssembler::launchFeed(const QString &output)
{
    // One pipe per track: the write end stays in m_out and the read end goes to ffmpeg. readEnds
    // has room for two entries, which startFeed and direct mode both keep to.
    int readEnds[2] = {-1, -1};
    for (int i = 0; i < m_out.size(); ++i) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            for (int k = 0; k < i; ++k)
                ::close(readEnds[k]);
            closePipes();
            return false;
        }
        ::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
        ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        readEnds[i] = fds[0];
        m_out[i].pipe = fds[1];
        m_out[i].fed = 0;
    }
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-i"), QStringLiteral("pipe:0")};
    if (m_out.size() > 1)
        args << QStringLiteral("-i") << QStringLiteral("pipe:3");
    // Video is optional and comes from the first input; audio comes from the second input when
    // there is one, else optionally from the first. Streams are copied, not re-encoded.
    args << QStringLiteral("-map") << QStringLiteral("0:v?") << QStringLiteral("-map")
         << (m_out.size() > 1 ? QStringLiteral("1:a") : QStringLiteral("0:a?")) << QStringLiteral("-c")
         << QStringLiteral("copy");
    if (!m_audioLanguage.isEmpty())
        args << QStringLiteral("-metadata:s:a:0") << QStringLiteral("language=") + m_audioLanguage;
    args << QStringLiteral("-f") << QStringLiteral("mp4") << QStringLiteral("file:") + output;

    m_feed = new QProcess(this);
    m_feed->setStandardOutputFile(QProcess::nullDevice());
    const int r0 = readEnds[0], r1 = readEnds[1];
    // Runs in the child before exec. dup2 clears close-on-exec on its target, but dup2(3, 3) does
    // nothing, so a read end that already is 3 has the flag cleared by hand.
    m_feed->setChildProcessModifier([r0, r1] {
        ::dup2(r0, 0);
        if (r1 >= 0) {
            if (r1 == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(r1, 3);
        }
    });
    // A start failure reaches feedFinished(-1, true), which clears m_feed; the check after start
    // relies on that when the failure is reported during start().
    connect(m_feed, &QProcess::finished, this, [this](int code, QProcess::ExitStatus st) {
        feedFinished(code, st != QProcess::NormalExit);
    });
    connect(m_feed, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            feedFinished(-1, true);
    });
    m_feed->start(m_ffmpeg, args);
    // The parent drops its read ends, so closing a write end gives ffmpeg end of file, and a write
    // after ffmpeg is gone fails with EPIPE.
    for (int fd : readEnds)
        if (fd >= 0)
            ::close(fd);
    if (!m_feed)
        return false; // it did not start
    for (int i = 0; i < m_out.size(); ++i) {
        // A notifier is enabled only while its pipe is full, so the loop is not woken for nothing.
        // When it fires and the backlog shrank, Drained tells the owner memory has been freed.
        m_out[i].notifier = new QSocketNotifier(m_out[i].pipe, QSocketNotifier::Write, this);
        m_out[i].notifier->setEnabled(false);
        connect(m_out[i].notifier, &QSocketNotifier::activated, this, [this, i] {
            const qint64 before = m_backlog;
            feed(i);
            if (m_backlog < before)
                emit Drained();
        });
        // The part-file path at once feeds what is already committed; direct mode waits for
        // SegmentDone.
        if (!m_direct)
            feed(i);
    }
    return true;
}

// Gives the feed what it takes of the queue without waiting: 1 when all of
// it went in, 0 when the pipe is full, -1 when the reader is gone.
int StreamAssembler::feedQueue(Out &o)
{
    while (!o.queue.empty()) {
        Chunk &c = o.queue.front();
        // At most kFeedChunk per call. A chunk with nothing left gives length 0 and n 0, counts as
        // no error, and is popped.
        const size_t length = size_t(qMin(c.end - c.at, kFeedChunk));
        ssize_t n = 0;
        if (c.file) {
            loff_t at = c.at;
            n = spliceToPipe(o.fd, &at, o.pipe, length);
        } else if (length > 0) {
            n = writeToPipe(o.pipe, c.data.constData() + c.at, length);
        }
        if (n < 0 && errno == EAGAIN)
            return 0;
        // Any other error, or no progress while bytes remain, is taken as the reader having gone.
        if (n < 0 || (n == 0 && length > 0))
            return -1;
        c.at += n;
        m_backlog -= n;
        if (c.at < c.end)
            continue;
        const bool file = c.file;
        o.queue.pop_front();
        // Once the last file chunk has been taken and no segment is spilling, the part is emptied
        // to give the disk space back; the next spill takes spillFrom from the reset `written`.
        if (file && --o.fileChunks == 0 && !o.spilled && o.fd >= 0 && ::ftruncate(o.fd, 0) == 0) {
            // The part held only segments too large to hold; it starts over.
            ::lseek(o.fd, 0, SEEK_SET);
            o.written = 0;
        }
    }
    return 1;
}

void StreamAssembler::feed(int track)
{
    if (!m_feed || track >= m_out.size())
        return;
    Out &o = m_out[track];
    if (o.pipe < 0)
        return;
    // The notifier is turned on only when the pipe filled up; the pipe is closed only once Finish
    // has been called and the queue is empty.
    if (m_direct) {
        const int r = feedQueue(o);
        if (r < 0) {
            lose();
            return;
        }
        o.notifier->setEnabled(r == 0);
        if (r == 0 || !m_finishing)
            return;
    } else {
        // Splices only committed bytes, from `fed` on; bytes of a segment still arriving never
        // reach ffmpeg.
        while (o.fed < o.committed) {
            loff_t at = o.fed;
            const ssize_t n = spliceToPipe(o.fd, &at, o.pipe, size_t(qMin(o.committed - o.fed, kFeedChunk)));
            if (n > 0) {
                o.fed += n;
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                o.notifier->setEnabled(true);
                return;
            }
            // The reader is gone or the file cannot be read: the second pass
            // remuxes instead.
            dropFeed();
            return;
        }
        // All committed bytes are in. Before Finish the pipe stays open for later segments.
        o.notifier->setEnabled(false);
        if (!m_finishing)
            return;
    }
    // All of it is in: ffmpeg sees the end of this input.
    dropNotifier(o.notifier);
    ::close(o.pipe);
    o.pipe = -1;
}

// Lets the direct feed take all it has, then end: its file becomes the next
// piece. Waits for ffmpeg, so only Stop and a new run call it.
bool StreamAssembler::sealFeed()
{
    Out &o = m_out[0];
    // With no feed, sealing succeeds only when no units were given to one.
    if (!m_feed)
        return m_feedUnits == 0;
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    // Drains the queue, waiting with poll; kSealMs is the bound for the whole seal, covering both
    // the drain and the wait for ffmpeg.
    while (o.pipe >= 0) {
        const int r = feedQueue(o);
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 1) {
            dropNotifier(o.notifier);
            ::close(o.pipe);
            o.pipe = -1;
            break;
        }
        struct pollfd pfd = {o.pipe, POLLOUT, 0};
        const int left = kSealMs - int(clock.elapsed());
        if (left <= 0 || (::poll(&pfd, 1, left) < 0 && errno != EINTR)) {
            ok = false;
            break;
        }
    }
    // m_feed is cleared and disconnected before the wait, so feedFinished does not also handle
    // this process.
    QProcess *p = m_feed;
    m_feed = nullptr;
    p->disconnect(this);
    closePipes();
    // ffmpeg gets whatever is left of the 30 s, but never less than one second.
    const int left = qMax(1000, kSealMs - int(clock.elapsed()));
    ok = ok && p->waitForFinished(left) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
    if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
    }
    p->deleteLater();
    const QByteArray out = QFile::encodeName(m_tempDir + QStringLiteral("/out.mp4"));
    // The finished output becomes the next numbered piece in the target's folder; when that fails,
    // the output is deleted and the caller loses the feed.
    ok = ok && ::renameat(AT_FDCWD, out.constData(), m_dirFd, pieceName(int(m_pieces.size())).constData()) == 0;
    if (!ok) {
        ::unlink(out.constData());
        return false;
    }
    // A piece records the units and the bytes given to its feed, not the size of the piece file.
    m_pieces.append({m_feedUnits, o.committed});
    m_pieceBytes += o.committed;
    o.committed = 0;
    m_feedUnits = 0;
    return true;
}

// The direct feed is gone with what it took: the part takes no more until
// the owner, told through the event loop, starts over.
void StreamAssembler::lose()
{
    if (m_lost || m_out.isEmpty())
        return;
    closePipes();
    stopProcess(m_feed);
    if (!m_tempDir.isEmpty())
        QFile::remove(m_tempDir + QStringLiteral("/out.mp4"));
    Out &o = m_out[0];
    // Units the lost feed took are taken off `done`, so the map counts only units in sealed
    // pieces.
    o.done -= m_feedUnits;
    o.committed = 0;
    m_feedUnits = 0;
    dropWaiting();
    if (o.fd >= 0 && ::ftruncate(o.fd, 0) == 0)
        ::lseek(o.fd, 0, SEEK_SET);
    o.written = 0;
    // While m_lost is set, Append, StartRun and SegmentDone do nothing; Close clears it.
    m_lost = true;
    // Queued so that the owner is not re-entered from inside Append or SegmentDone; a Close in
    // between clears m_lost and the signal is skipped.
    QMetaObject::invokeMethod(this, [this] {
        if (m_lost)
            emit FeedLost();
    }, Qt::QueuedConnection);
}

// What waits for the direct feed, or is still being received for it.
void StreamAssembler::dropWaiting()
{
    for (Out &o : m_out) {
        o.queue.clear();
        o.fileChunks = 0;
        o.held.clear();
        o.heldBytes = 0;
        o.spilled = false;
    }
    m_backlog = 0;
}

void StreamAssembler::Keep()
{
    // Saves the job for a later resume without closing it.
    if (m_dirFd < 0)
        return;
    // In direct mode, segments still arriving are dropped, the running feed is sealed into a
    // piece, and the part is emptied, since only pieces can be resumed from memory.
    if (m_direct && !m_lost) {
        for (int i = 0; i < m_out.size(); ++i)
            CutSegment(i);
        if (m_feedUnits > 0 && !sealFeed())
            lose();
        // Segments too large to hold that ffmpeg did not take are fetched again.
        Out &o = m_out[0];
        if (o.fd >= 0 && ::ftruncate(o.fd, 0) == 0)
            ::lseek(o.fd, 0, SEEK_SET);
        o.written = 0;
    }
    SaveMap();
}

void StreamAssembler::closePipes()
{
    for (Out &o : m_out) {
        dropNotifier(o.notifier);
        if (o.pipe >= 0)
            ::close(o.pipe);
        o.pipe = -1;
        // Resetting `fed` makes a later feed from the parts start at the beginning of each file.
        o.fed = 0;
    }
}

void StreamAssembler::stopProcess(QProcess *&p)
{
    if (!p)
        return;
    QProcess *q = p;
    // The pointer is cleared and the process disconnected before the kill, so its finished handler
    // does not run for it. This blocks for up to 5 s.
    p = nullptr;
    q->disconnect(this);
    q->kill();
    q->waitForFinished(5000);
    q->deleteLater();
}

void StreamAssembler::dropFeed()
{
    closePipes();
    stopProcess(m_feed);
    // What the dropped feed wrote is removed. When Finish has already run and no remux is running,
    // the second pass starts now.
    m_feedDone = false;
    if (!m_tempDir.isEmpty())
        QFile::remove(m_tempDir + QStringLiteral("/out.mp4"));
    if (m_finishing && !m_remux)
        remuxAfter();
}

void StreamAssembler::feedFinished(int exitCode, bool crashed)
{
    QProcess *p = m_feed;
    m_feed = nullptr;
    if (p) {
        p->disconnect(this);
        p->deleteLater();
    }
    // The output counts only once Finish has run and every input was closed after all its bytes
    // went in: an empty queue in direct mode, fed equal to committed otherwise.
    bool allIn = m_finishing;
    for (const Out &o : std::as_const(m_out))
        allIn = allIn && o.pipe < 0 && (m_direct ? o.queue.empty() : o.fed == o.committed);
    closePipes();
    if (exitCode == 0 && !crashed && allIn) {
        m_feedDone = true;
        outputReady(true);
        return;
    }
    // In direct mode there is no part to remux, so the owner starts over.
    if (m_direct) {
        lose();
        return;
    }
    // Ended early or badly: the download goes on, the second pass remuxes.
    if (!m_tempDir.isEmpty())
        QFile::remove(m_tempDir + QStringLiteral("/out.mp4"));
    if (m_finishing)
        remuxAfter();
}

void StreamAssembler::Finish()
{
    m_finishing = true;
    // No fsync: ffmpeg reads the parts from the page cache, and they go
    // once the final file is in place.
    for (int i = 0; i < m_out.size(); ++i)
        CutSegment(i);
    // A lost feed leaves nothing to publish, so the job waits for the owner.
    if (m_lost)
        return; // the owner starts over
    // Sends the rest and, since m_finishing is set, closes each pipe; feedFinished or dropFeed
    // carries the job on.
    if (m_feed) {
        for (int i = 0; i < m_out.size() && m_feed; ++i)
            feed(i);
        return; // feedFinished or dropFeed goes on
    }
    bool partEmpty = true;
    for (const Out &o : std::as_const(m_out))
        partEmpty = partEmpty && o.committed == 0;
    // In direct mode with no feed running, every finished unit is in a sealed piece.
    if (m_direct || (partEmpty && !m_pieces.isEmpty())) {
        outputReady(false); // the pieces are all there is
        return;
    }
    remuxAfter();
}

// The last of the file is in the temporary folder (`haveOut`) or all of it
// is in the pieces: joined when there is more than one, then published.
void StreamAssembler::outputReady(bool haveOut)
{
    // Pieces go first in their numbered order and the temporary output last, matching the order
    // the units were received.
    const QString folder = QFileInfo(m_fileName).absolutePath();
    QStringList files;
    for (int i = 0; i < m_pieces.size(); ++i)
        files << QDir(folder).filePath(QFile::decodeName(pieceName(i)));
    if (haveOut)
        files << m_tempDir + QStringLiteral("/out.mp4");
    if (files.isEmpty()) {
        endWith(false, QStringLiteral("nothing was recorded"));
        return;
    }
    // A single file is published as it is, with no join.
    if (files.size() == 1) {
        publish(files[0]);
        return;
    }
    QString error;
    if (!makeTempDir(&error)) {
        endWith(false, error);
        return;
    }
    QByteArray list = "ffconcat version 1.0\n";
    for (const QString &f : std::as_const(files))
        list += "file " + concatQuoted(QFileInfo(f).absoluteFilePath()).toUtf8() + '\n';
    const QString listPath = m_tempDir + QStringLiteral("/pieces.ffconcat");
    if (const QString failure = writeWhole(listPath, list); !failure.isEmpty()) {
        endWith(false, failure);
        return;
    }
    // The list holds absolute paths, which the concat demuxer allows only with -safe 0; only the
    // file protocol is allowed for the inputs it names.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                     QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"),
                     QStringLiteral("file:") + listPath, QStringLiteral("-map"), QStringLiteral("0"),
                     QStringLiteral("-c"), QStringLiteral("copy")};
    if (!m_audioLanguage.isEmpty())
        args << QStringLiteral("-metadata:s:a:0") << QStringLiteral("language=") + m_audioLanguage;
    args << QStringLiteral("-f") << QStringLiteral("mp4") << QStringLiteral("file:") + m_tempDir + QStringLiteral("/joined.mp4");
    startRemux(args, &StreamAssembler::joinFinished);
}

void StreamAssembler::startRemux(const QStringList &args, void (StreamAssembler::*done)(int, bool))
{
    // `done` is called with the exit code and whether the process failed to run or crashed; a
    // failed start reports -1 and true.
    m_remux = new QProcess(this);
    m_remux->setStandardOutputFile(QProcess::nullDevice());
    connect(m_remux, &QProcess::finished, this, [this, done](int code, QProcess::ExitStatus st) {
        (this->*done)(code, st != QProcess::NormalExit);
    });
    connect(m_remux, &QProcess::errorOccurred, this, [this, done](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            (this->*done)(-1, true);
    });
    m_remux->start(m_ffmpeg, args);
}

// Lets the ended remux go. False when none was running; `failure` is empty
// when it went well, else what ffmpeg said last.
bool StreamAssembler::endRemux(int exitCode, bool crashed, QString *failure)
{
    // A second report for the same process, such as a start failure and then finished, finds
    // m_remux empty and is ignored.
    QProcess *p = m_remux;
    if (!p)
        return false;
    m_remux = nullptr;
    p->disconnect(this);
    p->deleteLater();
    // deleteLater frees the process only in the event loop, so its stderr can still be read here.
    const QString last = lastLine(p);
    failure->clear();
    if (exitCode != 0 || crashed)
        *failure = QStringLiteral("ffmpeg: ")
                   + (last.isEmpty() ? (crashed ? QStringLiteral("did not run") : QStringLiteral("failed")) : last);
    return true;
}

void StreamAssembler::joinFinished(int exitCode, bool crashed)
{
    QString failure;
    if (!endRemux(exitCode, crashed, &failure))
        return;
    if (!failure.isEmpty()) {
        endWith(false, failure);
        return;
    }
    publish(m_tempDir + QStringLiteral("/joined.mp4"));
}

void StreamAssembler::remuxAfter()
{
    QString error;
    if (!makeTempDir(&error)) {
        endWith(false, error);
        return;
    }
    // The aac_adtstoasc filter is added when the first TS part carries AAC, or when a later track
    // is packed ADTS audio.
    bool aac = false;
    for (int i = 0; i < m_out.size(); ++i)
        aac = aac || tsHasAac(m_out[i].fd) || (i > 0 && isPackedAudio(m_out[i].fd));

    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    for (int i = 0; i < m_out.size(); ++i) {
        const Out &o = m_out[i];
        if (o.runs.isEmpty()) {
            args << QStringLiteral("-i") << QStringLiteral("file:") + partPath(i);
            continue;
        }
        // Each run read on its own, the concat demuxer moving the time
        // stamps of the next run on to where the previous one ended.
        QByteArray list = "ffconcat version 1.0\n";
        // The cut points run from 0 through each run start to `committed`: starts {100, 300} with
        // 500 committed give [0,100), [100,300) and [300,500).
        QList<qint64> cuts = o.runs;
        cuts.prepend(0);
        cuts.append(o.committed);
        for (int k = 0; k + 1 < cuts.size(); ++k)
            list += "file " + concatQuoted(QStringLiteral("subfile,,start,%1,end,%2,,:file:%3")
                                               .arg(cuts[k]).arg(cuts[k + 1]).arg(QFileInfo(partPath(i)).absoluteFilePath()))
                                  .toUtf8()
                    + '\n';
        const QString listPath = m_tempDir + QStringLiteral("/runs%1.ffconcat").arg(i);
        if (const QString failure = writeWhole(listPath, list); !failure.isEmpty()) {
            endWith(false, failure);
            return;
        }
        // The subfile protocol lets each entry read one byte range of the part, so it must be
        // allowed next to file.
        args << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe") << QStringLiteral("0")
             << QStringLiteral("-protocol_whitelist") << QStringLiteral("file,subfile") << QStringLiteral("-i")
             << QStringLiteral("file:") + listPath;
    }
    const QString subs = writeSubtitles();
    // The subtitle input comes after one input per track, so its index is the number of tracks.
    m_subsInRemux = !subs.isEmpty();
    if (m_subsInRemux)
        args << QStringLiteral("-f") << QStringLiteral("webvtt") << QStringLiteral("-i") << QStringLiteral("file:") + subs;
    args << QStringLiteral("-map") << QStringLiteral("0:v?");
    args << QStringLiteral("-map") << (m_out.size() > 1 ? QStringLiteral("1:a") : QStringLiteral("0:a?"));
    if (m_subsInRemux)
        args << QStringLiteral("-map") << QStringLiteral("%1:0").arg(m_out.size());
    args << QStringLiteral("-c") << QStringLiteral("copy");
    if (aac)
        args << QStringLiteral("-bsf:a") << QStringLiteral("aac_adtstoasc");
    if (!m_audioLanguage.isEmpty())
        args << QStringLiteral("-metadata:s:a:0") << QStringLiteral("language=") + m_audioLanguage;
    if (m_subsInRemux) {
        // MP4 takes subtitles as mov_text, so only the subtitle stream is encoded; the rest is
        // copied.
        args << QStringLiteral("-c:s") << QStringLiteral("mov_text");
        if (!m_subsLanguage.isEmpty())
            args << QStringLiteral("-metadata:s:s:0") << QStringLiteral("language=") + m_subsLanguage;
    }
    args << QStringLiteral("-f") << QStringLiteral("mp4") << QStringLiteral("file:") + m_tempDir + QStringLiteral("/out.mp4");

    startRemux(args, &StreamAssembler::remuxFinished);
}

void StreamAssembler::SetSubtitles(const QList<QByteArray> &segments, const QString &mp4Language)
{
    m_subtitles = segments;
    m_subsLanguage = mp4Language;
}

// The joined subtitles in the temporary folder; empty when there are none
// or no cue survived the join.
QString StreamAssembler::writeSubtitles()
{
    if (m_subtitles.isEmpty() || m_out.isEmpty())
        return QString();
    // The cues go onto the time line of the first part, which ffmpeg moves
    // to start at 0; parts other than TS start at 0 already.
    streams::WebVttJoiner join(tsStartPts(m_out[0].fd));
    for (const QByteArray &segment : std::as_const(m_subtitles))
        join.Add(segment); // a segment that is refused is left out, the rest stays
    if (join.CueCount() == 0)
        return QString();
    const QString path = m_tempDir + QStringLiteral("/subtitles.vtt");
    // The result is written only when at least one cue survived; a failed write returns empty, so
    // the remux runs without subtitles.
    const QByteArray text = join.Result();
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return QString();
    return path;
}

void StreamAssembler::remuxFinished(int exitCode, bool crashed)
{
    QString failure;
    if (!endRemux(exitCode, crashed, &failure))
        return;
    if (!failure.isEmpty() && m_subsInRemux) {
        // Subtitles must not cost the video: once more without them.
        m_subtitles.clear();
        remuxAfter();
        return;
    }
    if (!failure.isEmpty()) {
        endWith(false, failure);
        return;
    }
    outputReady(true);
}

// The finished file takes its name; the parts, pieces and the map go.
void StreamAssembler::publish(const QString &path)
{
    const QByteArray out = QFile::encodeName(path);
    // Without m_overwrite the rename fails rather than replace an existing file; errno is saved
    // before anything can change it.
    const int r = m_overwrite ? ::renameat(AT_FDCWD, out.constData(), m_dirFd, m_name.constData())
                              : platform::RenameNoReplaceAt(AT_FDCWD, out.constData(), m_dirFd, m_name.constData());
    const int err = errno;
    if (r != 0) {
        endWith(false, m_fileName + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(err)));
        return;
    }
    // Parts, pieces and the map are removed only after the rename worked; after a failure they
    // stay for another attempt.
    for (const Out &o : std::as_const(m_out))
        ::unlinkat(m_dirFd, o.name.constData(), 0);
    for (int i = 0; i < m_pieces.size(); ++i)
        ::unlinkat(m_dirFd, pieceName(i).constData(), 0);
    m_pieces.clear();
    m_pieceBytes = 0;
    ::unlinkat(m_dirFd, (m_name + ".part.map").constData(), 0);
    endWith(true, QString());
}

void StreamAssembler::endWith(bool ok, const QString &error)
{
    // Closing before the signal means a handler that opens a new job finds this one fully closed.
    Close(false);
    emit Finished(ok, error);
}

void StreamAssembler::Close(bool saveMap)
{
    // Pipes close before the processes are killed; the map is saved only when asked, the temporary
    // folder and all descriptors go, and m_out keeps its counts.
    closePipes();
    stopProcess(m_feed);
    stopProcess(m_remux);
    if (saveMap)
        SaveMap();
    if (!m_tempDir.isEmpty())
        QDir(m_tempDir).removeRecursively();
    m_tempDir.clear();
    for (Out &o : m_out) {
        if (o.fd >= 0)
            ::close(o.fd);
        o.fd = -1;
    }
    if (m_dirFd >= 0)
        ::close(m_dirFd);
    m_dirFd = -1;
    m_finishing = false;
    m_feedDone = false;
    m_subsInRemux = false;
    dropWaiting();
    m_feedUnits = 0;
    m_lost = false;
}
