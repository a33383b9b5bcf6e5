// Header texts per second through the recognizer's text stage, for a mix
// like a browsing session: most texts name no watched site, some request
// media from one, some redirect to media. Size queries go to a closed port
// on 127.0.0.1 and fail at once.
#include "common/RecognizerHarness.h"
#include "detection/MediaRecognizer.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"
#include "jobs/AppContext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });

    testing::RecognizerRig rig(home.path());
    MediaRecognizer &r = *rig.r;

    const QString ua = QStringLiteral("User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
                                      "Accept: */*\r\nAccept-Language: en-US,en;q=0.5\r\nConnection: keep-alive\r\n"
                                      "Cookie: session=0123456789abcdef0123456789abcdef; prefs=a%3D1%26b%3D2\r\n\r\n");
    // 1000 texts: 900 without a site word, 70 media requests, 30 redirects.
    QStringList mix;
    for (int i = 0; i < 1000; ++i) {
        const int k = i % 100;
        if (k < 90)
            mix << QStringLiteral("GET /assets/%1/page%2.js HTTP/1.1\r\nHost: www.news%3.example\r\nReferer: https://www.news.example/\r\n")
                       .arg(i).arg(k).arg(i % 7) + ua;
        else if (k < 97)
            mix << QStringLiteral("GET /video/x%1/clip%1.flv HTTP/1.1\r\nHost: 127.0.0.1:9\r\nReferer: http://www.dailymotion.com/video/x%1\r\n")
                       .arg(i) + ua;
        else
            mix << QStringLiteral("HTTP/1.1 302 Found\r\nServer: dailymotion\r\nLocation: http://127.0.0.1:9/cdn/%1/videoplayback?id=%1\r\n"
                                  "Content-Length: 0\r\n\r\n").arg(i);
    }
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < rounds; ++round)
        for (const QString &text : std::as_const(mix))
            r.OnHookPacket(text);
    const double s = clock.nsecsElapsed() / 1e9;
    const double texts = double(rounds) * mix.size();
    std::printf("recognizer text stage: %.0f texts/s (%.0f texts in %.2f s, 90%% no site word, 7%% media requests, 3%% redirects)\n",
                texts / s, texts, s);
    return 0;
}
