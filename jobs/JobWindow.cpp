#include "jobs/JobWindow.h"
#include "jobs/AppContext.h"
#include "jobs/MainWindowInterface.h"

#include <QPointer>

JobWindow::JobWindow(AppContext &ctx, MainWindowInterface *main, QWidget *parent)
    : QDialog(parent), m_ctx(ctx), m_main(main)
{
}

JobWindow::~JobWindow()
{
    // A window that goes while its job runs takes its slot with it, never
    // leaving the count one too high for the rest of the run.
    ReleaseSlot();
    RemoveFromWorkingForms();
}

bool JobWindow::ReleaseSlot()
{
    if (!m_holdsSlot)
        return false;
    m_holdsSlot = false;
    --m_ctx.ProcessCount;
    return true;
}

bool JobWindow::SlotFree() const
{
    return m_ctx.ProcessCount <= m_ctx.AllowedProcess;
}

void JobWindow::TakeSlot()
{
    ++m_ctx.ProcessCount;
    m_holdsSlot = true;
    m_ctx.WorkingForms.insert(FileKey, this);
}

void JobWindow::GiveSlotBack(bool resetButtons)
{
    QPointer<JobWindow> self(this);
    ReleaseSlot();
    if (m_main) {
        m_main->ResumeDownload();
        if (resetButtons && self)
            m_main->ReSetBtnState();
    }
}

void JobWindow::RemoveFromWorkingForms()
{
    if (FileKey.isEmpty())
        return;
    auto it = m_ctx.WorkingForms.find(FileKey);
    if (it != m_ctx.WorkingForms.end() && (it.value().isNull() || it.value() == this))
        m_ctx.WorkingForms.erase(it);
}

void JobWindow::SetRow(JobField field, const QString &text)
{
    if (m_ctx.Jobs && WritesRow())
        m_ctx.Jobs->SetField(FileKey, field, text);
}

QString JobWindow::RowField(JobField field) const
{
    return m_ctx.Jobs ? m_ctx.Jobs->Field(FileKey, field) : QString();
}
