/*
 * Scans one folder for ".part" files and describes each one that can be resumed: a part map gives
 * the address, bytes done and total; otherwise the stream assembler's record gives the address and
 * kept bytes. Parts with no address are skipped.
 */
#include "shell/UnfinishedParts.h"

#include "download/PartFile.h"
#include "streams/StreamAssembler.h"

#include <QDir>
#include <QFileInfo>

QList<UnfinishedPart> FindUnfinishedParts(const QString &folder)
{
    QList<UnfinishedPart> found;
    const QFileInfoList parts = QDir(folder).entryInfoList({QStringLiteral("*.part")},
                                                           QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo &part : parts) {
        // chopped(5) drops ".part": "/d/a.mp4.part" gives "/d/a.mp4".
        const QString final = part.absoluteFilePath().chopped(5);
        UnfinishedPart u;
        u.name = QFileInfo(final).fileName();
        download::PartFile file;
        download::PartMap map;
        if (file.OpenFolder(final) && file.OpenExisting(&map)) {
            // A map of the version before names no address: nothing to go on from.
            if (map.url.isEmpty())
                continue;
            u.url = QString::fromUtf8(map.url);
            u.done = map.doneBytes();
            u.total = map.total;
        } else {
            u.url = StreamAssembler::SourceUrlOf(final);
            if (u.url.isEmpty())
                continue;
            u.stream = true;
            // A negative count becomes 0; total stays -1 for streams.
            u.done = qMax<qint64>(0, StreamAssembler::KeptBytes(final));
        }
        found << u;
    }
    return found;
}
