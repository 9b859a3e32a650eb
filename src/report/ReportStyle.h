#pragma once
// How a text object's style maps to Qt: one place, so that measuring and drawing agree.

#include "ReportModel.h"

#include <QFont>

QFont ReportQFont(const ReportFont &font);
int ReportTextFlags(const ReportObject &object); // Qt::AlignmentFlag | Qt::TextFlag
inline constexpr double MillimetresPerInch = 25.4;
