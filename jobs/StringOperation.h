#pragma once
#include <QString>

class QWidget;

// Path and file-name helpers shared by the whole program. None of them throws;
// a failure gives empty text, 0 or no action. The "BackSlash" names are kept
// although the separator here is "/".

QString AddBackSlash(const QString &text);
// Shows an error message for empty text and returns empty text.
QString ExcludeBackSlash(const QString &text);
QString CleanFolderPath(const QString &text);
void CenterForm(QWidget *form);

// A name as the program saves it, whatever its source (URL, server,
// stream, typed): control characters (C0, DEL, C1) and the bidi controls
// go, and the characters a file name cannot hold (":", "/", "*", "?", "<",
// ">", "|" and the full-width colon) become "_".
QString CleanFileName(const QString &text);
// text without control characters and bidi controls.
QString WithoutControls(const QString &text);
QString FileNameFromUrl(const QString &url);
QString GetExtension(const QString &text);
QString GetBaseName(const QString &text);
QString FileNameFromPath(const QString &path);
QString SiteNameFromUrl(const QString &url);
// name followed by the first "(n)" for which folder/name(n).ext is not an
// ordinary visible file.
QString MakeUniqueName(const QString &folder, const QString &name, const QString &ext);
void ShellOpenFile(const QString &path);
double GetFreeDiskSpaceGB(const QString &path);

// A byte count as the job list shows it: megabytes with two decimals and
// "MB" right after, such as 12.50MB.
QString MegabytesText(qint64 bytes);
