#pragma once

class QPlainTextEdit;

// Tab in a text field: a description moves the focus on (Shift+Tab back); a code editor keeps
// Tab for indenting and is left with Ctrl+Tab (Ctrl+Shift+Tab back).
namespace tabkeys {

void tabMovesFocus(QPlainTextEdit *description);
void ctrlTabLeaves(QPlainTextEdit *codeEditor);

} // namespace tabkeys
