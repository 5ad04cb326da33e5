// Message boxes of the program: a text with OK, OK and Cancel, or Yes, No and Cancel, under the
// program's name.
#pragma once

#include <QString>

enum MessageBoxType { MB_OK = 0, MB_OKCANCEL = 1, MB_YESNOCANCEL = 3 };
enum DialogResult { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shows the text modally over the active window; returns IDOK, IDCANCEL, IDYES or IDNO.
int AfxMessageBox(const QString& text, MessageBoxType type = MB_OK);
