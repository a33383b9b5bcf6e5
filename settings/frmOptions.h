#pragma once
#include "settings/cInifile.h"

#include <QDate>
#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;

// The options dialog. Loaded hidden at start and kept for the whole run: its
// controls are the live option values that the rest of the program reads.
class frmOptions : public QDialog
{
    Q_OBJECT
public:
    // appDir: the program folder, ending in "/".
    explicit frmOptions(const QString &appDir, QWidget *parent = nullptr);
    ~frmOptions() override;

    // Reads setting.ini into the controls. False when the file was missing
    // (the controls then keep their initial values).
    bool LoadSettings(const QDate &today = QDate::currentDate());
    // Writes every option back; false (after an "Error" message) when a write failed.
    bool Apply();
    void ShowOptions();
    // The tray's "Enable video monitor engine" entry writes here.
    void SetEngineFromTray(bool on);

    cInifile mINI;
    QString RunDay;
    int RunDays = 0;
    QString strAppDir;
    QString strHomeDriveRoot;

    QTabBar *tbsOptions;
    QWidget *picOptions[3];
    QCheckBox *chkEnableEngine;
    QCheckBox *chkStartStartUp;
    QCheckBox *chkMinimizetoTray;
    QCheckBox *chkClosetoTray;
    QComboBox *cboUpdate;
    QLabel *lblUpdate;
    QPushButton *cmdCheckNow;
    QGroupBox *fraFileTypes;
    QPlainTextEdit *txtFileTypes;
    QCheckBox *Check_adfilter;
    QLineEdit *txtFileSize;
    QGroupBox *fraDownloadPath;
    QLineEdit *txtDownloadPath;
    QPushButton *btnBrowserForFolder;
    QCheckBox *chkDeleteOriginalFile;
    QComboBox *cboFileExistedAction;
    QComboBox *cboJobs;
    QPushButton *cmdOK;
    QPushButton *cmdCancel;
    QPushButton *cmdApply;
    QPushButton *cmdReset[3];

    static QString DefaultFileTypes();

signals:
    // Raised after a successful Apply; the main window runs SettingChanged.
    void SettingsApplied();

public slots:
    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdApply_Click();
    void cmdReset_Click(int index);
    void btnBrowserForFolder_Click();
    void tbsOptions_Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private:
    void buildWindow();
    void setInitialValues();
    void txtFileSize_Change();
    void txtDownloadPath_Change();
    QString resolvePlaceholders(const QString &text) const;
    bool write(const QString &key, QString text);

    bool m_inPathChange = false;
};
