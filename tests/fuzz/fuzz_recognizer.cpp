// The recognizer's text stage on arbitrary header texts. Size queries the
// texts provoke go through a proxy on a closed loopback port: nothing leaves
// the machine, no name is looked up.
#include "download/CQueueCurrency.h"
#include "detection/MediaRecognizer.h"
#include "download/DownloaderIII.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"
#include "jobs/AppContext.h"

#include <QApplication>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {
AppContext *ctx;
MediaRecognizer *recognizer;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    static int argc = 1;
    static char name[] = "fuzz_recognizer";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
    platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });
    ctx = new AppContext;
    ctx->Options = new frmOptions(home.path());
    ctx->Values = ctx->Options->Values();
    ctx->MonitorFileTypes = frmOptions::DefaultFileTypes();
    ctx->bEnableVideoMonitor = true;
    ctx->qRecentSizes = new CQueueCurrency;
    ctx->qRecentSizes->Create(2);
    recognizer = new MediaRecognizer(*ctx);
    recognizer->SetSites();
    recognizer->SetFileTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the bytes become text: the hook hands over
    // both Latin-1 and UTF-8 decoded captures.
    const char *text = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);
    const QString packet = (data[0] & 1) ? QString::fromUtf8(text, n) : QString::fromLatin1(text, n);
    recognizer->OnHookPacket(packet);
    if (recognizer->nSizeQuery < 0 || recognizer->nSizeQuery >= MediaRecognizer::kQueryCount)
        std::abort();
    return 0;
}
