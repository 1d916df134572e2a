#pragma once

// What the program sets up before its first window.
namespace platform {

// Loads Qt's own Chinese texts (qtbase_zh_CN.qm from Qt's translations folder), so the standard
// buttons read "确定", "取消", "是", "否". False when the file is not installed.
bool installChineseTranslations();

// Chromium refuses to start its sandbox as root: only then is it switched off. Ordinary users
// keep it. A value the user set himself is left alone.
void prepareWebEngineSandbox(bool runningAsRoot);

} // namespace platform
