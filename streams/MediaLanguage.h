#pragma once
// Language tags from playlists and manifests on their way into ffmpeg
// arguments. They come from the network, so only a plain BCP 47 shape is
// let through.
#include <QString>

namespace streams {

// Letters, digits and '-', starting with a letter, at most 35 characters.
bool IsLanguageTag(const QString &tag);
// The tag as an mp4 track wants it: ISO 639-2/T ("en-US" -> "eng",
// "ger" -> "deu"); a valid tag that cannot be mapped as given, lower-case;
// empty for an invalid or undetermined tag.
QString Mp4Language(const QString &tag);
// Whether two tags name the same language, regions aside.
bool SameLanguage(const QString &a, const QString &b);

} // namespace streams
