/*
 * Checks language tags and turns them into three-letter codes for MP4 language fields through
 * QLocale's tables. IsLanguageTag gates both other functions, Mp4Language maps a tag by its
 * primary subtag, and SameLanguage compares two tags by their mapped primary subtags.
 */
#include "streams/MediaLanguage.h"

#include <QLocale>

namespace streams {

bool IsLanguageTag(const QString &tag)
{
    // The first character must be an ASCII letter, and the tag at most 35 characters.
    if (tag.isEmpty() || tag.size() > 35 || !(tag[0].isLetter() && tag[0].unicode() < 128))
        return false;
    for (const QChar c : tag) {
        const ushort u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'))
            return false;
    }
    return !tag.endsWith(QLatin1Char('-')) && !tag.contains(QLatin1String("--"));
}

static QString primary(const QString &tag)
{
    return tag.section(QLatin1Char('-'), 0, 0).toLower();
}

QString Mp4Language(const QString &tag)
{
    if (!IsLanguageTag(tag))
        return QString();
    const QString p = primary(tag);
    // "und" and "zxx" give no code at all.
    if (p == QLatin1String("und") || p == QLatin1String("zxx"))
        return QString();
    // "en-US" gives "eng". An unknown three-letter code is kept as written, and any other tag is
    // returned whole, in lower case.
    if (p.size() == 2 || p.size() == 3) {
        const QLocale::Language l = QLocale::codeToLanguage(p);
        if (l != QLocale::AnyLanguage && l != QLocale::C) {
            const QString t = QLocale::languageToCode(l, QLocale::ISO639Part2T);
            if (t.size() == 3)
                return t;
            const QString three = QLocale::languageToCode(l, QLocale::ISO639Part3);
            if (three.size() == 3)
                return three;
        }
        if (p.size() == 3)
            return p;
    }
    return tag.toLower();
}

bool SameLanguage(const QString &a, const QString &b)
{
    if (!IsLanguageTag(a) || !IsLanguageTag(b))
        return false;
    const QString ma = Mp4Language(a), mb = Mp4Language(b);
    // Two tags that both map to nothing, such as "und" and "und", never count as the same.
    return !ma.isEmpty() && primary(ma) == primary(mb);
}

} // namespace streams
