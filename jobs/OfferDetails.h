#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What the recognizer learnt about an offered URL beyond its size: the
// browser's own request headers (kept in memory only, never written), and
// for a stream its qualities and length.
struct OfferDetails
{
    using Header = QPair<QByteArray, QByteArray>;
    QList<Header> headers; // Referer, Cookie, User-Agent, Origin as the browser sent them
    QString dispositionName; // file name from Content-Disposition, if any
    QString titleName; // a stream's name from its page's title, cleaned; "" if none
    // Given by the user, not seen in the browser: its requests carry only the
    // Cookie the browser itself sent to each origin.
    bool givenByHand = false;

    bool isStream = false;
    QStringList variantLabels; // "1280x720 · 2.5 Mbit/s"
    QStringList variantUrls;   // the same order; empty for DASH (chosen by index)
    QList<qint64> variantBytes; // estimated size per variant
    // What each variant is, to find it again where URLs are signed anew on
    // every fetch of the master.
    struct VariantTraits
    {
        int width = 0;
        int height = 0;
        qint64 bandwidth = 0;
        QString codecs;
        QString audioGroup;
    };
    QList<VariantTraits> variantTraits; // the same order
    int defaultVariant = 0;
    double seconds = 0; // 0 when unknown (live)
    bool live = false;
};
