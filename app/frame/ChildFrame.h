// The MDI child window of every document view.
#pragma once

#include "app/framework/MdiChildWnd.h"

class CChildFrame : public CMDIChildWnd {
    Q_OBJECT
public:
    explicit CChildFrame(QWidget* parent = nullptr) : CMDIChildWnd(parent) {}
};
