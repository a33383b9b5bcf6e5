#pragma once
#include "jobs/JobListModel.h"

#include <QDialog>

class MainWindowInterface;
struct AppContext;

// What every job window shares: the key of its row, the slot it holds while
// its job runs, its entry among the running windows, and its row's texts.
class JobWindow : public QDialog
{
    Q_OBJECT
public:
    JobWindow(AppContext &ctx, MainWindowInterface *main, QWidget *parent);
    ~JobWindow() override;

    QString FileKey;

    // Gives the job's slot back if it still holds one; true when it did.
    // Every path that ends a job goes through here, so a slot is given back once.
    bool ReleaseSlot();
    bool HoldsSlot() const { return m_holdsSlot; }

protected:
    // The admission rule: a job may start while fewer than the allowed number run.
    bool SlotFree() const;
    // Takes a slot and enters the running windows under FileKey.
    void TakeSlot();
    // Gives the slot back, starts the next waiting job and, when asked,
    // refreshes the job buttons.
    void GiveSlotBack(bool resetButtons);
    // Leaves the running windows, unless a newer window runs the row now.
    void RemoveFromWorkingForms();
    // Whether this window may still write its row.
    virtual bool WritesRow() const { return true; }
    void SetRow(JobField field, const QString &text);
    QString RowField(JobField field) const;

    AppContext &m_ctx;
    MainWindowInterface *m_main;

private:
    bool m_holdsSlot = false;
};
