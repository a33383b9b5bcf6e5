// Every caption of the options dialog shows whole: no text is wider or
// taller than the room its control gets, and no control sticks out of the
// dialog. Run by CTest at 96 and 120 dpi and at scale factor 2; each run
// also tries larger fonts.
#include "settings/frmOptions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

// Shows the dialog at three font sizes on each of its three tabs, and checks the visible buttons,
// labels, group boxes and combos of that tab plus OK, Cancel and Apply.
class TestOptionsLayout : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // The application font at start; cleanup restores it after each row so the scales do not
    // compound.
    QFont m_font;

    // Class name and visible text, used in failure messages.
    static QString describe(const QWidget *w)
    {
        QString text;
        if (auto *b = qobject_cast<const QAbstractButton *>(w))
            text = b->text();
        else if (auto *l = qobject_cast<const QLabel *>(w))
            text = l->text();
        else if (auto *g = qobject_cast<const QGroupBox *>(w))
            text = g->title();
        return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), text);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        m_font = QApplication::font();
    }
    void cleanup() { QApplication::setFont(m_font); }

    void captionsShowWhole_data()
    {
        QTest::addColumn<double>("fontScale");
        QTest::addColumn<int>("tab");
        for (double scale : {1.0, 1.25, 1.5})
            for (int tab = 0; tab < 3; ++tab)
                QTest::addRow("font x%.2f, tab %d", scale, tab) << scale << tab;
    }
    void captionsShowWhole()
    {
        QFETCH(double, fontScale);
        QFETCH(int, tab);
        QFont font = m_font;
        // A 9 point font at scale 1.5 becomes 13.5 points.
        font.setPointSizeF(m_font.pointSizeF() * fontScale);
        QApplication::setFont(font);

        frmOptions o(m_home.path());
        o.show();
        QVERIFY(QTest::qWaitForWindowExposed(&o));
        o.tbsOptions->setCurrentIndex(tab);
        // Lets the layout settle after the tab switch before any size is read.
        QApplication::processEvents();

        // A tab bar narrower than its hint would cut or scroll the tab titles.
        QVERIFY(o.tbsOptions->width() >= o.tbsOptions->sizeHint().width());
        const QRect dialog = o.rect();
        QList<QWidget *> shown = o.picOptions[tab]->findChildren<QWidget *>();
        for (QPushButton *b : {o.cmdOK, o.cmdCancel, o.cmdApply})
            shown << b;
        int checked = 0;
        for (QWidget *w : std::as_const(shown)) {
            if (!w->isVisibleTo(&o))
                continue;
            const bool caption = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w);
            const bool frame = qobject_cast<QGroupBox *>(w);
            if (!caption && !frame && !qobject_cast<QComboBox *>(w))
                continue;
            // Group boxes only need their minimum size hint; buttons, labels and combos need their
            // full size hint.
            const QSize need = frame ? w->minimumSizeHint() : w->sizeHint();
            QVERIFY2(w->width() >= need.width() && w->height() >= need.height(),
                     qPrintable(QStringLiteral("%1: %2x%3 for %4x%5").arg(describe(w)).arg(w->width()).arg(w->height())
                                    .arg(need.width()).arg(need.height())));
            // Mapped into dialog coordinates so that nested controls compare against the dialog's
            // own rect.
            const QRect inDialog(w->mapTo(&o, QPoint(0, 0)), w->size());
            QVERIFY2(dialog.contains(inDialog), qPrintable(describe(w) + QStringLiteral(" sticks out")));
            ++checked;
        }
        // The three bottom buttons always count, so at least two controls of the tab must have
        // been checked.
        QVERIFY(checked >= 5);
    }
};

QTEST_MAIN(TestOptionsLayout)
#include "tst_options_layout.moc"
