#pragma once
#include <QString>

// What job windows may call on the main window.
class MainWindowInterface
{
public:
    virtual ~MainWindowInterface() = default;
    virtual void ResumeDownload() = 0;
    virtual void ReSetBtnState() = 0;
    virtual void listviewDownload_ItemClick(int row) = 0;
    // The Download navigation command: brings the job list into view.
    virtual void BtnDownload_Click() = 0;
    // Selects the job's row as a user click does and gives the list the focus.
    virtual void SelectJob(const QString &key) = 0;
    // A job has taken its slot: Delete and Stop on, Start off.
    virtual void JobButtonsForRunning() = 0;
};
