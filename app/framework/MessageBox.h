// Message boxes of the program: a text with OK, or OK and Cancel, under the program's name.
#pragma once

#include <QString>

enum MessageBoxType { MB_OK = 0, MB_OKCANCEL = 1 };
enum DialogResult { IDOK = 1, IDCANCEL = 2 };

// Shows the text modally over the active window; returns IDOK or IDCANCEL.
int AfxMessageBox(const QString& text, MessageBoxType type = MB_OK);
