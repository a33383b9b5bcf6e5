#pragma once
#include "jobs/JobWindow.h"
#include <QString>

class AVCCTL;
class MainWindowInterface;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
struct AppContext;

// One conversion of a file on the disk: the small dialog in which the user
// picks input, format and folder, then the hidden worker that converts and
// keeps the job's row up to date.
class frmConvertnew : public JobWindow
{
    Q_OBJECT
public:
    frmConvertnew(AppContext &ctx, MainWindowInterface *main, QWidget *parent = nullptr);

    // The picker's filter, in the file dialog's own notation.
    static QString InputFileFilter();
    // The input's size in whole megabytes, halves to even: "12.00MB".
    static QString InputSizeText(qint64 bytes);

    bool IsResume = false;
    bool Waitting = false;
    // From the moment the job takes its slot until its conversion has ended.
    bool IsConvertting = false;

    QLineEdit *txtInputFile;
    QPushButton *Command_addfile;
    QComboBox *ComboConvertType;
    QLineEdit *txtOutputPath;
    QPushButton *BtnBrowse;
    QPushButton *btnConvert;
    QPushButton *btnCancel;
    AVCCTL *AVCCTL1;
    QTimer *tmrConvert;

public slots:
    void btnConvert_Click();
    void btnCancel_Click();
    void Command_addfile_Click();
    void BtnBrowse_Click();

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWindow();
    void load();
    QString downloadFolder() const;
    void txtInputFile_Change();
    void txtOutputPath_Change();
    void ComboConvertType_Change();
    void tmrConvert_Timer();
    void onConvertProgress(qint32 GrossTime, qint32 CurrentTime);
    void onConvertStatus(const QString &StatusText);
    // A newer window that runs the row again owns its texts.
    bool WritesRow() const override;
    void failJob(const QString &reason);

    QString m_inputFile;
    bool m_started = false;
    bool m_conversionEnded = false;
    bool m_inConvert = false;
    bool m_closeWanted = false;
};
