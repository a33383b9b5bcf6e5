#pragma once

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
};
