#pragma once
// What the recognizer's tests look at: the URLs whose size was asked for.
#include "download/CQueueCurrency.h"
#include "detection/MediaRecognizer.h"
#include "download/DownloaderIII.h"
#include "settings/frmOptions.h"
#include "jobs/AppContext.h"

#include <QStringList>

#include <memory>

namespace testing {

// The size queries started so far, in order (up to one round of the five).
inline QStringList SizeQueries(const MediaRecognizer &r)
{
    QStringList q;
    for (int i = 0; i < r.nSizeQuery; ++i)
        q << r.DownloaderIII1[i]->URL();
    return q;
}

// A recognizer on its own: a context with a live options dialog, recognition
// on, the monitored types given, and the two-slot size queue.
struct RecognizerRig
{
    explicit RecognizerRig(const QString &home, const QString &types = frmOptions::DefaultFileTypes(),
                           CQueueCurrency::TickSource ticks = CQueueCurrency::TickSource())
        : options(home)
    {
        ctx.Options = &options;
        ctx.Values = options.Values();
        ctx.MonitorFileTypes = types;
        ctx.bEnableVideoMonitor = true;
        ctx.qRecentSizes = &recentSizes;
        if (ticks)
            recentSizes.SetTickSource(std::move(ticks));
        recentSizes.Create(2);
        r = std::make_unique<MediaRecognizer>(ctx);
        r->SetSites();
        r->SetFileTypes();
    }

    CQueueCurrency recentSizes;
    AppContext ctx;
    frmOptions options;
    std::unique_ptr<MediaRecognizer> r;
};

} // namespace testing
