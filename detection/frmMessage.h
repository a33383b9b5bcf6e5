#pragma once
#include <QWidget>

class frmMessage : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};
