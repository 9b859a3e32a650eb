#pragma once
// Building the request record of a print-like command from the "param" object of its request.

#include "CommandRequest.h"
#include "unitPublicData.h"

#include <QString>

#include <functional>
#include <memory>

struct TServiceSettings;

struct TPrintParamsContext
{
    const TCommandRequest &Request;
    const TServiceSettings &Settings;
    QString ProgramFolder; // ChangeJsonResult.ini is looked for here
    // Shows the diagnostic message box of a failed JSON dataset (only with ChangeJsonResult.ini).
    std::function<void(const QString &text)> ShowDiagnostic;
    // Bounds what the datasets of this request may take (none: only the per-dataset caps hold).
    class TRequestBudget *Budget = nullptr;
};

// Reads the keys of "param" that the operator needs, checks the required ones and loads the datasets.
// On failure returns nothing and sets failureReply to the one reply the page gets (errors are logged
// to ErrRecord as the command service does). With namesArePaths, names that cannot be path components
// (product, company, print type, use range) are refused, as the job would have to build paths of them,
// and a record whose job parcel would not fit the hand-over to Dremont is refused as well.
std::unique_ptr<TReportData> GetPrintParams(const TPrintParamsContext &context, const JsonValue &param,
                                            TReportOperator reportOperator, bool namesArePaths,
                                            QString &failureReply);

// "param" values read the way the page's parameters are read.
// An integer from a JSON number or from a text that reads as one; otherwise fallback.
qint64 ReadParamInteger(const JsonValue &object, QStringView key, qint64 fallback);
// true for JSON true or the text "true", false otherwise (letter case ignored).
bool ReadParamBoolean(const JsonValue &object, QStringView key);
