#pragma once
#include <QList>
#include <QString>

// A download the program left unfinished in a folder: a "<name>.part" whose
// map names the address it came from.
struct UnfinishedPart
{
    QString name; // the final name, without ".part"
    QString url;
    qint64 done = 0;   // bytes in the part so far
    qint64 total = -1; // the entity's length, -1 when unknown
    bool stream = false;
};

// Files of the folder itself only; nothing is followed through a symlink.
QList<UnfinishedPart> FindUnfinishedParts(const QString &folder);
