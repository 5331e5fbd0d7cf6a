// The program's diagnostic log: spdlog's default logger (colour console sink
// on standard output, default pattern and level), used as
// spdlog::info(...) / spdlog::error(...). Chinese texts are written as GBK
// bytes, so they are kept here in that form, converted once from wide text.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_conv.h"

#include <spdlog/spdlog.h>

// Chinese texts of the log and of the console lines, as GBK bytes.
namespace gbk {
const std::string &ResourceNotFound();     // "找不到资源，错误代码: "
const std::string &FileSavedTo();          // "文件已成功保存至: "
const std::string &CannotCreateFile();     // "无法创建文件"
const std::string &CannotParseResource();  // "无法解析资源中的数据"
const std::string &LoadResourceFailed();   // "加载资源失败"
const std::string &ResourceIdNotFound();   // "无法找到资源 ID"
const std::string &InvalidBinFile();       // "无效的bin文件"
}  // namespace gbk

// One line on standard output / standard error: the bytes, then an end of
// line, flushed at once. Only visible when the streams are redirected.
void ConsoleOutLine(std::string_view bytes);
void ConsoleErrLine(std::string_view bytes);

// Operating-system version as RtlGetVersion of ntdll reports it; 0.0 build 0
// when that export cannot be found.
struct WindowsVersion {
    unsigned long major = 0;
    unsigned long minor = 0;
    unsigned long build = 0;
};
WindowsVersion ReadWindowsVersion();

// The first records of a run: the version line on standard output, then
// "program start..." and the version record (which creates the logger).
void LogStartup(const WindowsVersion &version);
