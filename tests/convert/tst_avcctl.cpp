/*
 * Tests the AVCCTL control: its preset list, how it names the target file, how it refuses names
 * that are not presets, and the panel values it reads from and writes to the per-user store. The
 * program folder given to each control holds no converter, so a conversion stops at the job's
 * check. Message boxes go through platform::SetMessageHandler into mBoxes and are answered Ok.
 * init points XDG_CONFIG_HOME at a new temporary folder for every case, so store values never pass
 * from one case to the next; the store file is expected there as RevevadOV/RevevadOV.conf.
 */
#include "convert/AVC.h"
#include "convert/AVCCTL.h"
#include "platform/MessageBox.h"
#include "platform/UserStore.h"

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using StoreValues = QMap<QString, QString>;
// Registered so a QTest column can hold a map of store keys to texts.
Q_DECLARE_METATYPE(StoreValues)

// The control without conversions: the program folder given to it has no
// converter, so every ConvertFLV ends in the job's "Unable to locate" check.
class TstAvcctl : public QObject
{
    Q_OBJECT

    QTemporaryDir mAppDir; // empty program folder
    std::unique_ptr<QTemporaryDir> mHome; // the per-user store of the current case
    // Each message box raised, as icon|caption|text; cleared in init.
    QStringList mBoxes;

    // Progress and Status signals in the order they came, and the target file at the first
    // Progress; the text unset tells a Progress that never came apart from an empty target.
    struct Events
    {
        QStringList list;
        QString targetAtFirstProgress = QStringLiteral("unset");
    };

    // The connections use ctl as context, so they end when ctl is destroyed; ctl and events must
    // stay alive while they run.
    void record(AVCCTL &ctl, Events &events)
    {
        connect(&ctl, &AVCCTL::Progress, &ctl, [&ctl, &events](qint32 g, qint32 c) {
            if (events.list.isEmpty())
                events.targetAtFirstProgress = ctl.TargetFile;
            events.list << QStringLiteral("Progress %1 %2").arg(g).arg(c);
        });
        connect(&ctl, &AVCCTL::Status, &ctl,
                [&events](const QString &s) { events.list << QStringLiteral("Status ") + s; });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(mAppDir.isValid());
        // Only Warning is told apart from the other icons, and every box is answered Ok, so no
        // case ever waits on a dialog.
        platform::SetMessageHandler([this](platform::MsgIcon icon, const QString &caption,
                                           const QString &text, platform::MsgButtons) {
            mBoxes << QStringLiteral("%1|%2|%3")
                          .arg(icon == platform::MsgIcon::Warning ? "warning" : "other",
                               caption, text);
            return platform::MsgResult::Ok;
        });
    }
    void init()
    {
        mBoxes.clear();
        // A fresh per-user store for every case; the last one goes with it.
        mHome = std::make_unique<QTemporaryDir>();
        QVERIFY(mHome->isValid());
        // Set before any control of the case is built, since the store file is looked for under
        // this folder.
        qputenv("XDG_CONFIG_HOME", mHome->path().toUtf8());
    }
    void cleanupTestCase()
    {
        // Unset before the folder is removed, so nothing after the last case is pointed at a
        // deleted folder.
        qunsetenv("XDG_CONFIG_HOME");
        mHome.reset();
    }

    // Twenty-five rows: eight video formats, a separator at index 8, eleven device presets, a
    // second separator at index 20 and four audio formats from index 21. With the audio flag
    // InitialParam fills only those four, and in both calls the left-over item is cleared first.
    void initialParamFillsThePresetList()
    {
        const QString sep(46, QLatin1Char('-'));
        const QStringList all = {
            "AVI - DivX Video (*.avi)",           "AVI - XviD Video (*.avi)",
            "MPEG - MPEG-1 Video (*.mpg)",        "MPEG - MPEG-2 Video (*.mpg)",
            "WMV - Windows Media Video (*.wmv)",  "MOV - QuickTime (*.mov)",
            "FLV - Flash Video (*.flv)",          "SWF - Shockwave Flash (*.swf)",
            sep,
            "Mobile Phone 3GP Video (*.3gp)",     "Mobile Phone 3G2 Video (*.3g2)",
            "iPhone MPEG-4 video (*.mp4)",        "iPod MPEG-4 Video (*.mp4)",
            "iPod MPEG-4 AVC Video (*.mp4)",      "iPod 5.5G MPEG-4 AVC Video (*.mp4)",
            "PSP MPEG-4 Video (*.mp4)",           "PSP MPEG-4 AVC Video (*.mp4)",
            "Zune MPEG-4 Video (*.mp4)",          "Zune MPEG-4 AVC Video(*.mp4)",
            "Zune WMV Windows Media Video (*.wmv)",
            sep,
            "MP3 - MPEG Layer-3 Audio (*.mp3)",   "WAV - Waveform Audio (*.wav)",
            "AAC - Advanced Audio Coding (*.aac)", "AC3 - Dolby Digital AC-3 (*.ac3)",
        };
        AVCCTL ctl(nullptr, mAppDir.path());
        QComboBox box;
        box.addItem("left over");
        auto items = [&box] {
            QStringList l;
            for (int i = 0; i < box.count(); ++i)
                l << box.itemText(i);
            return l;
        };
        ctl.InitialParam(&box, false);
        QCOMPARE(items(), all);
        ctl.InitialParam(&box, true);
        QCOMPARE(items(), all.mid(21));
        // The static lists match the box. The extension comes only from an exact preset name: the
        // Zune row without a space before the bracket gives .mp4, with one it is unknown and gives
        // an empty text.
        QCOMPARE(AVCCTL::PresetNames(), all);
        QCOMPARE(AVCCTL::AudioPresetNames(), all.mid(21));
        QVERIFY(!AVCCTL::IsPreset(sep));
        QCOMPARE(AVCCTL::PresetExtension("Zune MPEG-4 AVC Video(*.mp4)"), QStringLiteral(".mp4"));
        QCOMPARE(AVCCTL::PresetExtension("Zune MPEG-4 AVC Video (*.mp4)"), QString());
    }

    // Expected name: the source's file name up to its first dot, then C, then the preset's
    // extension; the folder is prefixed as given, with no slash added, so out and clipC.avi make
    // outclipC.avi. A backslash stays part of the file name.
    void targetNaming_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("folder"); // relative to the temporary folder
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QString>("target");

        QTest::newRow("plain") << "AVI - DivX Video (*.avi)" << "/in/clip.flv" << "out/"
                               << "clipC.avi" << "out/clipC.avi";
        QTest::newRow("base ends at the first dot")
            << "AVI - DivX Video (*.avi)" << "/in/my.video.flv" << "out/" << "myC.avi"
            << "out/myC.avi";
        QTest::newRow("no dot, no base") << "MP3 - MPEG Layer-3 Audio (*.mp3)" << "/in/clip"
                                         << "out/" << "C.mp3" << "out/C.mp3";
        QTest::newRow("folder joined as it is")
            << "AVI - DivX Video (*.avi)" << "/in/clip.flv" << "out" << "clipC.avi"
            << "outclipC.avi";
        QTest::newRow("backslash belongs to the name")
            << "Zune MPEG-4 AVC Video(*.mp4)" << "/in/a\\b.c.flv" << "out/" << "a\\bC.mp4"
            << "out/a\\bC.mp4";
    }
    void targetNaming()
    {
        QFETCH(QString, preset);
        QFETCH(QString, source);
        QFETCH(QString, folder);
        QFETCH(QString, targetName);
        QFETCH(QString, target);

        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkpath("out"));
        const QString base = work.path() + QLatin1Char('/');
        AVCCTL ctl(nullptr, mAppDir.path());
        Events events;
        record(ctl, events);
        // The program folder has no converter, so this run ends at the job's check after the
        // target has been named.
        ctl.ConvertFLV(preset, source, base + folder);

        QCOMPARE(ctl.TargetFileName, targetName);
        QCOMPARE(ctl.TargetFile, base + target);
        // The first Progress comes before TargetFile is set, so it is still empty at that point.
        QCOMPARE(events.targetAtFirstProgress, QString());
        // Progress 0 1 opens the run, then the job's error arrives as a Status, not as a message
        // box.
        QCOMPARE(events.list, (QStringList{"Progress 0 1", "Status Unable to locate avformat.dll"}));
        // The failed start leaves no file, under either name.
        QVERIFY(!QFile::exists(base + target));
        QVERIFY(ctl.WorkFile.isEmpty());
        QVERIFY(QDir(work.path()).entryList(QDir::Files).isEmpty());
        QVERIFY(QDir(work.filePath("out")).entryList(QDir::Files).isEmpty());
        QVERIFY(mBoxes.isEmpty());
        // After the failed start the control stays busy and not succeeded.
        QVERIFY(ctl.IsBusy());
        QVERIFY(!ctl.LastSucceeded());

        // A control whose job failed to start takes no further conversion.
        events.list.clear();
        ctl.ConvertFLV(preset, source, base + folder);
        QVERIFY(events.list.isEmpty());
    }

    // Names that are not exact presets: the separator, the empty text, another name, and a preset
    // name with one extra space.
    void notAPresetIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("separator") << QString(46, QLatin1Char('-'));
        QTest::newRow("empty") << QString();
        QTest::newRow("panel's own name") << "Custom Format";
        QTest::newRow("near miss") << "Zune MPEG-4 AVC Video (*.mp4)";
    }
    void notAPresetIsRefused()
    {
        QFETCH(QString, name);
        QTemporaryDir work;
        AVCCTL ctl(nullptr, mAppDir.path());
        Events events;
        record(ctl, events);
        ctl.ConvertFLV(name, work.filePath("clip.flv"), work.path() + "/");
        // Only the opening Progress comes; the refusal shows as a warning box, and no target is
        // set.
        QCOMPARE(events.list, QStringList{"Progress 0 1"});
        QCOMPARE(mBoxes, QStringList{"warning|Not Supported|Error: " + name + " is not defined."});
        QVERIFY(ctl.TargetFile.isEmpty());

        // After a refusal even a valid preset raises nothing and leaves the folder empty.
        ctl.ConvertFLV("AVI - DivX Video (*.avi)", work.filePath("clip.flv"), work.path() + "/");
        QCOMPARE(events.list, QStringList{"Progress 0 1"});
        QVERIFY(QDir(work.path()).isEmpty());
    }

    // Each row gives what is in the store before a control is built and what must be there after
    // it is destroyed. The control reads all thirteen keys when built and writes them all back at
    // the end, so absent keys come back holding their defaults.
    void storedPanelValues_data()
    {
        QTest::addColumn<StoreValues>("stored");
        QTest::addColumn<StoreValues>("written");

        const StoreValues defaults = {
            {"Op1", "AVI - DivX Video (*.avi)"}, {"Op2", "mpeg4"}, {"Op3", "360"},
            {"Op4", "mp3"}, {"Op5", "128"}, {"Op6", "44100"}, {"Op7", "29.97"},
            {"Op8", "320x240"}, {"Op9", "0"}, {"Op10", "0"}, {"Op11", "False"},
            {"Op12", "True"}, {"Op13", ".avi"}};
        const StoreValues custom = {
            {"Op1", "WAV - Waveform Audio (*.wav)"}, {"Op2", "wmv2"}, {"Op3", "512"},
            {"Op4", "ac3"}, {"Op5", "192"}, {"Op6", "48000"}, {"Op7", "25"},
            {"Op8", "640x480"}, {"Op9", "1"}, {"Op10", "1"}, {"Op11", "True"},
            {"Op12", "False"}, {"Op13", ".wav"}};
        auto with = [](StoreValues v, const StoreValues &changes) {
            for (auto it = changes.begin(); it != changes.end(); ++it)
                v[it.key()] = it.value();
            return v;
        };

        QTest::newRow("empty store gives the defaults") << StoreValues{} << defaults;
        QTest::newRow("stored values come back") << custom << custom;
        // A preset name not in the list selects no row, and that empty selection is what gets
        // written back for Op1.
        QTest::newRow("a name not in the list selects nothing")
            << StoreValues{{"Op1", "Nothing (*.xyz)"}} << with(defaults, {{"Op1", ""}});
        QTest::newRow("a separator row can be selected")
            << StoreValues{{"Op1", QString(46, QLatin1Char('-'))}}
            << with(defaults, {{"Op1", QString(46, QLatin1Char('-'))}});
        QTest::newRow("empty extension gives .avi") << StoreValues{{"Op13", ""}} << defaults;
        QTest::newRow("free texts are kept whatever they are")
            << StoreValues{{"Op2", ""}, {"Op8", "huge"}}
            << with(defaults, {{"Op2", ""}, {"Op8", "huge"}});
        // Op9 to Op12 keep their defaults unless the stored text is readable in its own form:
        // ticked, 7, perhaps and no are all refused.
        QTest::newRow("unreadable values keep their defaults")
            << StoreValues{{"Op9", "ticked"}, {"Op10", "7"}, {"Op11", "perhaps"},
                           {"Op12", "no"}}
            << defaults;
    }
    void storedPanelValues()
    {
        QFETCH(StoreValues, stored);
        QFETCH(StoreValues, written);
        for (auto it = stored.begin(); it != stored.end(); ++it)
            QVERIFY(platform::UserStore::Write("RevevadOV", "Options", it.key(), it.value()));

        // Building and destroying a control is enough: it reads the store when built and writes
        // the panel back when destroyed.
        delete new AVCCTL(nullptr, mAppDir.path());

        for (auto it = written.begin(); it != written.end(); ++it)
            QCOMPARE(platform::UserStore::Read("RevevadOV", "Options", it.key(), "<missing>"),
                     it.value());
    }

    // Texts with commas must stay whole, whether the program stored them or a hand-written file
    // holds them. A file line is read with its quotes joined, inner spaces kept, a ; comment
    // dropped and backslash escapes decoded, so \x41 and \101 both read as A and a doubled
    // backslash as one.
    void panelTextsWithCommasStayWhole_data()
    {
        QTest::addColumn<QString>("line"); // as it stands in the store file; "" to store it
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");

        QTest::newRow("stored by the program") << "" << "Op2" << "mpeg4, libx264";
        QTest::newRow("stored with quotes and spaces") << "" << "Op8" << " \"a\" , b ";
        QTest::newRow("unquoted in the file") << "Op2=mpeg4,libx264" << "Op2" << "mpeg4,libx264";
        QTest::newRow("spaces around the comma") << "Op8=320 , 240" << "Op8" << "320 , 240";
        QTest::newRow("partly quoted") << "Op3=a,\"b, c\"" << "Op3" << "a,b, c";
        QTest::newRow("comment after the value") << "Op4=mp3,aac ; old" << "Op4" << "mp3,aac";
        QTest::newRow("escapes") << "Op7=\\x41,\\101\\\\" << "Op7" << "A,A\\";
    }
    void panelTextsWithCommasStayWhole()
    {
        QFETCH(QString, line);
        QFETCH(QString, key);
        QFETCH(QString, text);

        if (line.isEmpty()) {
            QVERIFY(platform::UserStore::Write("RevevadOV", "Options", key, text));
        } else {
            const QString folder = mHome->filePath("RevevadOV");
            QVERIFY(QDir().mkpath(folder));
            // Written by hand, not through UserStore, with other keys before and after the line
            // under test, so a misread line would also show on Op13.
            QFile file(folder + "/RevevadOV.conf");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Options]\nOp6=22050\n" + line.toUtf8() + "\nOp13=.wav\n");
        }
        // Pointers to members let one case check whichever field the key names; each of these keys
        // is read into the field with the same number.
        const QMap<QString, QString AVCCTL::PanelValues::*> fields = {
            {"Op2", &AVCCTL::PanelValues::Combo2}, {"Op3", &AVCCTL::PanelValues::Combo3},
            {"Op4", &AVCCTL::PanelValues::Combo4}, {"Op7", &AVCCTL::PanelValues::Combo7},
            {"Op8", &AVCCTL::PanelValues::Combo8}};
        QVERIFY(fields.contains(key));
        {
            // The inner scope destroys this control before the store is read below, so the value
            // it wrote back is the one checked.
            AVCCTL ctl(nullptr, mAppDir.path());
            QCOMPARE(ctl.Panel().*fields[key], text);
            // Op13 of the file is read into Combo9.
            if (!line.isEmpty()) // the file's other values are read as before
                QCOMPARE(ctl.Panel().Combo9, QStringLiteral(".wav"));
        }
        // Written back at the end and read again, still the same text.
        QCOMPARE(platform::UserStore::Read("RevevadOV", "Options", key, "<missing>"), text);
        // A second control reads the text again from what the first one wrote.
        AVCCTL again(nullptr, mAppDir.path());
        QCOMPARE(again.Panel().*fields[key], text);
    }

    // A store write made while a control lives is lost: the control keeps the values it read when
    // built and writes them over the store when destroyed, so 8000 becomes 22050 again.
    void panelValuesAreReadAtCreationAndWrittenAtTheEnd()
    {
        platform::UserStore::Write("RevevadOV", "Options", "Op6", "22050");
        platform::UserStore::Write("RevevadOV", "Options", "Op12", "False");
        {
            AVCCTL ctl(nullptr, mAppDir.path());
            platform::UserStore::Write("RevevadOV", "Options", "Op6", "8000");
            QCOMPARE(ctl.Panel().Combo6, QStringLiteral("22050"));
            // Op12 stored as False is read into Option2 as false.
            QCOMPARE(ctl.Panel().Option2, false);
        }
        QCOMPARE(platform::UserStore::Read("RevevadOV", "Options", "Op6", QString()),
                 QStringLiteral("22050"));
    }
};

QTEST_MAIN(TstAvcctl)
#include "tst_avcctl.moc"
