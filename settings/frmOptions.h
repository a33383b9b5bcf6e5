#pragma once
#include "settings/OptionValues.h"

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

// The options dialog. Loaded hidden at start and kept for the whole run. It
// edits an OptionValues: every edit reaches the values at once (readers see
// it before Apply, as the user types), Apply stores them in setting.ini.
class frmOptions : public QDialog
{
    Q_OBJECT
public:
    // appDir: the program folder. The dialog makes and owns its values.
    explicit frmOptions(const QString &appDir, QWidget *parent = nullptr);
    // Edits values that outlive the dialog.
    explicit frmOptions(OptionValues *values, QWidget *parent = nullptr);
    ~frmOptions() override;

    OptionValues *Values() const { return m_values; }

    // Reads setting.ini into the values and the controls. False (after the
    // "missed Setting file!" message) when the file was missing.
    bool LoadSettings(const QDate &today = QDate::currentDate());
    // Writes every option back; false (after an "Error" message) when a write failed.
    bool Apply();
    void ShowOptions();
    // The tray's "Enable video monitor engine" entry writes here.
    void SetEngineFromTray(bool on);

    cInifile &mINI; // the values' settings file

    QTabBar *tbsOptions;
    QWidget *picOptions[3];
    QCheckBox *chkEnableEngine;
    QCheckBox *chkStartStartUp;
    QCheckBox *chkMinimizetoTray;
    QCheckBox *chkClosetoTray;
    QCheckBox *chkNotify;
    QCheckBox *chkPickUp;
    QLineEdit *txtSites;
    QComboBox *cboConnections;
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

    static QString DefaultFileTypes() { return OptionValues::DefaultFileTypes(); }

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
    void changeEvent(QEvent *event) override;
    void reject() override;

private:
    frmOptions(OptionValues *values, bool owned, QWidget *parent);
    void buildWindow();
    void placeControls();
    void valuesToControls();
    void controlsToValues();
    void txtFileSize_Change();
    void txtDownloadPath_Change();

    OptionValues *m_values;
    int m_panelTop = 40;
    bool m_built = false;
    bool m_inPathChange = false;
    bool m_filling = false;
};
