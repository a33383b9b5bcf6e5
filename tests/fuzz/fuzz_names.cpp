// Every source of a file name on arbitrary text: the cleaning itself, a
// server's Content-Disposition in both forms, a URL's last segment and a
// page's title. No
// crash, and nothing that comes out holds a control or bidi character or a
// character a file name cannot hold; cleaning a clean name changes nothing.
#include "detection/MediaRecognizer.h"
#include "jobs/StringOperation.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool Forbidden(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F
           || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFF1A
           || QStringView(u":/*?<>|").contains(QChar(c));
}

void CheckClean(const QString &name)
{
    for (const QChar c : name)
        if (Forbidden(c.unicode()))
            std::abort();
    if (CleanFileName(name) != name)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the bytes become text: captures arrive both
    // as Latin-1 and as UTF-8, typed names as whatever the user enters.
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);
    QString text;
    switch (data[0] % 3) {
    case 0: text = QString::fromUtf8(bytes, n); break;
    case 1: text = QString::fromLatin1(bytes, n); break;
    default:
        text.resize(n / 2);
        std::memcpy(text.data(), bytes, size_t(n / 2) * 2);
        break;
    }

    const QString cleaned = CleanFileName(text);
    CheckClean(cleaned);
    if (cleaned.size() > text.size())
        std::abort();

    for (const QString &value : {text, QStringLiteral("attachment; filename*=UTF-8''") + text,
                                 QStringLiteral("attachment; filename=\"") + text + QLatin1Char('"')}) {
        const QString name = MediaRecognizer::DispositionName(value);
        CheckClean(name);
        if (name.contains(QLatin1Char('\\')) || name == QLatin1String(".") || name == QLatin1String("..")
            || name != name.trimmed())
            std::abort();
    }

    CheckClean(FileNameFromUrl(QStringLiteral("http://h/") + text));
    CheckClean(FileNameFromUrl(QStringLiteral("http://h/") + text + QStringLiteral(".mp4")));

    // A title name is short, never hidden, and not cut inside a surrogate pair.
    const QString title = MediaRecognizer::TitleName(text);
    CheckClean(title);
    if (title.size() > 120 || title.toUtf8().size() > 200 || title.startsWith(QLatin1Char('.'))
        || title != title.trimmed() || (!title.isEmpty() && title.back().isHighSurrogate())
        || MediaRecognizer::TitleName(title) != title)
        std::abort();
    return 0;
}
