/*
 * Reads and writes one INI value, chosen by Path, Section and Key, through the platform
 * profile-file calls.
 */
#include "settings/cInifile.h"
#include "platform/ProfileFile.h"

QString cInifile::Value() const
{
    return platform::ProfileFile::Read(Path, Section, Key, Default).left(254);
}

bool cInifile::SetValue(QString &text)
{
    text.remove(QChar(0));
    return platform::ProfileFile::Write(Path, Section, Key, text);
}
