#pragma once
// printf-style line to the process's standard output (the exports' messages).
int phy_report(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
